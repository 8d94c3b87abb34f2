// The platform font: an 8 x 8 PSF console font (PSF1 or PSF2, gzip or plain),
// read through its Unicode table into code page 437 order.
#pragma once

#include <cstdint>
#include <string>

// Debian's console-setup-linux font the station uses.
inline constexpr const char* kConsoleFontPath = "/usr/share/consolefonts/Uni2-VGA8.psf.gz";

// Fills glyphs[code][row] for codes 0..255 (codes without a glyph stay blank).
bool load_console_font(const std::string& path, uint8_t glyphs[256][8], std::string& why);

// The Unicode code point of each CP437 code.
char32_t cp437_to_unicode(int code);
