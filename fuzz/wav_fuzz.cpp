// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder's sound-file reader (wavepump /wav:): the containers and codings
// libsndfile knows, and our checks and conversion around it.
#include <atomic>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "tools/wavepump/sound_file_source.h"

MORAVINE_FUZZ_TARGET(wav) {
    const std::string path = fuzz_file("input.wav", data, size);
    SoundFileSource sound;
    std::string why;
    if (!sound.open(path, why)) return;
    const std::atomic<bool> stop{false};
    std::vector<int16_t> frames(2 * 512);
    uint64_t delivered = 0;
    for (int n; (n = sound.read(frames.data(), 512, stop)) > 0;) delivered += static_cast<uint64_t>(n);
    fuzz_check(delivered <= sound.format().frames);
    (void)sound.describe();
}
