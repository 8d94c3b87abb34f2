// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/bmp_snapshot.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/format.h"
#include "gfx/screen.h"
#include "platform/files.h"

namespace {

void put_le(std::vector<uint8_t>& out, size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_le(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

int32_t get_le_signed(const uint8_t* p) { return static_cast<int32_t>(get_le(p, 4)); }

std::string replay_problem(const Options& options, const std::string& what) {
    return "cannot replay " + options.replay_file + ": " + what;
}

}  // namespace

std::string file_time_stamp(Platform& platform) {
    std::string clock = clock_text(platform.time_of_day());
    return substring(clock, 1, 2) + substring(clock, 4, 2) + substring(clock, 7, 2);
}

std::string snapshot_name(const Options& options, Platform& platform) {
    return options.snapshot_prefix + file_time_stamp(platform) + ".bmp";
}

std::string save_snapshot(Screen& screen, int16_t screen_height, const std::string& name) {
    const int32_t w = screen.options.screen_width;
    const int32_t h = screen_height;

    // The picture is built in memory and written in one piece, so that a full
    // disk or a read-only directory leaves no half-written snapshot.
    const uint32_t size = static_cast<uint32_t>(kBmpHeaderBytes + 3 * w * h);
    std::vector<uint8_t> out(kBmpHeaderBytes, 0);
    out.reserve(size);
    out[0] = 'B';
    out[1] = 'M';
    put_le(out, 2, size, 4);
    put_le(out, 10, kBmpHeaderBytes, 4);
    put_le(out, 14, 40, 4);
    put_le(out, 18, static_cast<uint32_t>(w), 4);
    put_le(out, 22, static_cast<uint32_t>(h), 4);
    put_le(out, 26, 1, 2);
    put_le(out, 28, 24, 2);

    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            Rgb c = get_pixel(screen, x, y);
            out.push_back(static_cast<uint8_t>(c.blue));
            out.push_back(static_cast<uint8_t>(c.green));
            out.push_back(static_cast<uint8_t>(c.red));
        }
        // Keys pressed during the save are lost, one per row; "q" does not cut
        // the save short, so a snapshot is always the whole screen.
        (void)screen.platform.poll_key();
    }

    std::string why;
    if (write_file_whole(posix_path(name), out, why) != 0) return "cannot write " + name + ": " + why;
    return "";
}

std::string load_snapshot(Screen& screen, const Options& options, const Geometry& geometry) {
    const std::string path = posix_path(options.replay_file);
    RawFile file;
    // Opened for reading only, and never waiting for a writer: a name that does
    // not exist leaves nothing behind, a FIFO or a directory is refused.
    if (int e = file.open_read(path); e != 0) return e != file_error::kNotFound ? replay_problem(options, file.why()) : "";
    int64_t length = 0;
    if (file.length(length) != 0) return replay_problem(options, std::strerror(errno));
    // An empty file shows nothing, like a missing one; it is not ours to delete.
    if (length == 0) return "";

    uint8_t head[kBmpHeaderBytes];
    if (file.read(head, kBmpHeaderBytes) != kBmpHeaderBytes || head[0] != 'B' || head[1] != 'M') {
        return replay_problem(options, "not a BMP file");
    }
    const uint32_t data_offset = get_le(head + 10, 4);
    const int32_t w = get_le_signed(head + 18);
    const int32_t h = get_le_signed(head + 22);
    const uint32_t bits = get_le(head + 28, 2);
    const uint32_t compression = get_le(head + 30, 4);
    if (bits != 24 || compression != 0) {
        return replay_problem(options, "not an uncompressed 24-bit bitmap");
    }
    if (w <= 0 || h <= 0) {
        // A negative height is a top-down picture; it is not drawn.
        return replay_problem(options, "no bottom-up picture in it");
    }
    if (data_offset < kBmpHeaderBytes || static_cast<int64_t>(data_offset) > length) {
        return replay_problem(options, "not a BMP file");
    }

    // Everything below is sized by the screen and checked against the file's
    // length before anything is allocated or read: the header is not trusted.
    const int32_t screen_w = options.screen_width;
    const int32_t screen_h = geometry.screen_height;
    const int32_t cols = w < screen_w ? w : screen_w;
    const int16_t rows = h < geometry.startup_bins ? static_cast<int16_t>(h) : geometry.startup_bins;
    // Rows are padded to whole 4-byte words, as every BMP writer does.
    const int64_t stride = (3 * static_cast<int64_t>(w) + 3) / 4 * 4;
    if (rows <= 0) return "";
    if (stride > length || static_cast<int64_t>(data_offset) + stride * rows > length) {
        return replay_problem(options, "file ends early");
    }

    const int64_t used = 3 * static_cast<int64_t>(cols);
    std::vector<uint8_t> row(static_cast<size_t>(used));
    // Anything between the information header and the pixels, and the columns
    // right of the screen, are passed over without reading.
    if (file.skip(data_offset - kBmpHeaderBytes) != 0) return "";
    for (int y = screen_h - 1; y >= screen_h - rows; --y) {
        if (file.read(row.data(), used) != used) return "";
        if (stride > used && file.skip(stride - used) != 0) return "";
        for (int x = 0; x < cols; ++x) {
            const uint8_t* p = row.data() + 3 * x;
            put_pixel(screen, x, y, Rgb{p[2], p[1], p[0]});
        }
    }
    return "";
}
