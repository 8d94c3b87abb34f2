// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/sound_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/civil_date.h"

namespace {

int16_t clip_round(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::nearbyint(v);  // halves to even
    if (r > 32767.0) return 32767;
    if (r < -32768.0) return -32768;
    return static_cast<int16_t>(r);
}

// libsndfile's name of a container or coding, up to its parenthesis.
std::string format_name(int format) {
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || !info.name) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%04X", format);
        return std::string("format ") + hex;
    }
    std::string name = info.name;
    const size_t paren = name.find(" (");
    return paren == std::string::npos ? name : name.substr(0, paren);
}

// The codings the station can use: integers of 16 bits and more, or float.
// Fewer bits are too coarse, and lossy or companded codings change the samples.
bool coding_of(int subtype, std::string& name, bool& is_float, int& bits) {
    is_float = false;
    bits = 0;
    switch (subtype) {
    case SF_FORMAT_PCM_16: name = "16-bit PCM"; bits = 16; return true;
    case SF_FORMAT_PCM_24: name = "24-bit PCM"; bits = 24; return true;
    case SF_FORMAT_PCM_32: name = "32-bit PCM"; bits = 32; return true;
    case SF_FORMAT_FLOAT: name = "32-bit float"; is_float = true; bits = 32; return true;
    case SF_FORMAT_DOUBLE: name = "64-bit float"; is_float = true; bits = 64; return true;
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: name = "8-bit PCM"; return false;
    default: name = "compressed audio (" + format_name(subtype) + ")"; return false;
    }
}

}  // namespace

std::optional<FrameTime> bext_first_frame(const std::string& date, const std::string& time, uint64_t reference,
                                          uint32_t rate) {
    // "yyyy-mm-dd" and "hh:mm:ss"; the separators may be any character.
    const int y = decimal_digits(date, 0, 4), mo = decimal_digits(date, 5, 2), d = decimal_digits(date, 8, 2);
    const int h = decimal_digits(time, 0, 2), mi = decimal_digits(time, 3, 2), s = decimal_digits(time, 6, 2);
    if (rate == 0 || y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 ||
        s > 59)
        return std::nullopt;
    const int64_t midnight = static_cast<int64_t>(days_from_civil(y, mo, d)) * 86400;
    const int64_t of_day = h * 3600 + mi * 60 + s;
    const int64_t whole = static_cast<int64_t>(reference / rate);
    FrameTime t;
    t.frames = static_cast<int64_t>(reference % rate);
    // Written the broadcast way, the reference counts the frames since midnight
    // and the origination time is that of the first frame to the second; a
    // reference below a second counts from the origination time either way.
    const bool from_midnight = whole > 0 && std::llabs(whole - of_day) < 2;
    t.second = (from_midnight ? midnight : midnight + of_day) + whole;
    return t;
}

SoundFile::~SoundFile() {
    if (file_) sf_close(file_);
}

bool SoundFile::open(const std::string& path, const std::string& program, std::string& why) {
    // Not blocking on a FIFO; only a regular file is a recording.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    return open_fd(fd, path, program, why);
}

bool SoundFile::open_fd(int fd, const std::string& name, const std::string& program, std::string& why) {
    path_ = name;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        why = name + ": not a regular file";
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    SF_INFO sf{};
    file_ = sf_open_fd(fd, SFM_READ, &sf, SF_TRUE);
    if (!file_) {
        const int err = sf_error(nullptr);
        if (err == SF_ERR_UNRECOGNISED_FORMAT)
            why = name + ": not a WAV, W64, RF64, FLAC or AIFF recording (no header libsndfile knows)";
        else
            why = name + ": damaged or unreadable recording: " + sf_strerror(nullptr);
        if (!why.empty() && why.back() == '.') why.pop_back();
        return false;
    }
    format_.container = format_name(sf.format & SF_FORMAT_TYPEMASK);
    format_.channels = sf.channels;
    format_.rate = sf.samplerate > 0 ? static_cast<uint32_t>(sf.samplerate) : 0;
    format_.frames = sf.frames > 0 ? static_cast<uint64_t>(sf.frames) : 0;
    if (!coding_of(sf.format & SF_FORMAT_SUBMASK, format_.coding, format_.is_float, format_.bits)) {
        why = name + ": " + format_.coding + "; " + program + " reads PCM of 16, 24 or 32 bits or float";
        return false;
    }
    if (format_.channels != 2) {
        why = name + ": " + (format_.channels == 1 ? std::string("mono") : std::to_string(format_.channels) + " channels") +
              "; " + program + " needs stereo (E field first, then the loops)";
        return false;
    }
    if (format_.rate == 0) {
        why = name + ": sample rate 0";
        return false;
    }
    // Float samples as they are stored (full scale +-1), not scaled to a peak.
    sf_command(file_, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    SF_BROADCAST_INFO bext{};
    has_bext_ = sf_command(file_, SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE;
    if (has_bext_) {
        const uint64_t reference = (static_cast<uint64_t>(bext.time_reference_high) << 32) | bext.time_reference_low;
        bext_time_ = bext_first_frame(std::string(bext.origination_date, sizeof bext.origination_date),
                                      std::string(bext.origination_time, sizeof bext.origination_time), reference,
                                      format_.rate);
    }
    return true;
}

int SoundFile::read(int16_t* out, int frames) {
    if (!file_ || frames <= 0 || ended_ || delivered_ >= format_.frames) return 0;
    const uint64_t left = format_.frames - delivered_;
    const int want = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(frames), left));
    const size_t values = static_cast<size_t>(want) * 2;
    sf_count_t got = 0;
    if (format_.is_float) {
        reals_.resize(values);
        got = sf_readf_double(file_, reals_.data(), want);
        for (size_t i = 0; i < static_cast<size_t>(got) * 2; ++i) out[i] = clip_round(reals_[i] * 32768.0);
    } else if (format_.bits == 16) {
        got = sf_readf_short(file_, out, want);
    } else {
        // Wider integers come left-justified in 32 bits: to the nearest 16-bit
        // step, halves to even, the top one clipped.
        ints_.resize(values);
        got = sf_readf_int(file_, ints_.data(), want);
        for (size_t i = 0; i < static_cast<size_t>(got) * 2; ++i) {
            const int32_t v = ints_[i];
            int32_t q = v >> 16;  // floor
            const int32_t rest = v & 0xFFFF;
            if (rest > 0x8000 || (rest == 0x8000 && (q & 1))) ++q;
            out[i] = static_cast<int16_t>(std::min<int32_t>(q, 32767));
        }
    }
    delivered_ += static_cast<uint64_t>(std::max<sf_count_t>(got, 0));
    if (got < want) {
        // Cut short or damaged: what was read is handed on, and the reason told.
        if (sf_error(file_) != SF_ERR_NO_ERROR) {
            failure_ = path_ + ": " + sf_strerror(file_);
            if (failure_.back() == '.') failure_.pop_back();
        }
        ended_ = true;
    }
    return static_cast<int>(std::max<sf_count_t>(got, 0));
}

double SoundFile::progress() const {
    return format_.frames == 0 ? 1.0 : static_cast<double>(delivered_) / static_cast<double>(format_.frames);
}

std::string SoundFile::describe() const {
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.1f s", static_cast<double>(format_.frames) / format_.rate);
    return path_ + " (" + format_.container + ", " + format_.coding + " stereo, " + std::to_string(format_.rate) +
           " Hz, " + secs + ")";
}
