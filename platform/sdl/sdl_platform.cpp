// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sdl/sdl_platform.h"

#include "platform/console_font.h"

SdlPlatform::~SdlPlatform() {
    watch_.stop();
    screen_.close();
}

void SdlPlatform::idle_wait(int ms) { screen_.wait(ms); }
void SdlPlatform::pump() { screen_.pump(); }

void SdlPlatform::wait_for_file(const std::string& path, int timeout_ms) {
    if (screen_.quit_requested()) return;  // the loop is about to end
    if (!watch_refused_ && (!watch_.watching() || watch_.path() != path)) {
        std::string why;
        // Watching from now on: the caller looks once more for a file that came
        // before the watch.
        if (watch_.start(path, screen_.display_fd() < 0, why)) return;
        watch_refused_ = true;
        diagnostic("moravine: cannot watch for " + path + " (" + why + "); looking for it every 10 ms");
    }
    if (watch_refused_) {
        screen_.wait(10);
        return;
    }
    if (!watch_.threaded()) {
        // The watch and the display connection, waited on together here.
        if (watch_.drain()) return;
        screen_.wait_event_or(watch_.fd(), timeout_ms);
        watch_.drain();  // the caller looks now
        return;
    }
    if (watch_.take_arrival()) return;
    screen_.wait_event(timeout_ms);
    watch_.take_arrival();  // the caller looks now
}
bool SdlPlatform::quit_requested() { return screen_.quit_requested(); }
std::string SdlPlatform::poll_key() { return screen_.poll_key(); }
void SdlPlatform::text_mode() {
    watch_.stop();  // its events go to the window's queue, which closes with it
    screen_.close();
}
void SdlPlatform::open_screen(const uint8_t* vm, int w, int h, int pitch) { screen_.open(vm, w, h, pitch); }
void SdlPlatform::screen_changed() { screen_.changed(); }
void SdlPlatform::screen_bytes_changed(int64_t offset, int32_t count) { screen_.changed_bytes(offset, count); }
MouseState SdlPlatform::mouse() { return screen_.mouse(); }
bool SdlPlatform::font_glyphs(uint8_t glyphs[256][8], std::string& why) {
    return load_console_font(kConsoleFontPath, glyphs, why);
}
