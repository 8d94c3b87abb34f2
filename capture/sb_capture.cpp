#include "capture/sb_capture.h"

#include "app/station.h"

SbCapture::~SbCapture() {
    if (running && device) device->audio_stop();
}

void dma_setup(Station& st) {
    SbCapture& sb = st.sound_card;
    // The whole ring, from byte 0, in a loop. The platform's device writes
    // ordinary process memory, so there is no physical page to stay inside.
    sb.target = st.ring.bytes.data();
    sb.target_len = st.ring.ring_len;
    sb.failure.clear();
}

bool dsp_start(Station& st) {
    SbCapture& sb = st.sound_card;
    if (st.options.sb_mixer != 0)
        st.platform.diagnostic("moravine: SBMIX= is not available on this sound device; "
                               "set the input level in the system's mixer");
    std::string why;
    if (!sb.target || sb.target_len <= 0) {
        sb.failure = "no ring storage for the sound card";
        return false;
    }
    if (!st.platform.audio_start(st.options.sample_rate_int, sb.target, sb.target_len, why)) {
        sb.failure = why.empty() ? "the capture device cannot be opened" : why;
        return false;
    }
    sb.running = 1;
    sb.device = &st.platform;
    return true;
}

int32_t dma_remaining(Station& st) {
    const int64_t len = st.ring.ring_len;
    const int64_t next = st.platform.audio_bytes_written() % len;  // index of the next byte written
    return static_cast<int32_t>(len - 1 - next);
}

void capture_stop(Station& st) {
    st.platform.audio_stop();
    st.sound_card.running = 0;
    st.sound_card.device = nullptr;
}
