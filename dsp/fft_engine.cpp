#include "dsp/fft_engine.h"
// (filled in by the signal-processing work)
void build_tables(FftEngine& f, int16_t fft_log2, bool, float) {
    f.fft_log2 = fft_log2;
    f.fft_size = static_cast<int16_t>(1 << fft_log2);
    f.fft_data.assign(2 * f.fft_size, 0.0f);
}
void run_fft(FftEngine&) {}
