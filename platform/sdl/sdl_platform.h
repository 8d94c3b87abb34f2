// The real platform: SDL2 window, keyboard, mouse, audio capture and tone, POSIX
// serial port and process launch.
#pragma once

#include "platform/platform.h"
#include "platform/sdl/file_watch.h"
#include "platform/sdl/sdl_audio_capture.h"
#include "platform/sdl/sdl_screen.h"
#include "platform/sdl/sdl_tone.h"
#include "platform/sdl/serial_port.h"

class SdlPlatform : public Platform {
public:
    SdlPlatform();
    ~SdlPlatform() override;

    void console_line(const std::string& text) override;
    void diagnostic(const std::string& text) override;
    float clock_seconds() override;
    TimeOfDay time_of_day() override;
    void idle_wait(int ms = 1) override;
    void pump() override;
    void wait_for_file(const std::string& path) override;
    bool quit_requested() override;
    std::string poll_key() override;
    void text_mode() override;
    void open_screen(const uint8_t* video_memory, int width, int height, int pitch) override;
    void screen_changed() override;
    void screen_bytes_changed(int64_t offset, int32_t count) override;
    MouseState mouse() override;
    bool audio_start(int rate, uint8_t* ring, int len, std::string& why) override;
    int64_t audio_bytes_written() override;
    void audio_stop() override;
    void speaker(bool on) override;
    void tone_divisor(int divisor) override;
    bool serial_present(int32_t port_base) override;
    void serial_rts(int32_t port_base, bool on) override;
    bool start_recorder(const std::vector<std::string>& args, std::string& why) override;
    bool font_glyphs(uint8_t glyphs[256][8], std::string& why) override;

private:
    SdlScreen screen_;
    FileWatch watch_;
    bool watch_refused_ = false;  // the kernel refused the watch: look every 10 ms instead
    SdlAudioCapture capture_;
    SdlTone tone_;
    SerialPorts serial_;
};
