// SPDX-License-Identifier: GPL-3.0-or-later
// What drawing on the screen reaches: the position of the last access, the
// mode's window geometry, the adapter's video memory, the platform that shows
// it, the pixel layout and width of the options, and the captured font.
#pragma once

#include "base/options.h"
#include "gfx/frame_buffer.h"
#include "gfx/text.h"
#include "gfx/vesa_display.h"
#include "platform/platform.h"
#include "platform/virtual_adapter.h"

struct Screen {
    FrameBuffer& frame_buffer;
    const VesaDisplay& vesa;
    VirtualAdapter& adapter;
    Platform& platform;
    const Options& options;   // pixel_layout, screen_width
    const GlyphTable& glyphs;
};
