// SPDX-License-Identifier: GPL-3.0-or-later
// The platform's console font (PSF1 or PSF2, gzip or plain).
#include "fuzz/fuzz_target.h"
#include "platform/console_font.h"

MORAVINE_FUZZ_TARGET(font) {
    const std::string path = fuzz_file("font.psf", data, size);
    uint8_t glyphs[256][8];
    std::string why;
    (void)load_console_font(path, glyphs, why);
}
