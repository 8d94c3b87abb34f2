// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's keyboard: command keys, Morse text entry, and the status and
// TX fields of the header.
#pragma once

#include <cstdint>
#include <string>

struct ReadoutPanel;
struct Screen;
struct Geometry;
struct Options;

struct KeyCommands {
    int16_t text_entry = 0;    // 1 while a beacon text is typed
    int16_t entry_column = 0;  // text column (8 pixels) of the next echo on the second header row
    int16_t tx_redraw = 0;     // TX field to be rebuilt at the end of handle_key
};
// The status field's own redraw flag is KeyInputs::redraw_request (start-up sets it too).

// Escape ends every loop ("q" becomes it).
inline constexpr char kEscape = 27;
inline bool is_escape(const std::string& key) { return key.size() == 1 && key[0] == kEscape; }

// Key texts of the extended keys (byte 0 + scan code).
inline const std::string kKeyF12("\0\x86", 2);
inline const std::string kKeyShiftF12("\0\x88", 2);

// Narrowest dB window the level keys leave: a step below it is refused, so the
// level-mode-1 scale never divides by a zero width.
inline constexpr float kMinDbWindow = 5;  // [dB]
// Smallest full-scale amplitude the level keys leave: the top of the scale 160 dB
// below a full-scale sine, far under the quietest bin of 16-bit samples, while
// amp_scale (100 / amp_max) and the columns' dB scale stay finite.
inline constexpr float kMinAmpMax = 1e-6f;  // [%]

// What the key commands read and change, bound by the wiring to its records.
struct KeyInputs {
    std::string& key;               // the key of the pass (may turn "q" into Escape, Escape into "" in text entry)
    Options& options;
    Geometry& geometry;
    KeyCommands& keys;
    int16_t& freeze;                // analysis suspended (s)
    int16_t& redraw_request;        // status field to be rebuilt
    int16_t& antenna_select;        // 0 both, 1 E only, 2 H only (e)
    std::string& beacon_text;       // the keyer's characters waiting to be sent (text entry appends)
    const std::string& morse_table; // the keyer's code table: the characters it can send
    const float& actual_tone;       // [Hz] the keyer's programmed tone (TX field)
    const int16_t& hop_divisor;     // the front end's overlap (status field)
    Screen& screen;                 // where the fields and the typed text are drawn
    const ReadoutPanel& cursor;     // the read-out's cursor: its bearing and frequency, the mouse buttons
};

// What a key asks of other subsystems: the wiring carries it out, then draws
// the fields when asked (after the tone is programmed: the TX field shows it).
struct KeyRequests {
    bool save_snapshot = false;    // "f"
    bool export_spectrum = false;  // F12
    bool export_log = false;       // Shift-F12
    bool marks = false;            // "c": the cursor marks drawn or lifted as the read-out is now on or off
    bool steer_null = false;       // "N": the null vector for the new null direction
    bool cut_beacon = false;       // Escape in text entry: the text and the character being sent dropped
    bool program_tone = false;     // the tone moved to the cursor's frequency
    bool draw_fields = false;      // the status and TX fields, where flagged for a redraw
};

// Acts on the key and returns what else it asks for.
KeyRequests key_command(KeyInputs& in);
// The status and TX fields drawn again where flagged (key_command's draw_fields).
void draw_key_fields(KeyInputs& in);
// The 30-character fields, as drawn at left = screen_width - 240, top = 0.
std::string status_field(const KeyInputs& in);
std::string tx_field(const KeyInputs& in);
