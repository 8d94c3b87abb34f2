// The real platform with its window: the headless platform's devices plus the
// SDL2 window, keyboard and mouse.
#pragma once

#include "platform/headless/headless_platform.h"
#include "platform/sdl/sdl_screen.h"

class SdlPlatform : public HeadlessPlatform {
public:
    // Ctrl-C and SIGTERM reach the window's own quit (SDL's handlers).
    SdlPlatform() : HeadlessPlatform(false) {}
    ~SdlPlatform() override;

    void idle_wait(int ms = 1) override;
    void pump() override;
    bool quit_requested() override;
    std::string poll_key() override;
    void text_mode() override;
    void open_screen(const uint8_t* video_memory, int width, int height, int pitch) override;
    void screen_changed() override;
    MouseState mouse() override;
    bool font_glyphs(uint8_t glyphs[256][8], std::string& why) override;

private:
    SdlScreen screen_;
};
