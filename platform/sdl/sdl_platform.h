// SPDX-License-Identifier: GPL-3.0-or-later
// The real platform with its window: the headless platform's devices plus the
// SDL2 window, keyboard and mouse.
#pragma once

#include "platform/headless/headless_platform.h"
#include "platform/sdl/file_watch.h"
#include "platform/sdl/sdl_screen.h"

class SdlPlatform : public HeadlessPlatform {
public:
    // Ctrl-C and SIGTERM reach the window's own quit (SDL's handlers).
    SdlPlatform() : HeadlessPlatform(false) {}
    ~SdlPlatform() override;

    void idle_wait(int ms = 1) override;
    void pump() override;
    void wait_for_file(const std::string& path, int timeout_ms = -1) override;
    bool quit_requested() override;
    std::string poll_key() override;
    void text_mode() override;
    void open_screen(const uint8_t* video_memory, int width, int height, int pitch) override;
    void screen_changed() override;
    void screen_bytes_changed(int64_t offset, int32_t count) override;
    MouseState mouse() override;
    bool font_glyphs(uint8_t glyphs[256][8], std::string& why) override;

private:
    SdlScreen screen_;
    FileWatch watch_;
    bool watch_refused_ = false;  // the kernel refused the watch: look every 10 ms instead
};
