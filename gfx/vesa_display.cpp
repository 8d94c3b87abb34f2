// SPDX-License-Identifier: GPL-3.0-or-later
#include "gfx/vesa_display.h"

#include <array>
#include <cstdio>

#include "base/format.h"

namespace {

uint16_t info_word(const std::array<uint8_t, 256>& info, int at) {
    return static_cast<uint16_t>(info[at] | (info[at + 1] << 8));
}

std::string hex_upper(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

}  // namespace

std::string set_mode(VesaDisplay& v, Geometry& geometry, const Options& options, VirtualAdapter& adapter,
                     Platform& platform) {
    const int32_t width = options.screen_width;
    int16_t height = geometry.screen_height;
    uint16_t mode = 0;  // other widths ask for the undefined mode 0, which no adapter offers
    switch (width) {
        case 640: height = 480; mode = 0x112; break;
        case 800: height = 600; mode = 0x115; break;
        case 1024: height = 768; mode = 0x118; break;
        default: break;
    }
    geometry.screen_height = height;
    v.mode = mode;

    const std::string not_available = "VESA mode " + hex_upper(mode) + number_item(width) + "x" +
                                      number_item(height) + "not available";
    std::array<uint8_t, 256> info{};
    uint16_t ax = adapter_mode_info(adapter, mode, info);
    if ((ax >> 8) != 0 || (ax & 0xFF) != 0x4F) return not_available;

    v.vbothwin = (info[3] & 7) != 0 ? 1 : 0;
    if ((info[2] & 7) == 7) v.vbothwin = 0;
    v.vgranularity = static_cast<int32_t>(info_word(info, 4)) * 1024;
    v.vwinsize = static_cast<int32_t>(info_word(info, 6)) * 1024;
    // A granularity of 0 gives no way to position the window: the mode is unusable.
    if (v.vgranularity == 0) return not_available;
    v.granules_per_window = v.vwinsize / v.vgranularity;
    // A window of 0 bytes is no power of two either (it would pass the bit test).
    if (v.vwinsize == 0 || ((v.vwinsize - 1) & v.vwinsize) != 0)
        return "sorry, cannot cope with VESA window size" + number_item(static_cast<float>(v.vwinsize / 1024.0)) +
               "kB";
    v.window_mask = v.vwinsize - 1;
    v.window_shift = 0;
    while ((int32_t{1} << v.window_shift) < v.vwinsize) ++v.window_shift;
    v.vwinseg = info_word(info, 8);
    v.widtb = info_word(info, 16);
    v.depthb = static_cast<int16_t>(info[25] / 8);

    // Bit 15 of the mode number clear: the adapter clears the video memory.
    adapter_set_mode(adapter, mode);
    platform.open_screen(adapter.video_memory.data(), width, height, v.widtb);
    return "";
}

void set_window_position(const VesaDisplay& vesa, VirtualAdapter& adapter, int16_t bank) {
    const int32_t granule = static_cast<int32_t>(bank) * vesa.granules_per_window;
    if (vesa.vbothwin) adapter_set_window(adapter, 1, granule);
    adapter_set_window(adapter, 0, granule);
}
