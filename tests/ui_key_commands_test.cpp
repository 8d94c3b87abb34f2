// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's keys: command mode, the level window, Morse text entry and the
// status and TX fields, on the real start-up of a fake-platform station.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "base/format.h"
#include "support/scenario.h"
#include "support/temp_dir.h"

namespace {

void press(Scenario& s, const std::string& key) {
    s.st.run.last_key = key;
    handle_key(s.st);
}

void press_all(Scenario& s, const std::vector<std::string>& keys) {
    for (const std::string& k : keys) press(s, k);
}

// The characters shown in n text cells from (left, top): each cell is matched
// against the captured glyphs (white on black); '?' for a cell no glyph explains.
std::string screen_text(Station& st, int left, int top, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        int16_t rows[8] = {};
        bool clean = true;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                Rgb c = get_pixel(st.screen, left + 8 * i + x, top + y);
                bool on = c == Rgb{255, 255, 255};
                if (!on && !(c == Rgb{0, 0, 0})) clean = false;
                rows[y] = static_cast<int16_t>(rows[y] * 2 + (on ? 1 : 0));
            }
        char found = '?';
        for (int code = 32; clean && code < 256; ++code) {
            bool same = true;
            for (int y = 0; y < 8; ++y) same = same && st.glyphs.rows[code][y] == rows[y];
            if (same) {
                found = static_cast<char>(code);
                break;
            }
        }
        out += found;
    }
    return out;
}

std::string status_on_screen(Scenario& s) {
    return screen_text(s.st, s.st.options.screen_width - 240, 0, 30);
}

const std::string kDefaultStatus = fit_width(" 92ms/p 1av", 14) + fit_width(" 1%+", 16);

}  // namespace

TEST(KeyCommands, StatusFieldAtDefaultsIsDrawnByStartUp) {
    TempDir dir;
    Scenario s("");
    ASSERT_TRUE(s.started());
    EXPECT_EQ(status_field(key_inputs(s.st)), kDefaultStatus);
    EXPECT_EQ(status_on_screen(s), kDefaultStatus);
    EXPECT_EQ(s.st.run.redraw_request, 0);
}

// Keys from the defaults and the status field they leave, drawn and built.
struct StatusCase {
    std::vector<std::string> keys;
    std::string time_text;   // first 14 characters, unpadded
    std::string level_text;  // last 16 characters, unpadded
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    for (const std::string& k : c.keys) *os << "[" << k << "]";
}

class StatusFieldTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusFieldTest, KeysRebuildTheField) {
    const StatusCase& c = GetParam();
    TempDir dir;
    Scenario s("");
    ASSERT_TRUE(s.started());
    press_all(s, c.keys);
    std::string expected = fit_width(c.time_text, 14) + fit_width(c.level_text, 16);
    EXPECT_EQ(status_field(key_inputs(s.st)), expected);
    EXPECT_EQ(status_on_screen(s), expected);
}

const std::string kDeg = "\xF8";

INSTANTIATE_TEST_SUITE_P(
    Keys, StatusFieldTest,
    ::testing::Values(
        StatusCase{{"d"}, " 92ms/p 1av", " 1%"},                          // mode 0
        StatusCase{{"d", "d"}, " 92ms/p 1av", "-65..-5dB"},               // mode 1, default window
        StatusCase{{"d", "d", "+"}, " 92ms/p 1av", "-60.. 0dB"},          // both ends up 5
        StatusCase{{"d", "d", "*"}, " 92ms/p 1av", "-65.. 0dB"},          // top end up 5
        StatusCase{{"d", "d", "-", "/"}, " 92ms/p 1av", "-70..-15dB"},
        StatusCase{{"d", "d", "d"}, " 92ms/p 1av", " 1%s"},               // mode 2
        StatusCase{{"*"}, " 92ms/p 1av", " 1.41%+"},                      // mode 3, amp_max x sqrt 2
        StatusCase{{"/"}, " 92ms/p 1av", " .71%+"},
        StatusCase{{"_", "-", "*"}, " 92ms/p 1av", " .71%+"},
        StatusCase{{"e"}, " 92ms/p 1av", " 1%+E"},
        StatusCase{{"e", "e"}, " 92ms/p 1av", " 1%+H"},
        StatusCase{{"b"}, " 92ms/p 1av", " 1%+B"},
        StatusCase{{"n"}, " 92ms/p 1av", " 1%+ 160" + kDeg + "N"},
        StatusCase{{"e", "b", "n"}, " 92ms/p 1av", " 1%+EB 160" + kDeg + "N"},
        StatusCase{{"a"}, " 92ms/p 1pk", " 1%+"},
        StatusCase{{"a", "a", "a"}, " 92ms/p 1qa", " 1%+"},
        StatusCase{{"<"}, " .18s/p 2av", " 1%+"},                          // 0.185 s per column
        StatusCase{{"<", "<", "<", "<", "<", "<", "<", "<", "<"}, " .92s/p 10av", " 1%+"},
        StatusCase{{"x", "Q", "D", "\x1b"}, " 92ms/p 1av", " 1%+"}));     // keys without meaning

TEST(KeyCommands, CyclingKeysComeBackToTheStart) {
    TempDir dir;
    Scenario s("");
    ASSERT_TRUE(s.started());
    press_all(s, {"d", "d", "d", "d"});
    EXPECT_EQ(s.st.options.level_mode, 3);
    press_all(s, {"e", "e", "e"});
    EXPECT_EQ(s.st.analyzer.antenna_select, 0);
    press_all(s, {"a", "a", "a", "a"});
    EXPECT_EQ(s.st.options.average_mode, 0);
    EXPECT_EQ(status_on_screen(s), kDefaultStatus);
}

TEST(KeyCommands, AveragingCountDownStopsAtOneUpHasNoBound) {
    TempDir dir;
    Scenario s("");
    ASSERT_TRUE(s.started());
    press(s, ">");
    EXPECT_EQ(s.st.options.average_count, 1);
    for (int i = 0; i < 500; ++i) press(s, "<");
    EXPECT_EQ(s.st.options.average_count, 501);
    press(s, ">");
    EXPECT_EQ(s.st.options.average_count, 500);
    // The counter is 16 bits: at its top "<" keeps it there rather than wrapping negative.
    s.st.options.average_count = 32767;
    press(s, "<");
    EXPECT_EQ(s.st.options.average_count, 32767);
}

TEST(KeyCommands, LevelStepsSetTheScaleOfNewColumns) {
    TempDir dir;
    Scenario s("");
    ASSERT_TRUE(s.started());
    press(s, "*");  // mode 3: amplitude
    EXPECT_FLOAT_EQ(s.st.options.amp_max, std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(s.st.geometry.amp_scale, 100 / std::sqrt(2.0f));
    press_all(s, {"d", "d"});  // mode 1: dB window
    press(s, "*");
    EXPECT_EQ(s.st.options.db_max, 0);
    EXPECT_FLOAT_EQ(s.st.geometry.db_scale, 1.0f / 65);
    press(s, "-");
    EXPECT_EQ(s.st.options.db_min, -70);
    EXPECT_FLOAT_EQ(s.st.geometry.db_scale, 1.0f / 65);
}

TEST(KeyCommands, DbWindowIsNeverNarrowedBelowFiveDb) {
    for (const char* key : {"/", "_"}) {
        TempDir dir;
        Scenario s("");
        ASSERT_TRUE(s.started());
        press_all(s, {"d", "d"});
        for (int i = 0; i < 11; ++i) press(s, key);  // 60 dB down to 5 dB
        EXPECT_EQ(s.st.options.db_max, -60) << key;
        EXPECT_FLOAT_EQ(s.st.geometry.db_scale, 1.0f / 5) << key;
        press(s, key);  // would leave 0 dB: refused
        EXPECT_EQ(s.st.options.db_min, -65) << key;
        EXPECT_EQ(s.st.options.db_max, -60) << key;
        EXPECT_FLOAT_EQ(s.st.geometry.db_scale, 1.0f / 5) << key;
        EXPECT_EQ(status_on_screen(s), fit_width(" 92ms/p 1av", 14) + fit_width("-65..-60dB", 16)) << key;
        // Moving the narrow window and widening it still work.
        press_all(s, {"+", "*"});
        EXPECT_EQ(s.st.options.db_min, -60) << key;
        EXPECT_EQ(s.st.options.db_max, -50) << key;
    }
}

// "/" stops at the smallest full-scale amplitude, "*" below the top of the float range:
// the scale and the columns' dB of full brightness stay finite either way.
TEST(KeyCommands, FullScaleAmplitudeStaysPositiveAndFinite) {
    TempDir dir;
    Scenario s("");
    ASSERT_TRUE(s.started());
    Options& o = s.st.options;
    for (int i = 0; i < 300; ++i) press(s, "/");
    EXPECT_EQ(o.amp_max, kMinAmpMax);
    EXPECT_FLOAT_EQ(s.st.geometry.amp_scale, 100 / kMinAmpMax);
    EXPECT_EQ(status_on_screen(s), fit_width(" 92ms/p 1av", 14) + fit_width(" 0%+", 16));
    press(s, "*");
    EXPECT_FLOAT_EQ(o.amp_max, kMinAmpMax * std::sqrt(2.0f));
    for (int i = 0; i < 600; ++i) press(s, "*");
    EXPECT_TRUE(std::isfinite(o.amp_max));
    EXPECT_GT(s.st.geometry.amp_scale, 0);
    const float top = o.amp_max;
    press(s, "/");
    EXPECT_FLOAT_EQ(o.amp_max, top / std::sqrt(2.0f));
    // The dB of full brightness that a column painted at either end records.
    for (float amp : {kMinAmpMax, top}) {
        o.amp_max = amp;
        s.st.geometry.amp_scale = 100 / amp;
        for (int16_t r = 0; r < s.st.geometry.bins_shown; ++r) paint_bin(s.st.display, r, 1e-6f, 0, 0);
        finish_column(s.st.display);
        EXPECT_TRUE(std::isfinite(s.st.waterfall.scale_hi[static_cast<size_t>(s.st.waterfall.history_index - 1)])) << amp;
    }
}

TEST(KeyCommands, NullDirectionFromTheCursorOnlyWithTheReadOut) {
    TempDir dir;
    Scenario s("");
    ASSERT_TRUE(s.started());
    s.st.readout.cursor_doa = 45;
    s.st.options.readout_on = 0;
    press(s, "N");
    EXPECT_EQ(s.st.options.null_dir, 160);
    s.st.options.readout_on = 1;
    press(s, "N");
    EXPECT_EQ(s.st.options.null_dir, 45);
    s.st.readout.cursor_doa = -1;  // the cursor shows no direction
    press(s, "N");
    EXPECT_EQ(s.st.options.null_dir, -1);
    press(s, "n");
    EXPECT_EQ(status_on_screen(s), fit_width(" 92ms/p 1av", 14) + fit_width(" 1%+-1" + kDeg + "N", 16));
}

TEST(KeyCommands, BlankerKeySetsTheThreshold) {
    TempDir dir;
    Scenario s("");
    ASSERT_TRUE(s.started());
    press(s, "b");
    EXPECT_EQ(s.st.options.blanker_on, 1);
    EXPECT_EQ(s.st.options.blanker_threshold, s.st.options.blanker_level);
    press(s, "b");
    EXPECT_EQ(s.st.options.blanker_on, 0);
    EXPECT_EQ(s.st.options.blanker_threshold, 32767);
}

TEST(KeyCommands, QuitFreezeAndReadOutToggles) {
    TempDir dir;
    Scenario s("");
    ASSERT_TRUE(s.started());
    press(s, "s");
    EXPECT_EQ(s.st.run.freeze, 1);
    press(s, "s");
    EXPECT_EQ(s.st.run.freeze, 0);
    press(s, "c");
    EXPECT_EQ(s.st.options.readout_on, 0);
    press(s, "c");
    EXPECT_EQ(s.st.options.readout_on, 1);
    press(s, "q");
    EXPECT_TRUE(is_escape(s.st.run.last_key));
}

// F12, Shift-F12 and "c" end the key handling at once: a pending status change
// is not drawn by them, and the next ordinary key draws it.
TEST(KeyCommands, ExportAndReadOutKeysDoNotRebuildTheStatusField) {
    for (const std::string& key : {kKeyF12, kKeyShiftF12, std::string("c")}) {
        TempDir dir;
        Scenario s("");
        ASSERT_TRUE(s.started());
        s.st.options.average_count = 7;
        s.st.run.redraw_request = 1;
        press(s, key);
        EXPECT_EQ(status_on_screen(s), kDefaultStatus) << code_of(key.substr(key.size() - 1));
        EXPECT_EQ(s.st.run.redraw_request, 1);
        press(s, "x");
        EXPECT_EQ(status_on_screen(s), status_field(key_inputs(s.st)));
        EXPECT_NE(status_field(key_inputs(s.st)), kDefaultStatus);
    }
}

TEST(KeyCommands, TxFieldAtDefaults) {
    TempDir dir;
    Scenario s("");
    ASSERT_TRUE(s.started());
    press(s, "\r");
    EXPECT_EQ(s.st.keys.text_entry, 1);
    const std::string expected = fit_width("  TX: 137777.1Hz 92ms/dot", 30);
    EXPECT_EQ(tx_field(key_inputs(s.st)), expected);
    EXPECT_EQ(status_on_screen(s), expected);
    // Enter again: back to command mode, the status field replaces the TX field.
    press(s, "\r");
    EXPECT_EQ(s.st.keys.text_entry, 0);
    EXPECT_EQ(status_on_screen(s), kDefaultStatus);
}

TEST(KeyCommands, EnterDoesNothingWithoutTheKeyer) {
    TempDir dir;
    Scenario s("");
    ASSERT_TRUE(s.started());
    s.st.options.keyer_on = 0;
    press(s, "\r");
    EXPECT_EQ(s.st.keys.text_entry, 0);
    EXPECT_EQ(status_on_screen(s), kDefaultStatus);
}

TEST(KeyCommands, TextEntryTakesMorseCharactersOnly) {
    TempDir dir;
    Scenario s("");
    ASSERT_TRUE(s.started());
    press(s, "\r");
    press_all(s, {"q", "K", "!", "7", " ", "?", "\x84", "\x8e", ";", "f", "s"});
    EXPECT_EQ(s.st.keyer.tx_text, "qK7 ?\x84" "fs");
    EXPECT_EQ(s.st.keys.text_entry, 1);
    EXPECT_FALSE(is_escape(s.st.run.last_key));
    EXPECT_EQ(s.st.run.freeze, 0);  // "s" was text, not the freeze key
    // Accepted keys echo themselves; the others only a blank in the next cell.
    EXPECT_EQ(s.st.keys.entry_column, 8);
    EXPECT_EQ(screen_text(s.st, 0, 8, 10), "qK7 ?\x84" "fs  ");
}

TEST(KeyCommands, EscapeInTextEntryClearsTheTextAndKeepsRunning) {
    TempDir dir;
    Scenario s("");
    ASSERT_TRUE(s.started());
    press_all(s, {"\r", "h", "e", "l", "l", "o"});
    s.st.keyer.element_index = 3;
    s.st.keyer.countdown = 2;
    press(s, "\x1b");
    EXPECT_EQ(s.st.run.last_key, "");
    EXPECT_EQ(s.st.keyer.tx_text, "");
    EXPECT_EQ(s.st.keyer.element_index, 9);
    EXPECT_EQ(s.st.keyer.countdown, 0);
    EXPECT_EQ(s.st.keys.entry_column, 0);
    EXPECT_EQ(s.st.keys.text_entry, 1);
    EXPECT_EQ(screen_text(s.st, 0, 8, 128), std::string(128, ' '));
    press(s, "a");
    EXPECT_EQ(s.st.keyer.tx_text, "a");
    EXPECT_EQ(screen_text(s.st, 0, 8, 2), "a ");
}

TEST(KeyCommands, EchoRowWrapsAndBackspaceWrapsBack) {
    TempDir dir;
    Scenario s("");  // 1024 pixels: 128 text columns
    ASSERT_TRUE(s.started());
    press(s, "\r");
    for (int i = 0; i < 126; ++i) press(s, "e");
    EXPECT_EQ(s.st.keys.entry_column, 126);
    press(s, "t");  // the 127th character
    EXPECT_EQ(s.st.keys.entry_column, 0);
    EXPECT_EQ(screen_text(s.st, 8 * 126, 8, 2), "t ");
    press(s, "\b");
    EXPECT_EQ(s.st.keys.entry_column, 126);
    EXPECT_EQ(s.st.keyer.tx_text.size(), 126u);
    EXPECT_EQ(screen_text(s.st, 8 * 126, 8, 1), " ");
    // With nothing left to send, Backspace only draws the blank echo.
    s.st.keyer.tx_text = "";
    press(s, "\b");
    EXPECT_EQ(s.st.keys.entry_column, 126);
}

TEST(KeyCommands, DotLengthKeysInTextEntry) {
    TempDir dir;
    Scenario s("");
    ASSERT_TRUE(s.started());
    press_all(s, {"\r", ">"});
    EXPECT_EQ(s.st.options.dot_blocks, 2);
    EXPECT_EQ(status_on_screen(s), fit_width("  TX: 137777.1Hz 185ms/dot", 30));
    for (int i = 0; i < 8; ++i) press(s, ">");
    EXPECT_EQ(status_on_screen(s), fit_width("  TX: 137777.1Hz 924ms/dot", 30));
    press(s, ">");
    EXPECT_EQ(status_on_screen(s), fit_width("  TX: 137777.1Hz 1s/dot", 30));
    press(s, ">");
    EXPECT_EQ(status_on_screen(s), fit_width("  TX: 137777.1Hz 1.1s/dot", 30));
    for (int i = 0; i < 20; ++i) press(s, "<");
    EXPECT_EQ(s.st.options.dot_blocks, 1);
    EXPECT_EQ(s.st.keyer.tx_text, "");  // "<" and ">" are never text
}

TEST(KeyCommands, ToneFromTheCursorFrequency) {
    TempDir dir;
    Scenario s("");
    ASSERT_TRUE(s.started());
    press(s, "\r");
    size_t programmed = s.fake.divisors.size();
    s.st.readout.cursor_freq = 137300;
    press(s, "|");
    EXPECT_EQ(s.st.options.tone_freq, 1800);
    ASSERT_EQ(s.fake.divisors.size(), programmed + 1);
    EXPECT_EQ(s.fake.divisors.back(), 663);  // 1193215 / 1800 rounded
    EXPECT_EQ(status_on_screen(s), tx_field(key_inputs(s.st)));
    EXPECT_EQ(tx_field(key_inputs(s.st)).substr(0, 16), "  TX: 137299.7Hz");
    // The left button does the same with any key; the key itself is still typed.
    s.st.readout.cursor_freq = 136500;
    s.st.readout.mouse_buttons = 1;
    press(s, "e");
    EXPECT_EQ(s.st.options.tone_freq, 1000);
    EXPECT_EQ(s.st.keyer.tx_text, "e");
    // Without the read-out the cursor frequency means nothing.
    s.st.options.readout_on = 0;
    s.st.readout.cursor_freq = 140000;
    press(s, "|");
    EXPECT_EQ(s.st.options.tone_freq, 1000);
}

TEST(KeyCommands, ToneKeyWithoutSpeakerSetsTheFrequencyOnly) {
    TempDir dir;
    Scenario s("NOTONE");
    ASSERT_TRUE(s.started());
    press(s, "\r");
    s.st.readout.cursor_freq = 137300;
    press(s, "|");
    EXPECT_EQ(s.st.options.tone_freq, 1800);
    EXPECT_TRUE(s.fake.divisors.empty());
    EXPECT_EQ(tx_field(key_inputs(s.st)), fit_width("  TX: 135500Hz 92ms/dot", 30));
}
