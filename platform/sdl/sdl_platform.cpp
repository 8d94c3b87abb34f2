#include "platform/sdl/sdl_platform.h"

#include "platform/console_font.h"

SdlPlatform::~SdlPlatform() { screen_.close(); }

void SdlPlatform::idle_wait(int ms) { screen_.wait(ms); }
void SdlPlatform::pump() { screen_.pump(); }
bool SdlPlatform::quit_requested() { return screen_.quit_requested(); }
std::string SdlPlatform::poll_key() { return screen_.poll_key(); }
void SdlPlatform::text_mode() { screen_.close(); }
void SdlPlatform::open_screen(const uint8_t* vm, int w, int h, int pitch) { screen_.open(vm, w, h, pitch); }
void SdlPlatform::screen_changed() { screen_.changed(); }
MouseState SdlPlatform::mouse() { return screen_.mouse(); }
bool SdlPlatform::font_glyphs(uint8_t glyphs[256][8], std::string& why) {
    return load_console_font(kConsoleFontPath, glyphs, why);
}
