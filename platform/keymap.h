// SPDX-License-Identifier: GPL-3.0-or-later
// The keyboard as the station reads it: window key presses and typed text
// become key texts of one CP437 byte, or byte 0 + the PC BIOS scan code of an
// extended key. No SDL here, so that the table is tested on its own.
#pragma once

#include <string>
#include <vector>

// The keys that do not arrive as typed text.
enum class KeyName {
    other,
    enter, escape, backspace, tab,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
    up, down, left, right, home, end, page_up, page_down, insert, del,
};

struct KeyModifiers {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;  // the left Alt key; AltGr only selects characters
};

// Key text of a key press: "" for keys that come as typed text or have no code.
// Modifier precedence as on the PC: Alt, then Ctrl, then Shift.
std::string key_press_text(KeyName key, KeyModifiers mods);

// Key texts of typed text (UTF-8), one per character, in CP437; characters the
// code page lacks are dropped. Typed text with Ctrl or Alt held gives none (the
// station has no use for control combinations, and a letter must not act as a
// command because a modifier was held).
std::vector<std::string> text_input_keys(const std::string& utf8, KeyModifiers mods);
