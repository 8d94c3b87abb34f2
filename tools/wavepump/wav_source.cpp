/*
 * Reads a stereo WAV file front to back and hands out its frames as 16-bit samples. open walks the
 * RIFF chunks up to the data chunk, fills format_ and refuses what the sample conversion cannot
 * handle. It leaves the file position on the first data byte and read goes on from there without
 * seeking, so open must succeed before the first read. delivered_ counts frames against
 * format_.frames, which gives both the end of the source and the progress.
 */
#include "tools/wavepump/wav_source.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr uint16_t kPcm = 1;
constexpr uint16_t kFloat = 3;
constexpr uint16_t kExtensible = 0xFFFE;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// NaN has no integer value and becomes 0. The limits are tested after rounding: 32767.5 rounds to
// 32768 and is clipped to 32767. The cast therefore only sees values that fit.
int16_t clip_round(double v) {
    if (std::isnan(v)) return 0;
    double r = std::nearbyint(v);
    if (r > 32767.0) return 32767;
    if (r < -32768.0) return -32768;
    return static_cast<int16_t>(r);
}

std::string coding_name(uint16_t tag, uint16_t bits) {
    switch (tag) {
    case kPcm: return std::to_string(bits) + "-bit PCM";
    case kFloat: return std::to_string(bits) + "-bit float";
    case 0x0002: return "compressed audio (Microsoft ADPCM)";
    case 0x0006: return "compressed audio (A-law)";
    case 0x0007: return "compressed audio (mu-law)";
    case 0x0011: return "compressed audio (IMA ADPCM)";
    case 0x0055: return "compressed audio (MPEG layer 3)";
    default: {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", tag);
        return std::string("compressed audio (format 0x") + hex + ")";
    }
    }
}

// to_16bit relies on this list: it reads a PCM width other than 16 or 24 as four bytes, so a width
// added here needs its own case there.
bool readable_coding(uint16_t tag, uint16_t bits) {
    return (tag == kPcm && (bits == 16 || bits == 24 || bits == 32)) || (tag == kFloat && bits == 32);
}

}  // namespace

int16_t to_16bit(const uint8_t* s, const WavFormat& f) {
    if (f.format_tag == kFloat) {
        const uint32_t bits = le32(s);  // IEEE binary32, little-endian in the file
        float x;
        std::memcpy(&x, &bits, 4);
        // Full scale 1.0 gives 32768 and is clipped to 32767, while -1.0 fits exactly as -32768.
        return clip_round(static_cast<double>(x) * 32768.0);
    }
    switch (f.bits) {
    case 16: return static_cast<int16_t>(le16(s));
    case 24: {
        // The three bytes fill the top of a 32-bit word, so the shift down by 8 extends the sign.
        // Bytes 80 01 00 give 384, and 384 / 256 = 1.5 rounds to the even 2.
        int32_t v = static_cast<int32_t>(static_cast<uint32_t>(s[0]) << 8 | static_cast<uint32_t>(s[1]) << 16 |
                                         static_cast<uint32_t>(s[2]) << 24) >> 8;
        return clip_round(v / 256.0);
    }
    default: return clip_round(static_cast<int32_t>(le32(s)) / 65536.0);
    }
}

WavSource::~WavSource() {
    if (file_) std::fclose(file_);
}

bool WavSource::open(const std::string& path, std::string& why) {
    path_ = path;
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    // The chunk limits below need a true file size, which a pipe or a device does not have.
    struct stat info {};
    if (fstat(fileno(file_), &info) != 0 || !S_ISREG(info.st_mode)) {
        why = path + ": not a regular file";
        return false;
    }
    const uint64_t file_size = static_cast<uint64_t>(info.st_size);

    uint8_t head[12];
    // RF64 passes this test so that the next one can refuse it with its own message.
    if (std::fread(head, 1, 12, file_) != 12 || std::memcmp(head + 8, "WAVE", 4) != 0 ||
        (std::memcmp(head, "RIFF", 4) != 0 && std::memcmp(head, "RF64", 4) != 0)) {
        why = path + ": not a WAV file (no RIFF WAVE header)";
        return false;
    }
    if (std::memcmp(head, "RF64", 4) == 0) {
        why = path + ": RF64 (WAV over 4 GB) is not read; cut it into smaller files";
        return false;
    }

    bool have_fmt = false;
    uint64_t pos = 12;
    for (;;) {
        uint8_t ch[8];
        if (std::fread(ch, 1, 8, file_) != 8) {
            why = path + (have_fmt ? ": no data chunk" : ": no fmt chunk");
            return false;
        }
        pos += 8;
        const uint32_t size = le32(ch + 4);
        if (std::memcmp(ch, "fmt ", 4) == 0) {
            if (size < 16) {
                why = path + ": fmt chunk too short";
                return false;
            }
            uint8_t fmt[40] = {};
            const uint32_t take = std::min<uint32_t>(size, 40);
            if (std::fread(fmt, 1, take, file_) != take) {
                why = path + ": cut short in the fmt chunk";
                return false;
            }
            format_.format_tag = le16(fmt);
            format_.channels = le16(fmt + 2);
            format_.rate = le32(fmt + 4);
            format_.block_align = le16(fmt + 12);
            format_.bits = le16(fmt + 14);
            // WAVE_FORMAT_EXTENSIBLE: the coding is the first two bytes of the sub-format GUID.
            if (format_.format_tag == kExtensible) {
                if (take < 40) {
                    why = path + ": extensible fmt chunk too short";
                    return false;
                }
                format_.format_tag = le16(fmt + 24);
            }
            have_fmt = true;
        } else if (std::memcmp(ch, "data", 4) == 0) {
            if (!have_fmt) {
                why = path + ": data chunk before the fmt chunk";
                return false;
            }
            format_.data_offset = pos;
            // Streamed files leave the size 0 or too large: take what is there.
            uint64_t bytes = size;
            // With the data at 44, a size of 0 and a file of 1044 bytes, 1000 bytes are taken: 250
            // frames of 4 bytes. A partial frame at the end is dropped by the division.
            if (bytes == 0 || pos + bytes > file_size) bytes = file_size > pos ? file_size - pos : 0;
            if (format_.block_align != 0) format_.frames = bytes / format_.block_align;
            break;
        }
        // Chunks are padded to an even length.
        const uint64_t chunk_end = pos + size + (size & 1u);
        // The seek is absolute, so it does not matter how much of a fmt chunk was read: data at 20
        // with size 18 puts the next header at 38. Seeking past the end would succeed, hence the
        // comparison with file_size.
        if (chunk_end > file_size || fseeko(file_, static_cast<off_t>(chunk_end), SEEK_SET) != 0) {
            why = path + ": cut short";
            return false;
        }
        pos = chunk_end;
    }

    if (!readable_coding(format_.format_tag, format_.bits)) {
        why = path + ": " + coding_name(format_.format_tag, format_.bits) +
              "; wavepump reads PCM of 16, 24 or 32 bits or 32-bit float";
        return false;
    }
    if (format_.channels != 2) {
        why = path + ": " + (format_.channels == 1 ? std::string("mono") : std::to_string(format_.channels) + " channels") +
              "; wavepump needs stereo (E field first, then the loops)";
        return false;
    }
    // Makes a frame exactly two samples, 6 bytes at 24 bits, as read assumes when it steps through
    // raw_. It also refuses a block_align of 0, by which read would divide.
    if (format_.block_align != format_.channels * format_.bits / 8) {
        why = path + ": block alignment " + std::to_string(format_.block_align) + " does not fit " +
              std::to_string(format_.bits) + "-bit stereo";
        return false;
    }
    if (format_.rate == 0) {
        why = path + ": sample rate 0";
        return false;
    }
    return true;
}

// out needs room for two samples per frame; the result counts frames, and 0 means the end.
int WavSource::read(int16_t* out, int frames, const std::atomic<bool>&) {
    if (!file_ || frames <= 0 || delivered_ >= format_.frames) return 0;
    const uint64_t left = format_.frames - delivered_;
    const int want = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(frames), left));
    raw_.resize(static_cast<size_t>(want) * format_.block_align);
    const size_t got_bytes = std::fread(raw_.data(), 1, raw_.size(), file_);
    const int got = static_cast<int>(got_bytes / format_.block_align);
    const int width = format_.bits / 8;
    for (int i = 0; i < 2 * got; ++i) out[i] = to_16bit(raw_.data() + static_cast<size_t>(i) * width, format_);
    delivered_ += static_cast<uint64_t>(got);
    // If 512 frames of 4 bytes are wanted and 1001 bytes come, 250 frames are returned and the odd
    // byte is dropped. Setting delivered_ to the total makes the next call return 0 and progress
    // reach 1.
    if (got < want) delivered_ = format_.frames;  // the file ended early
    return got;
}

double WavSource::progress() const {
    // An empty data chunk counts as finished, which also avoids 0 / 0.
    return format_.frames == 0 ? 1.0 : static_cast<double>(delivered_) / static_cast<double>(format_.frames);
}

std::string WavSource::describe() const {
    const char* coding = format_.format_tag == kFloat ? "32-bit float" : nullptr;
    std::string c = coding ? coding : std::to_string(format_.bits) + "-bit";
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.1f s", static_cast<double>(format_.frames) / format_.rate);
    return path_ + " (" + c + " stereo, " + std::to_string(format_.rate) + " Hz, " + secs + ")";
}
