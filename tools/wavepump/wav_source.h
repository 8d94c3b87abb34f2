// A RIFF WAVE file as wavepump's source: stereo PCM of 16, 24 or 32 bits or
// 32-bit float, converted to 16-bit samples with rounding and clipping.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/wavepump/pump_source.h"

struct WavFormat {
    uint16_t format_tag = 0;   // 1 PCM, 3 IEEE float (after WAVE_FORMAT_EXTENSIBLE is resolved)
    uint16_t channels = 0;
    uint32_t rate = 0;         // [frames/s]
    uint16_t block_align = 0;  // [bytes per frame]
    uint16_t bits = 0;         // [bits per sample]
    uint64_t data_offset = 0;  // [bytes] from the start of the file
    uint64_t frames = 0;       // whole frames in the data chunk
};

// One sample of the file's coding to 16 bits: nearest value, halves to even,
// clipped to -32768..32767.
int16_t to_16bit(const uint8_t* sample, const WavFormat& f);

class WavSource : public PumpSource {
public:
    ~WavSource() override;
    // Opens and checks the file; false with a line that names what cannot be read.
    bool open(const std::string& path, std::string& why);
    const WavFormat& format() const { return format_; }

    int read(int16_t* out, int frames, const std::atomic<bool>& stop) override;
    bool self_paced() const override { return false; }
    double progress() const override;
    std::string describe() const override;

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    WavFormat format_;
    uint64_t delivered_ = 0;     // frames read so far
    std::vector<uint8_t> raw_;   // one read's bytes in the file's coding
};
