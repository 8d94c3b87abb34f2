#include "dsp/fft_engine.h"

#include <cmath>
#include <utility>

namespace {
using ext = long double;  // the extended precision of every statement
}  // namespace

void build_tables(FftEngine& fft, int16_t fft_log2, bool file_source, float pi) {
    fft.fft_log2 = fft_log2;
    const int32_t n = int32_t{1} << fft_log2;
    fft.fft_size = static_cast<int16_t>(n);
    fft.fft_data.assign(static_cast<size_t>(2 * n), 0.0f);

    // Twiddles e^(+i a) for k = 0 .. N/2 - 1; the angle from k, N and the binary32 pi.
    fft.twiddle_table.assign(static_cast<size_t>(n), 0.0f);
    for (int32_t k = 0; k < n / 2; ++k) {
        ext a = static_cast<ext>(k) / n * 2 * static_cast<ext>(pi);
        fft.twiddle_table[static_cast<size_t>(2 * k)] = static_cast<float>(std::cos(a));
        fft.twiddle_table[static_cast<size_t>(2 * k + 1)] = static_cast<float>(std::sin(a));
    }

    // Bit reversal: the bits of n taken lowest first, shifted into the result from the right.
    fft.bitrev_table.assign(static_cast<size_t>(n), 0);
    for (int32_t i = 0; i < n; ++i) {
        int32_t rest = i, r = 0;
        for (int16_t b = 0; b < fft_log2; ++b) {
            r = r * 2 + (rest & 1);
            rest >>= 1;
        }
        fft.bitrev_table[static_cast<size_t>(i)] = static_cast<int16_t>(r);
    }

    // Window: sin^2 weights for the first half of a block, written as cos(pi (j/N - 0.5)).
    fft.window_scale = static_cast<float>(static_cast<ext>(2) / (static_cast<ext>(n) * 128));
    if (file_source) fft.window_scale = static_cast<float>(static_cast<ext>(fft.window_scale) / 256);
    fft.window_table.assign(static_cast<size_t>(n / 2), 0.0f);
    for (int32_t j = 0; j < n / 2; ++j) {
        float v = static_cast<float>(std::cos(static_cast<ext>(pi) * (static_cast<ext>(j) / n - 0.5L)));
        fft.window_table[static_cast<size_t>(j)] =
            static_cast<float>(static_cast<ext>(v) * v * fft.window_scale);
    }
}

void run_fft(FftEngine& fft) {
    float* z = fft.fft_data.data();
    const float* tw = fft.twiddle_table.data();
    const int32_t n = fft.fft_size;

    // Bit-reversal permutation; exact copies, each pair exchanged once.
    for (int32_t i = 0; i < n; ++i) {
        int32_t j = fft.bitrev_table[static_cast<size_t>(i)];
        if (i > j) {
            std::swap(z[2 * i], z[2 * j]);
            std::swap(z[2 * i + 1], z[2 * j + 1]);
        }
    }

    // Stages of radix-2 butterflies; products and sums held in extended precision,
    // only the four results rounded to binary32 as they are stored.
    int32_t half = 1;
    int32_t step = n / 2;  // in twiddle entries
    for (int16_t stages = fft.fft_log2; stages > 0; --stages) {
        for (int32_t start = 0; start < n; start += 2 * half) {
            for (int32_t m = 0; m < half; ++m) {
                float* pi_ = z + 2 * (start + m);
                float* pj = pi_ + 2 * half;
                const float* w = tw + 2 * (m * step);
                const ext w_re = w[0], w_im = w[1];
                const ext j_re = pj[0], j_im = pj[1];
                const ext i_re = pi_[0], i_im = pi_[1];
                const ext t_re = j_re * w_re - j_im * w_im;
                const ext t_im = j_re * w_im + j_im * w_re;
                pj[1] = static_cast<float>(i_im - t_im);
                pj[0] = static_cast<float>(i_re - t_re);
                pi_[1] = static_cast<float>(i_im + t_im);
                pi_[0] = static_cast<float>(i_re + t_re);
            }
        }
        half *= 2;
        step /= 2;
    }
}
