// SPDX-License-Identifier: GPL-3.0-or-later
#include "gfx/frame_buffer.h"

#include "gfx/screen.h"

namespace {

void pixel_address(Screen& screen, int x, int y);

// Bank and offset of byte_address; the window moves only when the bank changes,
// since a move is a BIOS call and costs far more than a pixel.
inline void locate(Screen& screen) {
    FrameBuffer& fb = screen.frame_buffer;
    fb.bank = static_cast<int16_t>(fb.byte_address >> screen.vesa.window_shift);
    fb.window_offset = fb.byte_address & screen.vesa.window_mask;
    if (fb.bank != fb.current_bank) {
        fb.current_bank = fb.bank;
        set_window_position(screen.vesa, screen.adapter, fb.bank);
    }
}

// Writes or reads the three colour bytes one at a time, across the bank
// boundary, then positions on the pixel's first byte again.
template <typename Access>
void straddling(Screen& screen, int x, int y, Access access) {
    FrameBuffer& fb = screen.frame_buffer;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            ++fb.byte_address;
            locate(screen);
        }
        if (uint8_t* p = adapter_window(screen.adapter, fb.window_offset)) access(i, *p);
    }
    pixel_address(screen, x, y);
}

// byte_address, bank and window_offset of pixel (x, y), the window positioned on
// that bank.
void pixel_address(Screen& screen, int x, int y) {
    FrameBuffer& fb = screen.frame_buffer;
    switch (screen.options.pixel_layout) {
        case 0:
            fb.byte_address = static_cast<int32_t>(y) * screen.vesa.widtb + static_cast<int32_t>(x) * screen.vesa.depthb;
            break;
        case 1: {
            int32_t p = static_cast<int32_t>(y) * screen.options.screen_width + x;
            int32_t q = (p & 0x1F) + (p & 0x3E0) * 16 + (p & 0x400) * 16 + (p & 0x7800) / 64 + (p & 0xF8000);
            fb.byte_address = q * screen.vesa.depthb;
            break;
        }
        case 2: {
            int32_t p = static_cast<int32_t>(y) * screen.options.screen_width + x;
            int32_t q = (p & 0x1F) + (p & 0x3E0) * 16 + (p & 0x3C00) / 32 + (p & 0xFC000);
            fb.byte_address = q * screen.vesa.depthb;
            break;
        }
        default:
            break;  // no address of its own: the pixel lands where the last access was
    }
    locate(screen);
}

}  // namespace

void put_pixel(Screen& screen, int x, int y, Rgb colour) {
    pixel_address(screen, x, y);
    const int64_t at = screen.adapter.window_a_base + screen.frame_buffer.window_offset;
    const uint8_t bytes[3] = {static_cast<uint8_t>(colour.blue), static_cast<uint8_t>(colour.green),
                              static_cast<uint8_t>(colour.red)};
    if (screen.frame_buffer.window_offset <= screen.vesa.vwinsize - 3) {
        if (uint8_t* p = adapter_window(screen.adapter, screen.frame_buffer.window_offset, 3)) {
            p[0] = bytes[0];
            p[1] = bytes[1];
            p[2] = bytes[2];
        }
    } else {
        straddling(screen, x, y, [&](int i, uint8_t& b) { b = bytes[i]; });
    }
    screen.platform.screen_bytes_changed(at, 3);
}

Rgb get_pixel(Screen& screen, int x, int y) {
    pixel_address(screen, x, y);
    uint8_t bytes[3] = {0, 0, 0};
    if (screen.frame_buffer.window_offset <= screen.vesa.vwinsize - 3) {
        if (const uint8_t* p = adapter_window(screen.adapter, screen.frame_buffer.window_offset, 3)) {
            bytes[0] = p[0];
            bytes[1] = p[1];
            bytes[2] = p[2];
        }
    } else {
        straddling(screen, x, y, [&](int i, uint8_t& b) { bytes[i] = b; });
    }
    return Rgb{bytes[2], bytes[1], bytes[0]};
}

Rgb swap_pixel(Screen& screen, int x, int y, Rgb colour) {
    Rgb old = get_pixel(screen, x, y);
    put_pixel(screen, x, y, colour);
    return old;
}
