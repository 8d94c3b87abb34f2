// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "platform/keymap.h"

namespace {

// Fixes which key texts the program receives for keyboard events, along two separate paths:
// key_press_text takes a named key with its modifiers, text_input_keys takes UTF-8 text and splits
// it into keys. Special keys are expected in the PC form of two characters, a NUL and then a scan
// code, which ext builds from a character list so that the NUL does not end the string. An event
// that stands for no key gives an empty text on the first path and an empty list on the second.
std::string ext(int scan_code) { return std::string{'\0', static_cast<char>(scan_code)}; }

struct PressCase {
    KeyName key;
    KeyModifiers mods;
    std::string text;
};

const KeyModifiers kNone{};
// The fields are filled by position: shift, ctrl, alt.
const KeyModifiers kShift{true, false, false};
const KeyModifiers kCtrl{false, true, false};
const KeyModifiers kAlt{false, false, true};

TEST(Keymap, KeyPressesGiveTheirPcKeyTexts) {
    // Shift gives Tab a code of its own but leaves Enter and the Up arrow as they are. F11 and F12
    // do not continue the run of F1 to F10: plain F10 is 68, plain F11 is 133.
    const PressCase cases[] = {
        {KeyName::enter, kNone, "\r"},       {KeyName::escape, kNone, "\x1b"},
        {KeyName::backspace, kNone, "\b"},   {KeyName::tab, kNone, "\t"},
        {KeyName::tab, kShift, ext(15)},     {KeyName::enter, kShift, "\r"},
        {KeyName::f1, kNone, ext(59)},       {KeyName::f10, kNone, ext(68)},
        {KeyName::f11, kNone, ext(133)},     {KeyName::f12, kNone, ext(134)},
        {KeyName::f1, kShift, ext(84)},      {KeyName::f10, kShift, ext(93)},
        {KeyName::f11, kShift, ext(135)},    {KeyName::f12, kShift, ext(136)},
        {KeyName::f1, kCtrl, ext(94)},       {KeyName::f12, kCtrl, ext(138)},
        {KeyName::f1, kAlt, ext(104)},       {KeyName::f12, kAlt, ext(140)},
        {KeyName::up, kNone, ext(72)},       {KeyName::down, kNone, ext(80)},
        {KeyName::left, kNone, ext(75)},     {KeyName::right, kNone, ext(77)},
        {KeyName::home, kNone, ext(71)},     {KeyName::end, kNone, ext(79)},
        {KeyName::page_up, kNone, ext(73)},  {KeyName::page_down, kNone, ext(81)},
        {KeyName::insert, kNone, ext(82)},   {KeyName::del, kNone, ext(83)},
        {KeyName::up, kShift, ext(72)},      {KeyName::left, kCtrl, ext(115)},
        {KeyName::other, kNone, ""},
    };
    for (const PressCase& c : cases) {
        const std::string got = key_press_text(c.key, c.mods);
        // Comparing whole strings covers the length and the leading NUL too, which a C string
        // comparison would stop at.
        EXPECT_EQ(got, c.text) << static_cast<int>(c.key) << " shift " << c.mods.shift << " ctrl " << c.mods.ctrl
                               << " alt " << c.mods.alt;
    }
}

TEST(Keymap, FunctionKeysRunThroughTheScanCodeRanges) {
    const KeyName f[] = {KeyName::f1, KeyName::f2, KeyName::f3, KeyName::f4, KeyName::f5,
                         KeyName::f6, KeyName::f7, KeyName::f8, KeyName::f9, KeyName::f10};
    for (int i = 0; i < 10; ++i) {
        // F10 closes the range at 59 + 9 = 68, and with Shift at 84 + 9 = 93.
        EXPECT_EQ(key_press_text(f[i], kNone), ext(59 + i)) << "F" << i + 1;
        EXPECT_EQ(key_press_text(f[i], kShift), ext(84 + i)) << "Shift-F" << i + 1;
    }
}

struct TextCase {
    std::string utf8;
    KeyModifiers mods;
    std::vector<std::string> keys;
};

TEST(Keymap, TypedTextBecomesOneCp437KeyPerCharacter) {
    // The literal with the broken byte is written in two pieces because b is a hex digit: in one
    // piece the escape would swallow it.
    const TextCase cases[] = {
        {"q", kNone, {"q"}},
        {"Q", kShift, {"Q"}},
        {" ", kNone, {" "}},
        {"\xc3\xa4", kNone, {"\x84"}},                        // ä
        {"\xc3\xb6", kNone, {"\x94"}},                        // ö
        {"\xc3\xbc", kNone, {"\x81"}},                        // ü
        {"\xc3\x84", kShift, {"\x8e"}},                       // Ä
        {"\xc3\x9f", kNone, {"\xe1"}},                        // ß
        {"\xc2\xb0", kNone, {"\xf8"}},                        // °
        {"\xc3\xa9", kNone, {"\x82"}},                        // é
        {"\xc3\xb1", kNone, {"\xa4"}},                        // ñ
        {"ab", kNone, {"a", "b"}},                            // two characters in one event
        {"\xe2\x82\xac", kNone, {}},                          // € is not in the code page
        {"\xf0\x9f\x98\x80", kNone, {}},                      // nor are emoji
        {"a\xff" "b", kNone, {"a", "b"}},                     // a broken byte is dropped
        {"\xc3", kNone, {}},                                  // a cut character too
        {"q", kCtrl, {}},                                     // no command through Ctrl-q
        {"q", kAlt, {}},
    };
    for (const TextCase& c : cases) EXPECT_EQ(text_input_keys(c.utf8, c.mods), c.keys) << c.utf8;
}

}  // namespace
