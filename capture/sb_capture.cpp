#include "capture/sb_capture.h"

#include "app/station.h"
// (filled in by the capture work)
void dma_setup(Station&) {}
bool dsp_start(Station& st) {
    std::string why;
    bool ok = st.platform.audio_start(st.options.sample_rate_int, st.ring.bytes.data(), st.ring.ring_len, why);
    st.sb.failure = why;
    return ok;
}
int32_t dma_remaining(Station&) { return 0; }
void capture_stop(Station& st) { st.platform.audio_stop(); }
