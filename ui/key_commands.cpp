// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/key_commands.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "display/readout.h"
#include "display/scales.h"
#include "gfx/text.h"

namespace {

constexpr char kEnter = 13;
constexpr char kBackspace = 8;
constexpr int kFieldWidth = 30;  // [characters] status and TX fields

bool is_char(const std::string& key, char c) { return key.size() == 1 && key[0] == c; }

int16_t flip(int16_t flag) { return static_cast<int16_t>(1 - flag); }

// floor(v x scale + 0.5) / scale as a float: the rounding of the header texts.
float rounded_to(double v, double scale) {
    return static_cast<float>(std::floor(v * scale + 0.5) / scale);
}

// floor(1000 x v + 0.5): seconds as whole milliseconds.
float whole_ms(double v) { return static_cast<float>(std::floor(1000 * v + 0.5)); }

// "*", "/", "+", "-", "_": moves the dB window (level mode 1) or scales the
// full-scale amplitude (the other modes). New columns use the new scale.
void level_window_step(KeyInputs& in, const std::string& key) {
    Options& o = in.options;
    Geometry& g = in.geometry;
    if (o.level_mode == 1) {
        float lo = o.db_min, hi = o.db_max;
        if (key == "*") hi = hi + 5;
        if (key == "/" || key == "_") hi = hi - 5;
        if (key == "-") { lo = lo - 5; hi = hi - 5; }
        if (key == "+") { lo = lo + 5; hi = hi + 5; }
        // A window narrower than 5 dB (at the limit, zero wide) has no usable scale.
        float width = hi - lo;
        if (width < kMinDbWindow && width < o.db_max - o.db_min) return;
        o.db_min = lo;
        o.db_max = hi;
        g.db_scale = 1 / (o.db_max - o.db_min);
    } else {
        const float root2 = std::sqrt(2.0f);
        if (key == "*" || key == "+") {
            const float up = static_cast<float>(o.amp_max * root2);
            if (std::isfinite(up)) o.amp_max = up;  // at the top of the float range the step is refused
        } else {
            o.amp_max = std::max(static_cast<float>(o.amp_max / root2), kMinAmpMax);
        }
        g.amp_scale = 100 / o.amp_max;
    }
}

// Command mode. True when the key's effect ends the key's handling at once (no
// field update); request: what the wiring is to do for it.
bool command_key(KeyInputs& in, KeyRequests& request) {
    Options& o = in.options;
    std::string& key = in.key;

    if (key == "q") {
        key = std::string(1, kEscape);
        return true;
    }
    if (key == kKeyF12) {
        request.export_spectrum = true;
        return true;
    }
    if (key == kKeyShiftF12) {
        request.export_log = true;
        return true;
    }
    if (key == "f") {
        request.save_snapshot = true;
        return true;
    }
    if (key == "s") {
        in.freeze = flip(in.freeze);
        return true;
    }
    if (key == "c") {
        o.readout_on = flip(o.readout_on);
        request.marks = true;
        return true;
    }
    if (key == "d") {
        o.level_mode = static_cast<int16_t>((o.level_mode + 1) % 4);
        in.redraw_request = 1;
    }
    if (key == "a") {
        o.average_mode = static_cast<int16_t>((o.average_mode + 1) % 4);
        in.redraw_request = 1;
    }
    if (key == "n") {
        o.null_on = flip(o.null_on);
        in.redraw_request = 1;
    }
    if (key == "e") {
        in.antenna_select = static_cast<int16_t>((in.antenna_select + 1) % 3);
        in.redraw_request = 1;
    }
    if (key == "N" && o.readout_on == 1) {
        o.null_dir = static_cast<float>(in.cursor.cursor_doa);
        request.steer_null = true;
        in.redraw_request = 1;
    }
    if (key == "b") {
        o.blanker_on = flip(o.blanker_on);
        o.blanker_threshold = o.blanker_on == 1 ? o.blanker_level : int16_t{32767};
        in.redraw_request = 1;
    }
    if (key == ">" && o.average_count > 1) {
        o.average_count = static_cast<int16_t>(o.average_count - 1);
        in.redraw_request = 1;
    }
    if (key == "<") {
        // No upper limit, short of the counter's own range.
        if (o.average_count < INT16_MAX) o.average_count = static_cast<int16_t>(o.average_count + 1);
        in.redraw_request = 1;
    }
    if (key == "*" || key == "/" || key == "+" || key == "-" || key == "_") {
        level_window_step(in, key);
        in.redraw_request = 1;
    }
    if (is_char(key, kEnter) && o.keyer_on == 1) {
        in.keys.text_entry = 1;
        in.keys.tx_redraw = 1;
    }
    return false;
}

// Text-entry mode: the typed beacon text goes to the keyer and is echoed on the
// second header row.
void text_entry_key(KeyInputs& in, KeyRequests& request) {
    Options& o = in.options;
    KeyCommands& k = in.keys;
    std::string& text = in.beacon_text;
    std::string& key = in.key;
    const int16_t row_columns = static_cast<int16_t>(o.screen_width / 8);

    if (is_char(key, kEscape)) {
        // Clears the text, cuts the character being sent, and stays in text entry.
        text.clear();
        request.cut_beacon = true;
        draw_text_white(in.screen, blanks(row_columns), 0, 8);
        k.entry_column = 0;
        key = "";
    }
    if (is_char(key, kEnter)) {
        k.text_entry = 0;
        in.redraw_request = 1;
        return;
    }

    std::string echo = " ";
    if (find_text(in.morse_table, " " + lower_case(key)) > 0) {
        text += key;
        echo = key + " ";
    }
    if (is_char(key, kBackspace) && !text.empty()) {
        text.pop_back();
        k.entry_column = static_cast<int16_t>(k.entry_column - 1);
        if (k.entry_column < 0) k.entry_column = static_cast<int16_t>(k.entry_column + row_columns - 1);
    }
    draw_text_white(in.screen, echo, 8 * k.entry_column, 8);
    k.entry_column = static_cast<int16_t>(k.entry_column + static_cast<int16_t>(echo.size()) - 1);
    if (k.entry_column >= row_columns - 1) k.entry_column = 0;

    if (key == "<" && o.dot_blocks > 1) {
        o.dot_blocks = static_cast<int16_t>(o.dot_blocks - 1);
        k.tx_redraw = 1;
    }
    if (key == ">") {
        if (o.dot_blocks < INT16_MAX) o.dot_blocks = static_cast<int16_t>(o.dot_blocks + 1);
        k.tx_redraw = 1;
    }
    if ((key == "|" || (in.cursor.mouse_buttons & 1) != 0) && o.readout_on == 1) {
        o.tone_freq = in.cursor.cursor_freq - o.base_freq;
        if (o.tone_on == 1) request.program_tone = true;
        k.tx_redraw = 1;
    }
}

}  // namespace

KeyRequests key_command(KeyInputs& in) {
    KeyRequests request;
    if (in.keys.text_entry == 0) {
        if (command_key(in, request)) return request;
    } else {
        text_entry_key(in, request);
    }
    request.draw_fields = true;
    return request;
}

void draw_key_fields(KeyInputs& in) {
    const int left = in.options.screen_width - kFieldRight;
    if (in.redraw_request == 1) {
        draw_text_white(in.screen, status_field(in), left, 0);
        in.redraw_request = 0;
    }
    if (in.keys.tx_redraw == 1) {
        draw_text_white(in.screen, tx_field(in), left, 0);
        in.keys.tx_redraw = 0;
    }
}

std::string status_field(const KeyInputs& in) {
    const Options& o = in.options;
    const Geometry& g = in.geometry;

    std::string level;
    if (o.level_mode == 1) {
        level = format_number(o.db_min) + ".." + format_number(o.db_max) + "dB";
    } else {
        level = format_number(rounded_to(o.amp_max, 100)) + "%";
        if (o.level_mode == 2) level += "s";
        if (o.level_mode == 3) level += "+";
    }
    if (in.antenna_select == 1) level += "E";
    if (in.antenna_select == 2) level += "H";
    if (o.blanker_on == 1) level += "B";
    if (o.null_on == 1) level += format_number(o.null_dir) + character(0xF8) + "N";

    // Seconds per waterfall column; with the front end the hop is that of its output.
    double frames = static_cast<double>(g.fft_size) * o.average_count;
    float t = o.front_end_on == 1
                  ? static_cast<float>(frames * o.decimation / (static_cast<double>(in.hop_divisor) * o.sample_rate_single))
                  : static_cast<float>(frames / (static_cast<double>(o.overlap) * o.sample_rate_single));
    std::string time;
    if (t >= 0.099f) time = format_number(rounded_to(t, 100)) + "s/p";
    else time = format_number(whole_ms(t)) + "ms/p";
    static const char* const kTags[4] = {"av", "pk", "wa", "qa"};
    time += format_number(o.average_count);
    if (o.average_mode >= 0 && o.average_mode <= 3) time += kTags[o.average_mode];

    return fit_width(time, 14) + fit_width(level, 16);
}

std::string tx_field(const KeyInputs& in) {
    const Options& o = in.options;
    // One dot lasts dot_blocks analysis blocks, one hop each.
    float d = static_cast<float>(static_cast<double>(o.dot_blocks) * in.geometry.fft_size /
                                 (static_cast<double>(o.overlap) * o.sample_rate_single));
    std::string dot;
    if (d > 0.99f) dot = format_number(rounded_to(d, 10)) + "s/dot";
    else dot = format_number(whole_ms(d)) + "ms/dot";
    float rf = in.actual_tone + o.base_freq;
    return fit_width("  TX:" + format_number(rf) + "Hz" + dot, kFieldWidth);
}
