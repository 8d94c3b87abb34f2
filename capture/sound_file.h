// SPDX-License-Identifier: GPL-3.0-or-later
// A recording read through libsndfile: WAV, W64 and RF64 (beyond 4 GB), FLAC,
// AIFF and the other containers it knows, stereo PCM of 16, 24 or 32 bits or
// float, converted to 16-bit samples with rounding and clipping; and the time of
// its first frame from a BWF bext chunk. The recorder (/wav:) and the station
// (--input) read recordings through it, with the same refusals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/sample_clock.h"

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

// The time of the first frame that a bext chunk's origination date and time
// and time reference [frames] give; nullopt when the date or time is not valid.
// The time reference counts from the origination time; a reference that
// counts from midnight (it then lies within 2 s of the origination time of
// day) is read as such.
std::optional<FrameTime> bext_first_frame(const std::string& date, const std::string& time, uint64_t reference,
                                          uint32_t rate);

class SoundFile {
public:
    SoundFile() = default;
    ~SoundFile();
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    // Opens and checks the file; false with a line that names it and what
    // cannot be read. program names the reader in the refusals ("wavepump").
    bool open(const std::string& path, const std::string& program, std::string& why);
    // The same on an open descriptor, which it then owns.
    bool open_fd(int fd, const std::string& name, const std::string& program, std::string& why);
    const SoundFileFormat& format() const { return format_; }
    const std::string& path() const { return path_; }
    // The time of the first frame from the file's bext chunk, when it has a valid one.
    const std::optional<FrameTime>& bext_time() const { return bext_time_; }
    // True when the file has a bext chunk (valid or not).
    bool has_bext() const { return has_bext_; }

    // Fills out[0 .. 2 x frames) with the next frames; returns how many it
    // gave, 0 at the end.
    int read(int16_t* out, int frames);
    double progress() const;  // share of the frames read, 0..1
    // "night.wav (WAV (Microsoft), 16-bit PCM stereo, 5513 Hz, 600.0 s)"
    std::string describe() const;
    std::string failure() const { return failure_; }  // why the data ended early, or ""

private:
    std::string path_;
    SNDFILE* file_ = nullptr;
    SoundFileFormat format_;
    std::optional<FrameTime> bext_time_;
    bool has_bext_ = false;
    uint64_t delivered_ = 0;    // frames read so far
    bool ended_ = false;        // the data ended before its stated length
    std::vector<int32_t> ints_; // one read, integer codings (left-justified 32-bit)
    std::vector<double> reals_; // one read, float codings
    std::string failure_;
};
