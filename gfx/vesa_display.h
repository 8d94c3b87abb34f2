// SPDX-License-Identifier: GPL-3.0-or-later
// The true-colour mode of the configured size and how its video memory is reached.
#pragma once

#include <cstdint>
#include <string>

#include "base/geometry.h"
#include "base/options.h"
#include "platform/platform.h"
#include "platform/virtual_adapter.h"

// Geometry filled in by set_mode from the adapter's mode information block.
struct VesaDisplay {
    uint16_t mode = 0;               // VBE mode number (112h, 115h, 118h; 0 for other widths)
    int32_t vwinseg = 0;             // window A segment
    int32_t vwinsize = 0;            // [bytes] window size, a power of two
    int32_t vgranularity = 0;        // [bytes] step of the window position
    int32_t granules_per_window = 0;
    int32_t window_mask = 0;         // vwinsize - 1
    int16_t window_shift = 0;        // log2(vwinsize): bank = byte_address >> window_shift
    int32_t widtb = 0;               // [bytes per scan line]
    int16_t depthb = 3;              // [bytes per pixel]
    int16_t vbothwin = 0;            // window B moves with window A
};

// Picks, checks and sets the mode of the configured width (screen_height
// follows it) and opens the screen. "" or, when the adapter cannot give it, one
// of the two lines the start-up ends with.
std::string set_mode(VesaDisplay& vesa, Geometry& geometry, const Options& options, VirtualAdapter& adapter,
                     Platform& platform);
// Moves the window(s) to the bank: VBE 4F05h, window B first when vbothwin.
void set_window_position(const VesaDisplay& vesa, VirtualAdapter& adapter, int16_t bank);
