// SPDX-License-Identifier: GPL-3.0-or-later
// Per-bin corrections of the two channel spectra: phase model, receiver
// calibration file, antenna resonance model and front-end droop.
//
// The bearing is the phase of H against E, so everything that turns one channel
// against the other (receiver, antennas, the zoom filters) is undone here, once at
// start-up, and the analysis only multiplies.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class Platform;
struct DecimatingFrontEnd;
struct Geometry;
struct Options;

struct BinCorrection {
    std::vector<float> e_gain;     // [analysis_bins] real factor of the E spectrum
    std::vector<float> h_gain_re;  // [analysis_bins] complex factor of the H spectrum
    std::vector<float> h_gain_im;  // [analysis_bins]
};

// One data line of the calibration file.
struct CalLine {
    float freq = 0;  // [Hz] audio frequency (displayed minus base_freq)
    float e_level = 0;  // dB (RXCALDB=1) or linear amplitude (RXCALDB=0)
    float e_phase = 0;  // [deg]
    float h_level = 0;
    float h_phase = 0;  // [deg]
};

inline constexpr float kCalFloorDb = -20;  // [dB] the lowest level a calibration entry may express

// The calibration file being read, line by line from the start, only forwards.
struct CalFile {
    std::string text;
    size_t pos = 0;  // start of the next line
};

// The numbers of one calibration line: 0 for a comment or an empty line,
// otherwise how many (up to five) were read into line, the others set to 0;
// kCalBeyondRange when a number does not fit a single, kCalNotANumber when a
// field does not begin with a number (a line of words, a spreadsheet's column
// header). Blanks and tabs both separate numbers.
inline constexpr int kCalBeyondRange = -1;
inline constexpr int kCalNotANumber = -2;
int parse_cal_line(const std::string& text, CalLine& line);
// Reads lines until a data line (4 or 5 numbers, returned with its values in
// line) or the end of the file (fewer than 4 returned).
int read_cal_line(CalFile& file, CalLine& line);
// The lines of a calibration file that cannot be used, one message each naming
// its line number; data_lines gets the number of usable ones.
std::vector<std::string> cal_file_problems(const std::string& text, int& data_lines);

// The models describe the receiving chain as the corrections undo it: a chain
// whose H channel leads E by phase (h = cos(w t + a + phase) for e = cos(w t)),
// with H received at 1/a_h and E at 1/a_e of the true amplitude, reads the
// bearing of the turn a alone: 90 deg + rotation x a.
//
// The fixed model of H against E at audio frequency f [Hz]: the phase [rad].
float phase_model(const Options& options, float pi, float f);
// The antenna resonance model at audio frequency f [Hz]: applied to the channel
// amplitude factors and the phase [rad] in place; does nothing when
// antenna_model_on is 0.
void antenna_model(const Options& options, float f, float& a_e, float& a_h, float& phase);

// Builds BinCorrection once at start-up (live operation). A calibration file that
// cannot be opened is reported on the console and rxcal_on is cleared.
void build_corrections(BinCorrection& corr, Options& o, const Geometry& g, const DecimatingFrontEnd& fe,
                       Platform& platform);

// The path the calibration file is opened at ("\" read as "/").
std::string rxcal_file_path(const Options& o);
