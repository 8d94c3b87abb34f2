// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/keymap.h"

#include "platform/console_font.h"

namespace {

// Turns key presses and typed text into the byte strings the station reads. Named keys go through
// key_press_text, which answers a few directly and looks the rest up in kExtended; typed
// characters go through text_input_keys. Extended codes are built from a character list because
// their leading zero byte would end an ordinary C string.
std::string extended(int scan_code) { return std::string{'\0', static_cast<char>(scan_code)}; }

struct ScanCodes {
    KeyName key;
    int plain, shift, ctrl, alt;
};

// PC BIOS scan codes of the extended keys (0 = the BIOS gives that key no code).
constexpr ScanCodes kExtended[] = {
    {KeyName::f1, 59, 84, 94, 104},     {KeyName::f2, 60, 85, 95, 105},
    {KeyName::f3, 61, 86, 96, 106},     {KeyName::f4, 62, 87, 97, 107},
    {KeyName::f5, 63, 88, 98, 108},     {KeyName::f6, 64, 89, 99, 109},
    {KeyName::f7, 65, 90, 100, 110},    {KeyName::f8, 66, 91, 101, 111},
    {KeyName::f9, 67, 92, 102, 112},    {KeyName::f10, 68, 93, 103, 113},
    {KeyName::f11, 133, 135, 137, 139}, {KeyName::f12, 134, 136, 138, 140},
    {KeyName::home, 71, 71, 119, 151},  {KeyName::up, 72, 72, 141, 152},
    {KeyName::page_up, 73, 73, 132, 153}, {KeyName::left, 75, 75, 115, 155},
    {KeyName::right, 77, 77, 116, 157}, {KeyName::end, 79, 79, 117, 159},
    {KeyName::down, 80, 80, 145, 160},  {KeyName::page_down, 81, 81, 118, 161},
    {KeyName::insert, 82, 82, 146, 162}, {KeyName::del, 83, 83, 147, 163},
};

}  // namespace

std::string key_press_text(KeyName key, KeyModifiers mods) {
    switch (key) {
        case KeyName::enter: return "\r";
        case KeyName::escape: return "\x1b";
        case KeyName::backspace: return "\b";
        case KeyName::tab: return mods.shift ? extended(15) : "\t";
        default: break;
    }
    for (const ScanCodes& s : kExtended) {
        if (s.key != key) continue;
        // One modifier picks the column, they never combine: F1 with Alt and Shift gives 104, the
        // Alt code.
        int code = mods.alt ? s.alt : mods.ctrl ? s.ctrl : mods.shift ? s.shift : s.plain;
        return code ? extended(code) : "";
    }
    return "";
}

std::vector<std::string> text_input_keys(const std::string& utf8, KeyModifiers mods) {
    std::vector<std::string> keys;
    if (mods.ctrl || mods.alt) return keys;
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    size_t at = 0;
    while (at < utf8.size()) {
        char32_t u = 0;
        // A refused sequence yields no key; the loop ends only because next_utf8 moves at forward,
        // even on a refusal.
        if (!next_utf8(bytes, utf8.size(), at, u)) continue;
        int code = unicode_to_cp437(u);
        // A negative code means that CP437 lacks the character. The count form makes a string of
        // exactly one byte, even for code 0.
        if (code >= 0) keys.emplace_back(1, static_cast<char>(code));
    }
    return keys;
}
