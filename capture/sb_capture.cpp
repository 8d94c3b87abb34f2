// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/sb_capture.h"

#include "app/station.h"

#include <cmath>

SbCapture::~SbCapture() {
    if (running && device) device->audio_stop();
}

void dma_setup(Station& st) {
    SbCapture& sb = st.sb;
    // The whole ring, from byte 0, in a loop. The platform's device writes
    // ordinary process memory, so there is no physical page to stay inside.
    sb.target = st.ring.bytes.data();
    sb.target_len = st.ring.ring_len;
    sb.failure.clear();
}

bool dsp_start(Station& st) {
    SbCapture& sb = st.sb;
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
    st.sb.running = 0;
    st.sb.device = nullptr;
}

void record_card_input(Station& st) {
    SbCapture& sb = st.sb;
    const int64_t len = st.ring.ring_len;
    const int64_t written = st.platform.audio_bytes_written() & ~int64_t{1};
    // What the card wrote more than half a ring ago may be overwritten while it is read.
    int64_t from = sb.recorded_bytes;
    if (written - from > len / 2) from = written - len / 2;
    const int64_t frames = (written - from) / 2;
    if (frames <= 0) return;
    sb.recorded.resize(static_cast<size_t>(frames) * 2);
    for (int64_t i = 0; i < 2 * frames; ++i)
        sb.recorded[static_cast<size_t>(i)] =
            static_cast<int16_t>((static_cast<int>(st.ring.bytes[static_cast<size_t>((from + i) % len)]) - 128) * 256);
    st.platform.clock_seconds();
    const int64_t first_utc_ms =
        st.platform.clock_utc_ms() - std::llround(static_cast<double>(frames) * 1000.0 / st.options.sample_rate_int);
    // Frames dropped for lateness break the count, and the newest-block mode
    // skips blocks: the columns then keep the system clock's time.
    if (from != sb.recorded_bytes || st.options.follow_writer != 1) sb.recording_uncounted = true;
    const bool counted = !sb.recording_uncounted;
    SampleClock own;
    std::string why;
    const bool ok = record_frames(st.recording, counted ? st.sample_clock : own, sb.recorded.data(),
                                  static_cast<int>(frames), first_utc_ms, why);
    sb.recorded_bytes = written;
    if (!counted) st.sample_clock.on = false;
    if (ok) return;
    st.sample_clock.on = false;
    const std::string line = "recording " + why + "; recording stopped";
    st.platform.diagnostic("moravine: " + line);
    if (!st.args.headless) header_message(st, line);
}
