// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/sb_capture.h"

SbCapture::~SbCapture() {
    if (running && device) device->audio_stop();
}

void sound_card_setup(SbCapture& card, SampleRing& ring) {
    // The whole ring, from byte 0, in a loop. The platform's device writes
    // ordinary process memory, so there is no physical page to stay inside.
    card.target = ring.bytes.data();
    card.target_len = ring.ring_len;
    card.failure.clear();
}

bool sound_card_start(SbCapture& card, const Options& options, Platform& platform) {
    if (options.sb_mixer != 0)
        platform.diagnostic("moravine: SBMIX= is not available on this sound device; "
                            "set the input level in the system's mixer");
    std::string why;
    if (!card.target || card.target_len <= 0) {
        card.failure = "no ring storage for the sound card";
        return false;
    }
    if (!platform.audio_start(options.sample_rate_int, card.target, card.target_len, why)) {
        card.failure = why.empty() ? "the capture device cannot be opened" : why;
        return false;
    }
    card.running = 1;
    card.device = &platform;
    return true;
}

int32_t sound_card_remaining(const SampleRing& ring, Platform& platform) {
    const int64_t len = ring.ring_len;
    const int64_t next = platform.audio_bytes_written() % len;  // index of the next byte written
    return static_cast<int32_t>(len - 1 - next);
}

void sound_card_stop(SbCapture& card, Platform& platform) {
    platform.audio_stop();
    card.running = 0;
    card.device = nullptr;
}

int64_t take_card_frames(SbCapture& card, const SampleRing& ring, int64_t written) {
    const int64_t len = ring.ring_len;
    written &= ~int64_t{1};
    // What the card wrote more than half a ring ago may be overwritten while it is read.
    int64_t from = card.recorded_bytes;
    if (written - from > len / 2) from = written - len / 2;
    const int64_t frames = (written - from) / 2;
    if (frames <= 0) return 0;
    card.recorded.resize(static_cast<size_t>(frames) * 2);
    for (int64_t i = 0; i < 2 * frames; ++i)
        card.recorded[static_cast<size_t>(i)] =
            static_cast<int16_t>((static_cast<int>(ring.bytes[static_cast<size_t>((from + i) % len)]) - 128) * 256);
    if (from != card.recorded_bytes) card.recording_uncounted = true;
    card.recorded_bytes = written;
    return frames;
}
