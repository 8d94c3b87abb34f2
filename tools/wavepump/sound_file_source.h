// SPDX-License-Identifier: GPL-3.0-or-later
// A recording as wavepump's source, read through libsndfile: WAV, W64 and RF64
// (beyond 4 GB), FLAC, AIFF and the other containers it knows, stereo PCM of 16,
// 24 or 32 bits or float, converted to 16-bit samples with rounding and clipping.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/wavepump/pump_source.h"

typedef struct sf_private_tag SNDFILE;

struct SoundFileFormat {
    std::string container;  // "WAV (Microsoft)", "FLAC (Free Lossless Audio Codec)", ...
    std::string coding;     // "16-bit PCM", "32-bit float", ...
    bool is_float = false;  // float or double samples, full scale +-1
    int bits = 0;           // [bits per sample]
    int channels = 0;
    uint32_t rate = 0;      // [frames/s]
    uint64_t frames = 0;
};

class SoundFileSource : public PumpSource {
public:
    SoundFileSource() = default;
    ~SoundFileSource() override;
    SoundFileSource(const SoundFileSource&) = delete;
    SoundFileSource& operator=(const SoundFileSource&) = delete;

    // Opens and checks the file; false with a line that names it and what cannot be read.
    bool open(const std::string& path, std::string& why);
    // The same on an open descriptor, which it then owns.
    bool open_fd(int fd, const std::string& name, std::string& why);
    const SoundFileFormat& format() const { return format_; }

    int read(int16_t* out, int frames, const std::atomic<bool>& stop) override;
    bool self_paced() const override { return false; }
    double progress() const override;
    std::string describe() const override;
    std::string failure() const override { return failure_; }

private:
    std::string path_;
    SNDFILE* file_ = nullptr;
    SoundFileFormat format_;
    uint64_t delivered_ = 0;    // frames read so far
    bool ended_ = false;        // the data ended before its stated length
    std::vector<int32_t> ints_; // one read, integer codings (left-justified 32-bit)
    std::vector<double> reals_; // one read, float codings
    std::string failure_;
};
