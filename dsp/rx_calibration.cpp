// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/rx_calibration.h"

#include <cmath>
#include <limits>

#include "base/format.h"
#include "base/geometry.h"
#include "base/options.h"
#include "dsp/front_end.h"
#include "platform/platform.h"
#include "platform/files.h"

namespace {

using ext = long double;  // the extended precision of every statement

float to_single(ext v) { return static_cast<float>(v); }

// A calibration level in dB after sign and offset, never below the floor.
float level_db(const Options& o, float v) {
    float level;
    if (o.rxcal_db != 0)
        level = to_single(static_cast<ext>(v) * o.rxcal_db_sign - o.rxcal_db_offset);
    else if (v > 0)
        level = to_single(std::log(static_cast<ext>(v)) / std::log(10.0L) * 20 * o.rxcal_db_sign -
                          o.rxcal_db_offset);
    else
        level = kCalFloorDb;
    if (level < kCalFloorDb) level = kCalFloorDb;
    return level;
}

// Linear in frequency between the two lines that enclose f.
float interpolate(float prev, float next, const CalLine& p, const CalLine& n, float f) {
    return to_single((static_cast<ext>(next) - prev) * (static_cast<ext>(f) - p.freq) /
                         (static_cast<ext>(n.freq) - p.freq) +
                     prev);
}

std::string trim_blanks(const std::string& text) {
    size_t k = text.find_first_not_of(' ');
    return k == std::string::npos ? std::string() : text.substr(k);
}

// Whether a field starts as a number does: a sign, then a digit, a point and
// a digit, or a hexadecimal or octal &-number. The rest of the field may be
// anything, as the number reading stops at the first other character.
bool begins_with_number(const std::string& field) {
    size_t i = field.empty() || (field[0] != '+' && field[0] != '-') ? 0 : 1;
    auto digit = [&](size_t k) { return k < field.size() && field[k] >= '0' && field[k] <= '9'; };
    if (digit(i)) return true;
    if (i < field.size() && field[i] == '.') return digit(i + 1);
    if (i == 0 && !field.empty() && field[0] == '&') return field.size() > 1;
    return false;
}

}  // namespace

int parse_cal_line(const std::string& text, CalLine& line) {
    // Spreadsheets write tab-separated columns: a tab separates as a blank does.
    std::string rest = text;
    for (char& c : rest)
        if (c == '\t') c = ' ';
    rest = trim_blanks(rest);
    line = CalLine{};
    if (rest.empty() || rest[0] == ';') return 0;

    float* values[5] = {&line.freq, &line.e_level, &line.e_phase, &line.h_level, &line.h_phase};
    int count = 0;
    bool beyond = false;
    while (count < 5) {
        size_t blank = rest.find(' ');
        const std::string field = rest.substr(0, blank);
        if (!begins_with_number(field)) {
            line = CalLine{};
            return kCalNotANumber;
        }
        const double v = read_number(field);
        // An infinite level or phase would make the interpolated gains NaN.
        if (!(std::fabs(v) <= std::numeric_limits<float>::max())) beyond = true;
        else *values[count] = static_cast<float>(v);
        ++count;
        rest = blank == std::string::npos ? std::string() : trim_blanks(rest.substr(blank));
        if (rest.empty() || rest[0] == ';') break;
    }
    if (beyond) {
        line = CalLine{};
        return kCalBeyondRange;
    }
    return count;
}

namespace {

// The next line of the file without its end (LF or CR LF); false at the end.
bool next_text_line(CalFile& file, std::string& text) {
    if (file.pos >= file.text.size()) return false;
    size_t end = file.text.find('\n', file.pos);
    if (end == std::string::npos) end = file.text.size();
    text = file.text.substr(file.pos, end - file.pos);
    file.pos = end < file.text.size() ? end + 1 : end;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return true;
}

}  // namespace

int read_cal_line(CalFile& file, CalLine& line) {
    int count = 0;
    std::string text;
    while (next_text_line(file, text)) {
        count = parse_cal_line(text, line);
        if (count >= 4) return count;
    }
    return count < 0 ? 0 : count;
}

std::vector<std::string> cal_file_problems(const std::string& text, int& data_lines) {
    std::vector<std::string> problems;
    data_lines = 0;
    CalFile file{text};
    std::string line_text;
    CalLine line;
    for (long number = 1; next_text_line(file, line_text); ++number) {
        const int count = parse_cal_line(line_text, line);
        const std::string where = "line" + format_number(static_cast<int32_t>(number)) + ": ";
        if (count >= 4) ++data_lines;
        else if (count == kCalBeyondRange) problems.push_back(where + "a number beyond the range of single precision");
        else if (count == kCalNotANumber) problems.push_back(where + "a field that is not a number");
        else if (count > 0)
            problems.push_back(where + format_number(static_cast<int16_t>(count)).substr(1) +
                               (count == 1 ? " number" : " numbers") + ", a data line has 4 or 5");
    }
    return problems;
}

float phase_model(const Options& o, float pi, float f) {
    const float d = to_single(static_cast<ext>(f) / 1000);  // [kHz]
    return to_single((d * (d * static_cast<ext>(o.phase_quad) + o.phase_lin) + o.phase_const) * pi / 180);
}

void antenna_model(const Options& o, float f, float& a_e, float& a_h, float& phase) {
    if (o.antenna_model_on == 0) return;
    // A tuned antenna turns the phase and shapes the amplitude around its
    // resonance; both are undone. A negative resonance selects the inverse slope.
    const float radio = to_single(std::fabs(static_cast<ext>(f) + o.base_freq));  // [Hz]
    if (o.ant_freq_h != 0) {
        const float x = to_single((static_cast<ext>(radio) - std::fabs(o.ant_freq_h)) * 2 * o.ant_q_h /
                                  o.ant_freq_h);
        phase = to_single(phase - std::atan(static_cast<ext>(x)));
        const ext slope = std::sqrt(static_cast<ext>(x) * x + 1);
        a_h = o.ant_freq_h >= 0 ? to_single(a_h * slope) : to_single(a_h / slope);
    }
    if (o.ant_freq_e != 0) {
        const float x = to_single((static_cast<ext>(radio) - std::fabs(o.ant_freq_e)) * 2 * o.ant_q_e /
                                  o.ant_freq_e);
        phase = to_single(phase + std::atan(static_cast<ext>(x)));
        const ext slope = std::sqrt(static_cast<ext>(x) * x + 1);
        a_e = o.ant_freq_e >= 0 ? to_single(a_e * slope) : to_single(a_e / slope);
    }
}

std::string rxcal_file_path(const Options& o) { return posix_path(o.rxcal_path); }

void build_corrections(BinCorrection& corr, Options& o, const Geometry& g, const DecimatingFrontEnd& fe,
                       Platform& platform) {
    const size_t rows = static_cast<size_t>(g.analysis_bins);
    corr.e_gain.assign(rows, 0.0f);
    corr.h_gain_re.assign(rows, 0.0f);
    corr.h_gain_im.assign(rows, 0.0f);

    CalFile file;
    if (o.rxcal_on != 0 && !read_text_file(rxcal_file_path(o), file.text)) {
        platform.console_line("RX calibration data file not found");
        o.rxcal_on = 0;
    }
    if (o.rxcal_on != 0) {
        // Lines that cannot be used are named; a file with none that can is left
        // out as if it were absent, rather than applied as all zeros.
        const std::string name = "RX calibration data file " + rxcal_file_path(o);
        int data_lines = 0;
        for (const std::string& problem : cal_file_problems(file.text, data_lines))
            platform.console_line(name + " " + problem);
        if (data_lines == 0) {
            platform.console_line(name + ": no usable data line, not applied");
            o.rxcal_on = 0;
        }
    }

    const ext n = g.fft_size;
    const ext pi = g.pi;
    const ext half_root = std::sqrt(0.5L);
    CalLine prev, next, parsed;
    next.freq = -1e18f;

    for (int32_t b = g.analysis_low; b <= g.analysis_high; ++b) {
        const size_t r = static_cast<size_t>(b - g.analysis_low);

        // 1. The audio frequency the bin sees.
        float f;
        if (o.front_end_on == 1)
            f = to_single(o.sample_rate_single * (static_cast<ext>(b) / (n * o.decimation)) + o.mix_freq);
        else
            f = to_single(static_cast<ext>(b) / n * o.sample_rate_single);

        // 2. The fixed model of H against E.
        float phase = phase_model(o, g.pi, f);  // [rad]
        float a_e = 1;
        float a_h = o.ahe_ratio;

        // 3. The measured receiver, interpolated between the enclosing lines.
        if (o.rxcal_on != 0) {
            while (next.freq <= f) {
                prev = next;
                if (read_cal_line(file, parsed) >= 4) {
                    next = parsed;
                } else {
                    // End of the file: the last line holds for every higher frequency.
                    next.freq = to_single(static_cast<ext>(f) + 1e18L);
                    break;
                }
            }
            const float e_level = interpolate(prev.e_level, next.e_level, prev, next, f);
            const float e_phase = interpolate(prev.e_phase, next.e_phase, prev, next, f);
            const float h_level = interpolate(prev.h_level, next.h_level, prev, next, f);
            const float h_phase = interpolate(prev.h_phase, next.h_phase, prev, next, f);
            const ext db2 = static_cast<ext>(g.db_factor) * 2;
            a_e = to_single(a_e * std::exp(-static_cast<ext>(level_db(o, e_level)) / db2));
            a_h = to_single(a_h * std::exp(-static_cast<ext>(level_db(o, h_level)) / db2));
            phase = to_single(phase + (static_cast<ext>(e_phase) - h_phase - o.rxcal_phase_offset) *
                                          o.rxcal_phase_sign * pi / 180);
        }

        // 4. The antennas' resonances.
        antenna_model(o, f, a_e, a_h, phase);

        // 5. The response of the zoom's low-pass stages, undone (1 at the mixer
        // frequency). Each stage y = keep y + coef x passes a tone w [rad per input
        // frame] from the mixer frequency at coef / |1 - keep e^(-i w)|; the same
        // in both channels, so only the level needs it.
        if (o.front_end_on == 1) {
            const double w = (static_cast<double>(b) - g.fft_size / 4) / (static_cast<double>(n) * o.decimation) *
                             2 * 3.14159265358979323846;
            const double keep = fe.lp_keep, coef = fe.lp_coef;
            const double stage = std::sqrt(1 - 2 * keep * std::cos(w) + keep * keep) / coef;
            const double droop = std::pow(stage, fe.lp_stages);
            a_e = static_cast<float>(a_e * droop);
            a_h = static_cast<float>(a_h * droop);
        }

        // 6. The factors the analysis multiplies with.
        corr.e_gain[r] = to_single(half_root * a_e);
        corr.h_gain_re[r] = to_single(half_root * std::cos(static_cast<ext>(phase)) * a_h);
        corr.h_gain_im[r] = to_single(half_root * std::sin(static_cast<ext>(phase)) * a_h);
    }
}
