// SPDX-License-Identifier: GPL-3.0-or-later
// The platform font: an 8 x 8 PSF console font (PSF1 or PSF2, gzip or plain),
// read through its Unicode table into code page 437 order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Debian's console-setup-linux font the station uses.
inline constexpr const char* kConsoleFontPath = "/usr/share/consolefonts/Uni2-VGA8.psf.gz";

// Fills glyphs[code][row] for codes 0..255, rows top to bottom, bit 7 = leftmost
// pixel; a code whose character the font lacks stays blank. A font without a
// Unicode table is taken to be in code page 437 order already. False, with the
// reason, when the file cannot be read, is no PSF font or is not 8 x 8.
bool load_console_font(const std::string& path, uint8_t glyphs[256][8], std::string& why);

// The Unicode code point of each CP437 code (0x01..0x1F and 0x7F as the PC's
// graphic characters, 0x00 as U+0000).
char32_t cp437_to_unicode(int code);

// The CP437 code of a Unicode code point, -1 when the code page lacks it. Only
// the printable codes 0x20..0x7E and 0x80..0xFF are given.
int unicode_to_cp437(char32_t code_point);

// Decodes the UTF-8 character at data[at] and moves at past it; false (at moved
// past the bad byte) for a malformed one.
bool next_utf8(const uint8_t* data, size_t size, size_t& at, char32_t& code_point);
