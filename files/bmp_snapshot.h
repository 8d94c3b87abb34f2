// SPDX-License-Identifier: GPL-3.0-or-later
// The screen as an uncompressed 24-bit BMP ("f"), and its replay (LOADBMP=).
#pragma once

#include <cstdint>
#include <string>

struct Station;

// BMP layout: 14-byte file header + 40-byte information header, little-endian.
inline constexpr int kBmpHeaderBytes = 54;

// Writes the whole screen, bottom row first, each pixel blue, green, red. One
// waiting key is dropped per row. The file appears complete or not at all; a
// file that cannot be written is named in the header and the run goes on.
void save_snapshot(Station& st);
// Draws the file named by replay_file into the lowest startup_bins screen rows.
// A missing or empty file leaves the start-up screen untouched; a file that is
// not a usable 24-bit bitmap is named in the header instead.
void load_snapshot(Station& st);
// snapshot_prefix + hhmmss + ".bmp" for the current time of day.
std::string snapshot_name(Station& st);
// hhmmss of clock_text for the current time of day (the file-name stamp).
std::string file_time_stamp(Station& st);
