// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/console_font.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

namespace {

// Code page 437 with the PC's graphic characters for the control codes.
constexpr char16_t kCp437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Limits the unpacked data, and also the glyph count that a PSF2 header may claim.
constexpr size_t kLargestFont = 4 << 20;  // [bytes] far above any console font

bool read_whole(const std::string& path, std::vector<uint8_t>& data, std::string& why) {
    // gzopen can fail without setting errno, for instance when zlib runs out of memory. Clearing
    // it first keeps an older error from being given as the reason.
    errno = 0;
    gzFile file = gzopen(path.c_str(), "rb");  // reads plain files as they are
    if (!file) {
        why = "cannot open " + path + (errno ? std::string(": ") + std::strerror(errno) : std::string());
        return false;
    }
    uint8_t chunk[16384];
    int n = 0;
    while ((n = gzread(file, chunk, sizeof chunk)) > 0) {
        data.insert(data.end(), chunk, chunk + n);
        // Checked after each chunk of unpacked data, so a small compressed file that unpacks to a
        // huge one is given up at most one chunk past the limit.
        if (data.size() > kLargestFont) {
            gzclose(file);
            why = path + " is too large for a console font";
            return false;
        }
    }
    if (n < 0) {
        int code = 0;
        // The text from gzerror belongs to the open file, so it is copied into why before gzclose.
        why = "cannot read " + path + ": " + gzerror(file, &code);
        gzclose(file);
        return false;
    }
    gzclose(file);
    return true;
}

// Reads a little-endian number; the caller makes sure that at + 3 is inside d. The top byte is
// widened to unsigned first, because shifting it by 24 as an int could reach the sign bit. Bytes
// 20 00 00 00 give 32.
uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
    return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}

// One decoded font: glyph bitmaps and, per code point, the first glyph that
// the Unicode table gives for it.
struct Font {
    uint32_t count = 0, height = 0, width = 0, bytes_per_glyph = 0;
    // Offset in the file's data of glyph 0; glyph g starts g * bytes_per_glyph further on.
    size_t glyph_start = 0;
    bool has_table = false;
    std::map<char32_t, uint32_t> glyph_of;
};

// emplace leaves an existing entry alone, which is how the first glyph wins when several claim one
// character.
void add_mapping(Font& font, char32_t code_point, uint32_t glyph) { font.glyph_of.emplace(code_point, glyph); }

// PSF1 table: per glyph 16-bit code points, 0xFFFE starts the sequences
// (combinations, not single characters), 0xFFFF ends the glyph's entry.
void read_psf1_table(const std::vector<uint8_t>& d, size_t at, Font& font) {
    // Both loops need two bytes left. A table that ends early is no error: the glyphs it does not
    // reach stay unmapped.
    for (uint32_t glyph = 0; glyph < font.count && at + 1 < d.size(); ++glyph) {
        bool in_sequences = false;
        while (at + 1 < d.size()) {
            uint16_t u = static_cast<uint16_t>(d[at] | (d[at + 1] << 8));
            at += 2;
            if (u == 0xFFFF) break;
            // The flag holds until 0xFFFF, so the parts of a sequence are read past but not
            // mapped. The entry 0041 FFFE 0061 0301 FFFF maps just U+0041 to this glyph.
            if (u == 0xFFFE) in_sequences = true;
            else if (!in_sequences) add_mapping(font, u, glyph);
        }
    }
}

// PSF2 table: per glyph UTF-8 characters, 0xFE starts the sequences, 0xFF ends
// the glyph's entry.
void read_psf2_table(const std::vector<uint8_t>& d, size_t at, Font& font) {
    for (uint32_t glyph = 0; glyph < font.count && at < d.size(); ++glyph) {
        bool in_sequences = false;
        while (at < d.size()) {
            const uint8_t lead = d[at];
            // The two markers are tested before decoding. Neither 0xFE nor 0xFF occurs in UTF-8,
            // so they cannot be mistaken for part of a character.
            if (lead == 0xFF) {
                ++at;
                break;
            }
            if (lead == 0xFE) {
                in_sequences = true;
                ++at;
                continue;
            }
            char32_t u = 0;
            // next_utf8 moves at on by at least one byte even when it fails, so malformed bytes
            // are skipped and the loop still ends.
            bool ok = next_utf8(d.data(), d.size(), at, u);
            if (ok && !in_sequences) add_mapping(font, u, glyph);
        }
    }
}

// Tells the two formats apart by their first bytes and brings both to the same Font fields, so
// that the checks after the branches serve both. The reason in why is a phrase without a subject;
// load_console_font puts the path before it.
bool parse_font(const std::vector<uint8_t>& d, Font& font, std::string& why) {
    size_t table_at = 0;
    if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
        const uint8_t mode = d[2];
        font.count = (mode & 0x01) ? 512 : 256;
        font.height = d[3];
        font.width = 8;
        // A PSF1 glyph is 8 pixels wide, so each row is one byte and the height is also the
        // glyph's size.
        font.bytes_per_glyph = font.height;
        font.glyph_start = 4;
        font.has_table = (mode & 0x06) != 0;
    } else if (d.size() >= 32 && d[0] == 0x72 && d[1] == 0xB5 && d[2] == 0x4A && d[3] == 0x86) {
        const uint32_t header = le32(d, 8);
        font.has_table = (le32(d, 12) & 0x01) != 0;
        font.count = le32(d, 16);
        font.bytes_per_glyph = le32(d, 20);
        font.height = le32(d, 24);
        font.width = le32(d, 28);
        font.glyph_start = header;
        // Rows are padded to whole bytes: a width of 8 takes 1 byte, 9 takes 2. The product is
        // formed in 64 bits so that a huge height cannot wrap round and match bytes_per_glyph by
        // chance.
        if (header < 32 || font.count > kLargestFont || font.width == 0 ||
            static_cast<uint64_t>(font.height) * ((font.width + 7) / 8) != font.bytes_per_glyph) {
            why = "has a damaged PSF2 header";
            return false;
        }
    } else {
        why = "is not a PSF console font";
        return false;
    }
    // Past this point bytes_per_glyph is 8 in both formats, which the copying of eight rows in
    // load_console_font relies on.
    if (font.width != 8 || font.height != 8) {
        why = "is " + std::to_string(font.width) + " x " + std::to_string(font.height) + " pixels, not 8 x 8";
        return false;
    }
    // Proves that all glyphs lie inside the data, so later reads need only check glyph against
    // count. A PSF1 font of 256 glyphs needs 4 + 256 * 8 = 2052 bytes.
    const uint64_t end = font.glyph_start + static_cast<uint64_t>(font.count) * font.bytes_per_glyph;
    if (end > d.size()) {
        why = "is cut short";
        return false;
    }
    // The Unicode table follows directly after the last glyph.
    table_at = static_cast<size_t>(end);
    if (font.has_table) {
        if (d[0] == 0x36) read_psf1_table(d, table_at, font);
        else read_psf2_table(d, table_at, font);
    }
    return true;
}

}  // namespace

bool load_console_font(const std::string& path, uint8_t glyphs[256][8], std::string& why) {
    // Cleared before anything can fail, so that the caller has blank glyphs, not leftovers, after
    // an error and for characters the font lacks.
    for (int c = 0; c < 256; ++c)
        for (int y = 0; y < 8; ++y) glyphs[c][y] = 0;
    std::vector<uint8_t> data;
    if (!read_whole(path, data, why)) return false;
    Font font;
    std::string fault;
    if (!parse_font(data, font, fault)) {
        why = path + " " + fault;
        return false;
    }
    for (int code = 0; code < 256; ++code) {
        // Without a table the glyphs are taken to be in code page order. With one, the character
        // decides: code 0x82 is U+00E9 and takes whichever glyph the table names for it.
        uint32_t glyph = static_cast<uint32_t>(code);
        if (font.has_table) {
            auto found = font.glyph_of.find(cp437_to_unicode(code));
            if (found == font.glyph_of.end()) continue;  // the font lacks this character
            glyph = found->second;
        }
        // A font with fewer than 256 glyphs leaves the remaining codes blank.
        if (glyph >= font.count) continue;
        const uint8_t* rows = data.data() + font.glyph_start + static_cast<size_t>(glyph) * font.bytes_per_glyph;
        for (int y = 0; y < 8; ++y) glyphs[code][y] = rows[y];
    }
    return true;
}

// 0 is the answer for a code out of range and also the table's entry for code 0.
char32_t cp437_to_unicode(int code) { return (code >= 0 && code < 256) ? kCp437[code] : 0; }

int unicode_to_cp437(char32_t code_point) {
    if (code_point >= 0x20 && code_point < 0x7F) return static_cast<int>(code_point);
    // The search starts at 0x80, so the graphics in the control code places and at 0x7F are not
    // found: U+00E9 gives 0x82, but U+263A gives -1.
    for (int code = 0x80; code < 256; ++code)
        if (kCp437[code] == code_point) return code;
    return -1;
}

// The caller must make sure that at < size, as the lead byte is read unchecked. code_point is
// written only on success.
bool next_utf8(const uint8_t* data, size_t size, size_t& at, char32_t& code_point) {
    const uint8_t lead = data[at++];
    const int extra = lead < 0x80            ? 0
                      : (lead & 0xE0) == 0xC0 ? 1
                      : (lead & 0xF0) == 0xE0 ? 2
                      : (lead & 0xF8) == 0xF0 ? 3
                                              : -1;
    // A stray continuation byte or an impossible lead byte is used up alone, and the next call
    // starts at the byte after it.
    if (extra < 0) return false;
    char32_t u = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
    for (int i = 0; i < extra; ++i) {
        // The byte that breaks the character is not used up, so the next call can read it as a
        // lead byte.
        if (at >= size || (data[at] & 0xC0) != 0x80) return false;
        // Each continuation byte adds six bits: C3 A9 starts as 3, then (3 << 6) | 0x29 gives
        // U+00E9.
        u = (u << 6) | (data[at++] & 0x3F);
    }
    code_point = u;
    return true;
}
