// SPDX-License-Identifier: GPL-3.0-or-later
// The devices under the station, as the few operations the logic relies on.
// Real implementations: platform/headless (audio, tone, serial port, recorder,
// console; no window) and platform/sdl (the same with the SDL2 window, keyboard
// and mouse); one fake (platform/fake) for tests; chosen when linking. Nothing outside
// platform/ includes SDL or a device header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TimeOfDay {
    int hours = 0;       // 0..23
    int minutes = 0;     // 0..59
    int seconds = 0;     // 0..59
    int hundredths = 0;  // 0..99
};

// The kernel's word on the wall clock (adjtimex): whether NTP, or another
// discipline, holds it synchronised, and the error it estimates.
struct ClockSync {
    bool known = false;         // the kernel answered
    bool synchronised = false;  // no STA_UNSYNC, no TIME_ERROR
    double est_error_ms = 0;    // [ms] the kernel's estimated error
    double max_error_ms = 0;    // [ms] its bound
    std::string why;            // the reason when not known
    bool pps = false;           // disciplined by a pulse-per-second signal (STA_PPSTIME with a signal)
};

struct MouseState {
    int x = 0;        // pointer column in screen pixels (window scaling undone)
    int y = 0;        // pointer row in screen pixels
    int buttons = 0;  // bit 0 = left button
    // The pointer has been over the window since it opened. Until then x and y
    // are only where the driver started, and its first report is no move.
    bool known = true;
};

class Platform {
public:
    virtual ~Platform() = default;

    // Text console: the lines the station prints at start-up and shutdown (stdout).
    virtual void console_line(const std::string& text) = 0;
    // Diagnostics beyond the station's own lines (stderr).
    virtual void diagnostic(const std::string& text) = 0;
    // Diagnostics of less weight, also on stderr: a warning the operator should
    // act on, a notice about the run. In the journal each has its priority.
    virtual void warning(const std::string& text) { diagnostic(text); }
    virtual void notice(const std::string& text) { diagnostic(text); }

    // The service manager (systemd): start-up is done; the loop that analyses
    // passed another block (the watchdog's pings); the run is ending.
    virtual void service_ready() {}
    virtual void service_alive() {}
    virtual void service_stopping() {}

    // Clock.
    virtual float clock_seconds() = 0;  // seconds since local midnight [s]
    virtual TimeOfDay time_of_day() = 0;
    // The local calendar date of the last clock_seconds() reading [days since
    // 1970-01-01], so that a time of day read before midnight keeps its date.
    virtual int32_t clock_date() = 0;
    // The same reading as true UTC [ms since 1970-01-01 UTC], whatever the time
    // zone: the time of the log and of every message.
    virtual int64_t clock_utc_ms() = 0;
    // [s] a clock that never steps (CLOCK_MONOTONIC): what passed between two
    // readings, so that a step of the wall clock is told from time passing.
    virtual double steady_seconds() = 0;
    // Whether the wall clock is synchronised, as the kernel sees it.
    virtual ClockSync clock_sync() = 0;

    // Waiting loops call this once per pass: sleeps up to ms milliseconds (less when
    // a window event arrives) and keeps the window alive. Never spins a core.
    virtual void idle_wait(int ms = 1) = 0;
    // Called from every poll of the loops; presents the screen at most 60 times a
    // second and handles window events.
    virtual void pump() = 0;
    // Waiting for a capture file: sleeps until the file at path may have appeared
    // (created or moved into place), a key is pressed or the window needs it,
    // with no periodic wake-up; keeps the window alive. May return early.
    // timeout_ms >= 0: returns after at most that long (a timer of the loop).
    virtual void wait_for_file(const std::string& path, int timeout_ms = -1) = 0;
    // True once the operator closed the window; the loops then end as for "q".
    virtual bool quit_requested() = 0;

    // Keyboard: "" (no key), one CP437 byte, or byte 0 + PC scan code. One key per call.
    virtual std::string poll_key() = 0;

    // Start-up screen and text mode.
    virtual void text_mode() = 0;  // the display returns to the text console
    // Shows the video memory of the true-colour screen (blue, green, red bytes,
    // pitch bytes per row). Called once after the mode is set; the memory stays
    // valid and is re-presented by pump().
    virtual void open_screen(const uint8_t* video_memory, int width, int height, int pitch) = 0;
    // Marks the screen as changed so that the next pump() presents it.
    virtual void screen_changed() = 0;
    // Marks video memory bytes [offset, offset + count) as changed: the next
    // pump() presents what changed and no more.
    virtual void screen_bytes_changed(int64_t /*offset*/, int32_t /*count*/) { screen_changed(); }

    // Mouse driver.
    virtual MouseState mouse() = 0;

    // Sound card stand-in: fills ring[0..len) in a circle with interleaved unsigned
    // 8-bit stereo frames at rate frames per second, from another thread.
    virtual bool audio_start(int rate, uint8_t* ring, int len, std::string& why) = 0;
    // Total number of bytes written since audio_start (monotonic; the ring index is
    // this modulo len).
    virtual int64_t audio_bytes_written() = 0;
    virtual void audio_stop() = 0;

    // Timer channel 2 and PC speaker.
    virtual void speaker(bool on) = 0;          // port 0x61 bit 1 stand-in
    virtual void tone_divisor(int divisor) = 0;  // square wave of 1193215 / divisor Hz

    // Serial port (UART) by its I/O base 0x3F8 (COM1) or 0x2F8 (COM2).
    virtual bool serial_present(int32_t port_base) = 0;  // opens the port, true when it answers
    virtual void serial_rts(int32_t port_base, bool on) = 0;

    // Command interpreter stand-in: starts the external recorder in the
    // background with an argument vector. False (with the reason) when it cannot.
    virtual bool start_recorder(const std::vector<std::string>& args, std::string& why) = 0;
    // True once the recorder start_recorder started has ended (false while it runs,
    // and when none was started).
    virtual bool recorder_ended() = 0;
    // How the ended recorder ended: its exit status, 0 when it succeeded, was
    // stopped by a signal or cannot be known.
    virtual int recorder_exit_status() { return 0; }

    // Platform font: 8 x 8 glyphs for codes 0..255 in CP437 order, rows top to
    // bottom, bit 7 = leftmost pixel. False with a message when it cannot be read.
    virtual bool font_glyphs(uint8_t glyphs[256][8], std::string& why) = 0;
};
