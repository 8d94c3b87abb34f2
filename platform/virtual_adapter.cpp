// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/virtual_adapter.h"

#include <algorithm>
#include <cstddef>

namespace {

struct ModeSize {
    uint16_t mode;
    int width, height;
};

// The true-colour modes of the adapter (8:8:8 direct colour).
constexpr ModeSize kModes[] = {{0x112, 640, 480}, {0x115, 800, 600}, {0x118, 1024, 768}};

const ModeSize* find_mode(const VirtualAdapter& adapter, uint16_t mode) {
    const auto& offered = adapter.report.modes;
    if (std::find(offered.begin(), offered.end(), mode) == offered.end()) return nullptr;
    for (const ModeSize& m : kModes)
        if (m.mode == mode) return &m;
    return nullptr;
}

int bytes_per_line(const AdapterReport& r, int width) {
    return r.bytes_per_line > 0 ? r.bytes_per_line : r.bits_per_pixel / 8 * width;
}

void put_word(std::array<uint8_t, 256>& info, int at, uint16_t value) {
    info[at] = static_cast<uint8_t>(value & 0xFF);
    info[at + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

uint16_t adapter_mode_info(const VirtualAdapter& adapter, uint16_t mode, std::array<uint8_t, 256>& info) {
    info.fill(0);
    const ModeSize* m = find_mode(adapter, mode);
    if (!m) return 0x014F;  // function supported, call failed
    const AdapterReport& r = adapter.report;
    put_word(info, 0, 0x009B);  // ModeAttributes: supported, colour, graphics, windowed, BIOS output
    info[2] = r.win_a_attributes;
    info[3] = r.win_b_attributes;
    put_word(info, 4, r.win_granularity_kb);
    put_word(info, 6, r.win_size_kb);
    put_word(info, 8, r.win_a_segment);
    put_word(info, 10, r.win_b_segment);
    put_word(info, 16, static_cast<uint16_t>(bytes_per_line(r, m->width)));
    put_word(info, 18, static_cast<uint16_t>(m->width));   // XResolution
    put_word(info, 20, static_cast<uint16_t>(m->height));  // YResolution
    info[22] = 8;                                          // XCharSize
    info[23] = 16;                                         // YCharSize
    info[24] = 1;                                          // NumberOfPlanes
    info[25] = r.bits_per_pixel;
    info[27] = 6;  // MemoryModel: direct colour
    info[29] = 1;  // NumberOfImagePages
    info[30] = 1;  // reserved, 1 for VBE 1.2+
    // Direct-colour field layout 8:8:8, red at bit 16, green at 8, blue at 0.
    info[31] = 8;
    info[32] = 16;
    info[33] = 8;
    info[34] = 8;
    info[35] = 8;
    info[36] = 0;
    return 0x004F;
}

void adapter_set_mode(VirtualAdapter& adapter, uint16_t mode) {
    const ModeSize* m = find_mode(adapter, mode);
    if (!m) return;  // the BIOS refuses quietly; the query has already said so
    const AdapterReport& r = adapter.report;
    adapter.mode = mode;
    adapter.width = m->width;
    adapter.height = m->height;
    adapter.pitch = bytes_per_line(r, m->width);
    // Enough memory for every address a screen pixel can take: the scan lines,
    // and the permuted layouts, whose pixel index keeps its bits from 15 up and
    // so stays below the pixel count rounded up to 32768. The card's memory
    // comes in whole windows.
    int depth = std::max(r.bits_per_pixel / 8, 1);
    int64_t pixels = static_cast<int64_t>(m->width) * m->height;
    int64_t permuted = (pixels + 32767) / 32768 * 32768 * depth;
    int64_t bytes = std::max(static_cast<int64_t>(adapter.pitch) * m->height, permuted);
    int64_t window = static_cast<int64_t>(r.win_size_kb) * 1024;
    if (window > 0) bytes = (bytes + window - 1) / window * window;
    VideoMemory fresh;
    fresh.resize(static_cast<size_t>(bytes));  // zeros, untouched
    adapter.video_memory.swap(fresh);
    adapter.window_a_granule = adapter.window_b_granule = 0;
    adapter.window_a_base = 0;
}

void adapter_set_window(VirtualAdapter& adapter, int window, int32_t granule) {
    ++adapter.window_moves;
    if (window == 1) {
        adapter.window_b_granule = granule;
        adapter.last_move_b = adapter.window_moves;
    } else {
        adapter.window_a_granule = granule;
        adapter.window_a_base = static_cast<int64_t>(granule) * adapter.report.win_granularity_kb * 1024;
        adapter.last_move_a = adapter.window_moves;
    }
}
