// SPDX-License-Identifier: GPL-3.0-or-later
// The real platform without a window: console, clock, SDL2 audio capture and
// tone (the audio subsystem only, never video), POSIX serial port and process
// launch. The headless station runs on it as it is; the windowed platform
// (platform/sdl) adds the window, keyboard and mouse on top.
#pragma once

#include "platform/platform.h"
#include "platform/sdl/sdl_audio_capture.h"
#include "platform/sdl/sdl_tone.h"
#include "platform/sdl/serial_port.h"
#include "platform/service/service_notify.h"

class HeadlessPlatform : public Platform {
public:
    // catch_stop_signals: SIGINT and SIGTERM end the run as "q" does (through
    // quit_requested) instead of killing the process.
    explicit HeadlessPlatform(bool catch_stop_signals = true);
    ~HeadlessPlatform() override;

    void console_line(const std::string& text) override;
    void diagnostic(const std::string& text) override;
    void warning(const std::string& text) override;
    void notice(const std::string& text) override;
    void service_ready() override { service_.ready(); }
    void service_alive() override { service_.alive(); }
    void service_stopping() override { service_.stopping(); }
    float clock_seconds() override;
    TimeOfDay time_of_day() override;
    int32_t clock_date() override { return clock_date_; }
    int64_t clock_utc_ms() override { return clock_utc_ms_; }
    double steady_seconds() override;
    ClockSync clock_sync() override;
    // Sleeps; a stop signal cuts the sleep short.
    void idle_wait(int ms = 1) override;
    void pump() override {}
    // Sleeps until the capture file may have appeared (an inotify watch on its
    // directory), a stop signal came or the recorder ended; no periodic wake-up.
    void wait_for_file(const std::string& path, int timeout_ms = -1) override;
    bool quit_requested() override;
    std::string poll_key() override { return ""; }
    void text_mode() override {}
    void open_screen(const uint8_t*, int, int, int) override {}
    void screen_changed() override {}
    MouseState mouse() override { return MouseState{}; }
    bool audio_start(int rate, uint8_t* ring, int len, std::string& why) override;
    int64_t audio_bytes_written() override;
    void audio_stop() override;
    void speaker(bool on) override;
    void tone_divisor(int divisor) override;
    bool serial_present(int32_t port_base) override;
    void serial_rts(int32_t port_base, bool on) override;
    bool start_recorder(const std::vector<std::string>& args, std::string& why) override;
    bool recorder_ended() override;
    int recorder_exit_status() override { return recorder_status_; }
    // Nothing is drawn: blank glyphs, so that a machine without the console font runs.
    bool font_glyphs(uint8_t glyphs[256][8], std::string& why) override;

private:
    SdlAudioCapture capture_;
    SdlTone tone_;
    SerialPorts serial_;
    ServiceNotify service_;
    int32_t clock_date_ = 0;  // [days since 1970-01-01] local date of the last clock_seconds
    int64_t clock_utc_ms_ = 0;  // [ms since 1970-01-01 UTC] of the same reading
    int recorder_life_fd_ = -1;
    bool recorder_gone_ = false;
    pid_t recorder_pid_ = -1;  // waited for here once its life pipe has closed
    int recorder_status_ = 0;
    int inotify_fd_ = -1;      // watching watched_dir_ for the capture file
    std::string watched_path_;
    bool watch_refused_ = false;  // the kernel refused the watch: look every 10 ms instead
};
