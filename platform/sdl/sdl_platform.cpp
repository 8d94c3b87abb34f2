#include "platform/sdl/sdl_platform.h"

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/console_font.h"
#include "platform/sdl/recorder_spawn.h"

SdlPlatform::SdlPlatform() { SDL_SetMainReady(); }

SdlPlatform::~SdlPlatform() {
    watch_.stop();
    capture_.stop();
    tone_.close();
    screen_.close();
    SDL_Quit();
}

void SdlPlatform::console_line(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void SdlPlatform::diagnostic(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

namespace {
std::tm local_now(int& hundredths) {
    auto now = std::chrono::system_clock::now();
    auto since = now.time_since_epoch();
    std::time_t secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000;
    hundredths = static_cast<int>(ms / 10);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return tm;
}
}  // namespace

float SdlPlatform::clock_seconds() {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    int h = 0;
    std::tm tm = local_now(h);
    return static_cast<float>(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec + ms / 1000.0);
}

TimeOfDay SdlPlatform::time_of_day() {
    int h = 0;
    std::tm tm = local_now(h);
    return TimeOfDay{tm.tm_hour, tm.tm_min, tm.tm_sec, h};
}

void SdlPlatform::idle_wait(int ms) { screen_.wait(ms); }
void SdlPlatform::pump() { screen_.pump(); }

void SdlPlatform::wait_for_file(const std::string& path) {
    if (screen_.quit_requested()) return;  // the loop is about to end
    if (!watch_refused_ && (!watch_.watching() || watch_.path() != path)) {
        std::string why;
        // Watching from now on: the caller looks once more for a file that came
        // before the watch.
        if (watch_.start(path, why)) return;
        watch_refused_ = true;
        diagnostic("moravine: cannot watch for " + path + " (" + why + "); looking for it every 10 ms");
    }
    if (watch_refused_) {
        screen_.wait(10);
        return;
    }
    if (watch_.take_arrival()) return;
    screen_.wait_event();
    watch_.take_arrival();  // the caller looks now
}
bool SdlPlatform::quit_requested() { return screen_.quit_requested(); }
std::string SdlPlatform::poll_key() { return screen_.poll_key(); }
void SdlPlatform::text_mode() { screen_.close(); }
void SdlPlatform::open_screen(const uint8_t* vm, int w, int h, int pitch) { screen_.open(vm, w, h, pitch); }
void SdlPlatform::screen_changed() { screen_.changed(); }
void SdlPlatform::screen_bytes_changed(int64_t offset, int32_t count) { screen_.changed_bytes(offset, count); }
MouseState SdlPlatform::mouse() { return screen_.mouse(); }
bool SdlPlatform::audio_start(int rate, uint8_t* ring, int len, std::string& why) {
    return capture_.start(rate, ring, len, why);
}
int64_t SdlPlatform::audio_bytes_written() { return capture_.bytes_written(); }
void SdlPlatform::audio_stop() { capture_.stop(); }
void SdlPlatform::speaker(bool on) { tone_.speaker(on); }
void SdlPlatform::tone_divisor(int divisor) { tone_.divisor(divisor); }
bool SdlPlatform::serial_present(int32_t base) { return serial_.present(base); }
void SdlPlatform::serial_rts(int32_t base, bool on) { serial_.rts(base, on); }
bool SdlPlatform::start_recorder(const std::vector<std::string>& args, std::string& why) {
    return spawn_recorder(args, why);
}
bool SdlPlatform::font_glyphs(uint8_t glyphs[256][8], std::string& why) {
    return load_console_font(kConsoleFontPath, glyphs, why);
}
