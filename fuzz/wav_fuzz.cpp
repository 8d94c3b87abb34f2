// The WAV reader of the recorder (wavepump /wav:).
#include <atomic>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "tools/wavepump/wav_source.h"

MORAVINE_FUZZ_TARGET(wav) {
    const std::string path = fuzz_file("input.wav", data, size);
    WavSource wav;
    std::string why;
    if (!wav.open(path, why)) return;
    const std::atomic<bool> stop{false};
    std::vector<int16_t> frames(2 * 512);
    uint64_t delivered = 0;
    for (int n; (n = wav.read(frames.data(), 512, stop)) > 0;) delivered += static_cast<uint64_t>(n);
    fuzz_check(delivered <= wav.format().frames);
    (void)wav.describe();
}
