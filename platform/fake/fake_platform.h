// SPDX-License-Identifier: GPL-3.0-or-later
// A scripted platform for tests and the scenario harness: keys, mouse, clock and
// audio come from the test; console lines, tone and RTS edges are recorded.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

class FakePlatform : public Platform {
public:
    // Scripted inputs.
    std::deque<std::string> keys;     // taken one per poll_key
    MouseState pointer;               // what mouse() reports
    double now = 43200.0;             // [s of day] clock reading (double, so small steps add up)
    double clock_step = 0.0;          // [s] added after every clock reading
    int32_t date = 20811;             // [days since 1970-01-01] of now (2026-12-24); +1 when now wraps
    int32_t reading_date = 20811;     // date of the last clock_seconds reading
    double zone_ahead_s = 0;          // [s] local time (now, date) ahead of UTC: the time zone
    int64_t reading_utc_ms = 0;       // [ms since 1970 UTC] of the last clock_seconds reading
    double steady = 1000.0;           // [s] steady_seconds(): advances with every clock advance, never steps
    ClockSync sync{true, true, 0.5, 10, ""};  // clock_sync()
    bool window_closed = false;       // quit_requested()
    bool audio_ok = true;             // audio_start succeeds
    bool recorder_ok = true;          // start_recorder succeeds
    bool recorder_exited = false;     // recorder_ended()
    int recorder_status = 0;          // recorder_exit_status()
    std::vector<int32_t> serial_ports_present;
    bool font_ok = true;
    // Called on every idle_wait (after the clock advanced by idle_step) and every poll_key.
    std::function<void(FakePlatform&)> on_idle;
    std::function<void(FakePlatform&)> on_poll;
    double idle_step = 0.001;         // [s] the clock advance of one idle_wait

    // Recorded outputs.
    std::vector<std::string> console;
    std::vector<std::string> diagnostics;
    std::vector<std::string> warnings;  // warning(): apart from the diagnostics
    std::vector<std::string> notices;   // notice()
    std::vector<std::string> calls;   // platform operations in the order they were made
    std::vector<std::vector<std::string>> recorder_args;
    std::vector<bool> speaker_edges;
    std::vector<int> divisors;
    std::vector<std::pair<int32_t, bool>> rts_edges;
    bool in_text_mode = false;
    long idle_count = 0;
    long poll_count = 0;

    // Audio written by the test in place of the capture thread.
    uint8_t* ring = nullptr;
    int ring_len = 0;
    int64_t written = 0;
    void feed_audio(const uint8_t* bytes, size_t n);  // circular write, advances written

    // The screen opened by the station.
    const uint8_t* video = nullptr;
    int width = 0, height = 0, pitch = 0;

    void console_line(const std::string& text) override;
    void diagnostic(const std::string& text) override;
    float clock_seconds() override;
    TimeOfDay time_of_day() override;
    void idle_wait(int ms = 1) override;
    void pump() override {}
    void wait_for_file(const std::string&, int = -1) override { idle_wait(10); }
    bool quit_requested() override { return window_closed; }
    std::string poll_key() override;
    void text_mode() override;
    void open_screen(const uint8_t* video_memory, int w, int h, int p) override;
    void screen_changed() override {}
    MouseState mouse() override { return pointer; }
    int32_t clock_date() override { return reading_date; }
    int64_t clock_utc_ms() override { return reading_utc_ms; }
    double steady_seconds() override { return steady; }
    ClockSync clock_sync() override { return sync; }
    void warning(const std::string& text) override { warnings.push_back(text); }
    void notice(const std::string& text) override { notices.push_back(text); }
    bool audio_start(int rate, uint8_t* ring_storage, int len, std::string& why) override;
    int64_t audio_bytes_written() override { return written; }
    void audio_stop() override;
    void speaker(bool on) override;
    void tone_divisor(int divisor) override;
    bool serial_present(int32_t port_base) override;
    void serial_rts(int32_t port_base, bool on) override;
    bool start_recorder(const std::vector<std::string>& args, std::string& why) override;
    bool recorder_ended() override { return recorder_exited; }
    int recorder_exit_status() override { return recorder_status; }
    bool font_glyphs(uint8_t glyphs[256][8], std::string& why) override;
};

// The fake font: every code from 33 up has a distinct non-empty glyph, 0..32 are blank.
void fake_glyphs(uint8_t glyphs[256][8]);
