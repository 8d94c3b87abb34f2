// SPDX-License-Identifier: GPL-3.0-or-later
// Waterfall images on a timer (--grab): the waterfall part of the screen as
// PNG, with a caption strip around it that a reader far from the station needs
// to read the picture: station, UTC date and time span, frequency labels at the
// grid ticks, the level scale and the compass key. Files are named from a
// strftime pattern in UTC, written whole under a temporary name, and only the
// newest few are kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/frame_buffer.h"

struct GrabSettings {
    std::string pattern;  // strftime pattern in UTC of the file names; "" = no grabs
    double every_s = 60;  // [s] between grabs, of the columns' time
    int keep = 0;         // files of the pattern kept in its directory, the newest; 0 = all
};

// A frequency label beside the waterfall.
struct GrabLabel {
    int y = 0;         // [px] row of the waterfall part
    std::string text;  // e.g. "137000"
};

// What one image shows; gathered by the wiring from the screen and the analysis.
struct GrabPicture {
    int width = 0, height = 0;      // [px] of the waterfall part
    std::vector<uint8_t> rgb;       // [height][width][3] the screen's pixels, red first
    std::vector<GrabLabel> labels;  // frequency labels at grid ticks
    std::string station;
    int64_t first_ms = 0, last_ms = 0;  // [ms since 1970 UTC] oldest and newest column shown
    // The level key: colours of an undirected signal from low_db to high_db.
    float low_db = 0, high_db = 0;
    std::vector<Rgb> level_colours;
};

struct GrabWriter {
    GrabSettings settings;
    int64_t next_ms = -1;  // [ms since 1970 UTC] column time of the next grab; -1 = at the first column
};

// The labels of band rows 1..rows-1 (row 0, which the grid never ticks, at the bottom, y_bottom its pixel
// row, upwards one pixel a row) of frequency f0_hz + r x bin_hz, at the rows
// whose bin holds a multiple of step_hz; label_step_hz picks a step of at
// least min_px rows among those the grid ticks mark.
double label_step_hz(double bin_hz, int min_px);
std::vector<GrabLabel> frequency_labels(double f0_hz, double bin_hz, int rows, int y_bottom, double step_hz);

// Loads the PNG writer (a module of its own, loaded at the first image otherwise);
// false with the reason when it cannot be.
bool load_grab_writer(std::string& why);
// The image as PNG bytes: the waterfall part at its pixels, the caption outside
// it; "" when the PNG writer cannot be loaded.
std::string grab_png(const GrabPicture& picture);

// The file name of a grab at time_ms, the pattern in UTC; "" when the pattern
// gives an empty name.
std::string grab_file_name(const std::string& pattern, int64_t time_ms);

// Whether a grab is due for a column of time_ms; moves the timer on when it is.
bool grab_due(GrabWriter& w, int64_t time_ms);

// Writes png as path (whole or not at all), then deletes the oldest files of
// the pattern beyond settings.keep in that directory. False with the reason.
bool write_grab(const GrabWriter& w, const std::string& path, const std::string& png, std::string& why);

// Whether a file name (without directory) could be a name of the pattern's last component.
bool matches_grab_pattern(const std::string& pattern, const std::string& name);
