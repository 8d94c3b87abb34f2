#include "platform/console_font.h"

bool load_console_font(const std::string& path, uint8_t glyphs[256][8], std::string& why) {
    for (int c = 0; c < 256; ++c)
        for (int y = 0; y < 8; ++y) glyphs[c][y] = 0;
    why = "cannot read the console font " + path + " (Debian package console-setup-linux)";
    return false;
}

char32_t cp437_to_unicode(int code) { return static_cast<char32_t>(code); }
