// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's keyboard: command keys, Morse text entry, and the status and
// TX fields of the header.
#pragma once

#include <cstdint>
#include <string>

struct Station;

struct KeyCommands {
    int16_t text_entry = 0;    // 1 while a beacon text is typed
    int16_t entry_column = 0;  // text column (8 pixels) of the next echo on the second header row
    int16_t tx_redraw = 0;     // TX field to be rebuilt at the end of handle_key
};
// The status field's own redraw flag is st.run.redraw_request (start-up sets it too).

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

// What a key asks of other subsystems: the wiring carries it out.
enum class KeyRequest {
    none,
    save_snapshot,    // "f"
    export_spectrum,  // F12
    export_log,       // Shift-F12
};

// Acts on st.run.last_key (may turn "q" into Escape, or Escape into "" in text
// entry) and returns what else the key asks for.
KeyRequest key_command(Station& st);
// The 30-character fields, as drawn at left = screen_width - 240, top = 0.
std::string status_field(const Station& st);
std::string tx_field(const Station& st);
// One line at the start of the first header row (messages of saves and exports),
// cut so that it ends before the status field, over blanks to that field: no
// older text shows through. It stays until the next message or until the
// operator moves the cursor (release_header_message).
void header_message(Station& st, const std::string& text);
// Ends a held message: its room blanked and the title drawn again.
void release_header_message(Station& st);
