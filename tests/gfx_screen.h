// SPDX-License-Identifier: GPL-3.0-or-later
// A station on the fake platform with the true-colour screen set up as at
// start-up, for the graphics tests.
#pragma once

#include <cstdint>
#include <functional>

#include "app/station.h"
#include "platform/fake/fake_platform.h"

// Counts the screen-changed marks of the frame buffer.
class CountingPlatform : public FakePlatform {
public:
    long changes = 0;
    void screen_changed() override { ++changes; }
};

struct GfxScreen {
    CountingPlatform fake;
    Station st{fake};
    int status = -1;  // exit status when set_mode ended the program

    // The adapter report may be changed before the mode is set.
    explicit GfxScreen(int32_t width = 1024, const std::function<void(AdapterReport&)>& report = {},
                       int16_t pixel_layout = 0) {
        st.options.screen_width = width;
        st.options.pixel_layout = pixel_layout;
        derive_geometry(st.options, st.geometry);
        if (report) report(st.adapter.report);
        st.frame_buffer.current_bank = -1;
        try {
            open_screen(st);
        } catch (const ProgramEnd& end) {
            status = end.status;
        }
    }
    bool opened() const { return status == -1; }
    int width() const { return st.options.screen_width; }
    int height() const { return st.geometry.screen_height; }

    void fill(Rgb colour) {
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x) put_pixel(st.screen, x, y, colour);
    }
};
