// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/fake/fake_platform.h"

#include <algorithm>
#include <cmath>

// Serves scripted inputs and records outputs in place of real devices, so a run depends only on
// what the test sets. Time lives in now, date and steady, which clock_seconds and idle_wait move
// on together; many operations also add their name to calls, which keeps their order. Audio needs
// audio_start first: until it has handed over a ring, feed_audio drops its bytes. After that the
// write position wraps at ring_len while written counts on.
void FakePlatform::feed_audio(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n && ring && ring_len > 0; ++i) {
        ring[written % ring_len] = bytes[i];
        ++written;
    }
}

void FakePlatform::console_line(const std::string& text) {
    console.push_back(text);
    calls.push_back("console:" + text);
}

void FakePlatform::diagnostic(const std::string& text) { diagnostics.push_back(text); }

float FakePlatform::clock_seconds() {
    double t = now;
    reading_date = date;
    // Taken before the step below, so date and UTC belong to the value returned. With now 43200
    // and zone_ahead_s 3600, the day's part is 39600000 ms.
    reading_utc_ms = static_cast<int64_t>(date) * 86400000 + std::llround((now - zone_ahead_s) * 1000.0);
    now += clock_step;
    steady += clock_step;
    // One subtraction is enough for steps shorter than a day; steady is left out because it must
    // not jump back at midnight.
    if (now >= 86400.0) {
        now -= 86400.0;
        ++date;
    }
    return static_cast<float>(t);
}

TimeOfDay FakePlatform::time_of_day() {
    double t = now;
    TimeOfDay d;
    // The small addition keeps the floor from losing a hundredth: 0.29 * 100 comes out just under
    // 29 in a double. Unlike clock_seconds, this reading does not advance the clock.
    long cs = static_cast<long>(std::floor(t * 100.0 + 1e-6));
    d.hundredths = static_cast<int>(cs % 100);
    long s = cs / 100;
    d.seconds = static_cast<int>(s % 60);
    d.minutes = static_cast<int>((s / 60) % 60);
    d.hours = static_cast<int>(s / 3600);
    return d;
}

void FakePlatform::idle_wait(int) {
    ++idle_count;
    now += idle_step;
    steady += idle_step;
    if (now >= 86400.0) {
        now -= 86400.0;
        ++date;
    }
    if (on_idle) on_idle(*this);
}

std::string FakePlatform::poll_key() {
    ++poll_count;
    // Runs before the queue is looked at, so the hook can push a key that this same poll returns.
    if (on_poll) on_poll(*this);
    if (keys.empty()) return "";
    std::string k = keys.front();
    keys.pop_front();
    return k;
}

void FakePlatform::text_mode() {
    in_text_mode = true;
    calls.push_back("text_mode");
}

void FakePlatform::open_screen(const uint8_t* video_memory, int w, int h, int p) {
    video = video_memory;
    width = w;
    height = h;
    pitch = p;
    calls.push_back("open_screen");
}

bool FakePlatform::audio_start(int, uint8_t* ring_storage, int len, std::string& why) {
    calls.push_back("audio_start");
    if (!audio_ok) {
        why = "no capture device";
        return false;
    }
    ring = ring_storage;
    ring_len = len;
    written = 0;
    return true;
}

void FakePlatform::audio_stop() { calls.push_back("audio_stop"); }

void FakePlatform::speaker(bool on) { speaker_edges.push_back(on); }

void FakePlatform::tone_divisor(int divisor) {
    divisors.push_back(divisor);
    calls.push_back("tone_divisor");
}

bool FakePlatform::serial_present(int32_t port_base) {
    calls.push_back("serial_present");
    return std::find(serial_ports_present.begin(), serial_ports_present.end(), port_base) !=
           serial_ports_present.end();
}

void FakePlatform::serial_rts(int32_t port_base, bool on) { rts_edges.emplace_back(port_base, on); }

bool FakePlatform::start_recorder(const std::vector<std::string>& args, std::string& why) {
    calls.push_back("start_recorder");
    // Kept before the outcome is decided, so a refused start shows its arguments too.
    recorder_args.push_back(args);
    if (!recorder_ok) why = "not found";
    return recorder_ok;
}

// Row 0 has bits 7 and 0 set, so no glyph above 32 is empty. The factor 37 is odd, so the other
// rows differ between codes even after the cut to 8 bits: code 33 gives 1221, which is 0xC5, and
// row 1 gives 0xD0.
void fake_glyphs(uint8_t glyphs[256][8]) {
    for (int c = 0; c < 256; ++c)
        for (int y = 0; y < 8; ++y)
            glyphs[c][y] = c <= 32 ? 0 : static_cast<uint8_t>((c * 37 + y * 11) | (y == 0 ? 0x81 : 0));
}

bool FakePlatform::font_glyphs(uint8_t glyphs[256][8], std::string& why) {
    calls.push_back("font");
    if (!font_ok) {
        why = "font missing";
        return false;
    }
    fake_glyphs(glyphs);
    return true;
}
