// SPDX-License-Identifier: GPL-3.0-or-later
// The screen as an uncompressed 24-bit BMP ("f"), and its replay (LOADBMP=).
#pragma once

#include <cstdint>
#include <string>

#include "base/geometry.h"
#include "base/options.h"
#include "platform/platform.h"

struct Screen;

// BMP layout: 14-byte file header + 40-byte information header, little-endian.
inline constexpr int kBmpHeaderBytes = 54;

// Writes the whole screen as the file name, bottom row first, each pixel blue,
// green, red. One waiting key is dropped per row. The file appears complete or
// not at all; "" or the header's line naming a file that cannot be written (the
// run goes on).
std::string save_snapshot(Screen& screen, int16_t screen_height, const std::string& name);
// Draws the file named by replay_file into the lowest startup_bins screen rows.
// A missing or empty file leaves the start-up screen untouched (""); for a file
// that is not a usable 24-bit bitmap the header's line naming it.
std::string load_snapshot(Screen& screen, const Options& options, const Geometry& geometry);
// snapshot_prefix + hhmmss + ".bmp" for the current time of day.
std::string snapshot_name(const Options& options, Platform& platform);
// hhmmss of clock_text for the current time of day (the file-name stamp).
std::string file_time_stamp(Platform& platform);
