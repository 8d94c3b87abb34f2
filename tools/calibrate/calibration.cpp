// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/calibrate/calibration.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>

#include "base/bearing_text.h"
#include "base/geodesy.h"

namespace {

// Turns logged bearings of known transmitters into a corrected phase polynomial and amplitude
// ratio. A caller first runs parse_known on each transmitter's text, then hands the results, the
// log lines and the options the log was made with to calibrate, and formats the result with
// calibration_options. Inside calibrate the lines are sorted by frequency into groups, each group
// is reduced to a mean bearing error and a median clarity, the errors go through polyfit, and the
// clarities give the ratio. No state is kept between calls, and errors come back as text, with ""
// for success.
constexpr double kPi = 3.14159265358979323846;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
    double m = v[mid];
    // After nth_element the lower half is unordered but holds nothing above v[mid], so its maximum
    // is the other middle value: for 1, 4, 2, 3 that is 2, and the median is (3 + 2) / 2 = 2.5.
    if (v.size() % 2 == 0) m = (m + *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid))) / 2;
    return m;
}

bool number(const std::string& text, double& out) {
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    // The end test refuses trailing characters as in "12x"; isfinite refuses "nan", "inf" and
    // values that overflow, such as 1e999.
    return !text.empty() && *end == '\0' && std::isfinite(out);
}

// Least squares of y over the powers 0 .. terms - 1 of x.
std::vector<double> polyfit(const std::vector<double>& x, const std::vector<double>& y, size_t terms) {
    // Normal equations with the right-hand side in the extra last column, so row swaps and
    // eliminations carry it along.
    std::vector<std::vector<double>> a(terms, std::vector<double>(terms + 1, 0));
    for (size_t i = 0; i < x.size(); ++i)
        for (size_t r = 0; r < terms; ++r) {
            for (size_t c = 0; c < terms; ++c) a[r][c] += std::pow(x[i], static_cast<double>(r + c));
            a[r][terms] += y[i] * std::pow(x[i], static_cast<double>(r));
        }
    for (size_t p = 0; p < terms; ++p) {
        size_t best = p;
        for (size_t r = p + 1; r < terms; ++r)
            if (std::fabs(a[r][p]) > std::fabs(a[best][p])) best = r;
        std::swap(a[p], a[best]);
        for (size_t r = 0; r < terms; ++r) {
            // Clearing the column above the pivot as well as below leaves a diagonal matrix, so no
            // back substitution is needed. A zero pivot is skipped, and its coefficient becomes 0
            // below.
            if (r == p || a[p][p] == 0) continue;
            const double f = a[r][p] / a[p][p];
            for (size_t c = p; c <= terms; ++c) a[r][c] -= f * a[p][c];
        }
    }
    std::vector<double> coef(terms);
    for (size_t r = 0; r < terms; ++r) coef[r] = a[r][r] != 0 ? a[r][terms] / a[r][r] : 0;
    return coef;
}

// Clarity of a clean wave with |H| = k |E| at colour gain g (2 x COL=).
double clarity_of(double k, double g) { return std::min(1.0, g * k / (1 + k * k)); }

}  // namespace

std::string parse_known(const std::string& text, const std::optional<std::pair<double, double>>& station_at,
                        KnownTransmitter& out) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = text.find(':', from)) != std::string::npos; from = at + 1) parts.push_back(text.substr(from, at - from));
    // The text after the last colon, possibly empty: "7000:" gives "7000" and "", and number
    // refuses the empty part.
    parts.push_back(text.substr(from));
    double v[3] = {0, 0, 0};
    if ((parts.size() != 2 && parts.size() != 3) || !number(parts[0], v[0]) || !number(parts[1], v[1]) ||
        (parts.size() == 3 && !number(parts[2], v[2])))
        return "\"" + text + "\" is not FREQ:BEARING or FREQ:LAT:LON";
    if (!(v[0] > 0)) return "\"" + text + "\": the frequency must be above 0 Hz";
    // Written before the bearing is checked, so after an error out may be half filled and must not
    // be used.
    out.freq_hz = v[0];
    if (parts.size() == 2) {
        if (v[1] < 0 || v[1] >= 360) return "\"" + text + "\": the bearing must be 0 to below 360 degrees";
        out.bearing_deg = v[1];
        return "";
    }
    if (std::fabs(v[1]) > 90 || std::fabs(v[2]) > 180) return "\"" + text + "\": no place on the Earth";
    if (!station_at) return "\"" + text + "\" names a place: give the station's --lat and --lon";
    out.bearing_deg = initial_bearing_deg(LatLon{station_at->first, station_at->second}, LatLon{v[1], v[2]});
    return "";
}

std::string calibrate(const std::vector<std::string>& log_lines, const std::vector<KnownTransmitter>& known,
                      const Options& used, double width_hz, double min_snr_db, Calibration& out) {
    out = Calibration{};
    std::vector<std::vector<BearingRecord>> of(known.size());
    for (const std::string& line : log_lines) {
        std::string why;
        const auto b = parse_bearing_csv(line, why);
        if (!b || b->snr_db < min_snr_db) continue;
        // There is no break: where two known frequencies lie closer than the widths allow, a line
        // counts for both.
        for (size_t i = 0; i < known.size(); ++i)
            if (std::fabs(b->freq_hz - known[i].freq_hz) <= width_hz) of[i].push_back(*b);
    }
    const double rot = used.rotation < 0 ? -1 : 1;
    const double g = used.colour_gain;
    std::vector<double> khz, turn;  // the phase model's error at each known frequency [kHz], [deg]
    std::vector<double> ks;
    for (size_t i = 0; i < known.size(); ++i) {
        if (of[i].empty()) {
            char f[32];
            std::snprintf(f, sizeof f, "%.2f", known[i].freq_hz);
            return std::string("no log line within the width of ") + f + " Hz";
        }
        TransmitterFit t;
        t.known = known[i];
        t.lines = of[i].size();
        std::complex<double> sum = 0;
        std::vector<double> clarity;
        for (const BearingRecord& b : of[i]) {
            // Errors are averaged as unit vectors, because plain averaging fails at the wrap: +179
            // and -179 degrees must give 180, not 0.
            sum += std::polar(1.0, bearing_diff_deg(b.bearing_deg, known[i].bearing_deg) * kPi / 180);
            clarity.push_back(b.clarity);
        }
        const double r = std::abs(sum) / static_cast<double>(of[i].size());
        t.error_deg = std::arg(sum) * 180 / kPi;
        // The floor of 1e-12 keeps the logarithm finite when the vectors cancel, and the outer
        // maximum absorbs an r that rounding has pushed just above 1. For r = 0.99 the spread is
        // about 8.1 degrees.
        t.spread_deg = std::sqrt(std::max(0.0, -2 * std::log(std::max(r, 1e-12)))) * 180 / kPi;
        t.clarity = median(clarity);
        khz.push_back((known[i].freq_hz - used.base_freq) / 1000);
        turn.push_back(rot * t.error_deg);
        // |H| / |E| after the correction used: the smaller root of g k / (1 + k^2) = c.
        if (t.clarity < 1 && t.clarity < g / 2) {
            const double c = t.clarity;
            ks.push_back((g - std::sqrt(g * g - 4 * c * c)) / (2 * c));
        } else if (g <= 2) {
            ks.push_back(1);
        }
        out.transmitters.push_back(t);
    }

    // One frequency gives the constant term; two the slope as well; three and
    // more the curvature too. The terms not found keep their values.
    std::vector<double> distinct = khz;
    std::sort(distinct.begin(), distinct.end());
    // Frequencies within 1e-6 kHz count as one. Without this, two transmitters on the same
    // frequency would ask for a slope that the data cannot fix.
    distinct.erase(std::unique(distinct.begin(), distinct.end(),
                               [](double a, double b) { return std::fabs(a - b) < 1e-6; }),
                   distinct.end());
    const size_t terms = std::min<size_t>(3, distinct.size());
    const std::vector<double> coef = polyfit(khz, turn, terms);
    // The log already contains the effect of the phase used, so the fit is a correction added to
    // it: with rotation +1, a phase of 90 and a single error of +5 degrees give 95.
    out.phase_const = static_cast<float>(used.phase_const + coef[0]);
    out.phase_lin = static_cast<float>(used.phase_lin + (terms > 1 ? coef[1] : 0));
    out.phase_quad = static_cast<float>(used.phase_quad + (terms > 2 ? coef[2] : 0));
    for (size_t i = 0; i < out.transmitters.size(); ++i) {
        double fitted = 0;
        for (size_t p = 0; p < terms; ++p) fitted += coef[p] * std::pow(khz[i], static_cast<double>(p));
        // The fit is in phase degrees; multiplying by rot again turns it back into a bearing
        // error.
        out.transmitters[i].error_after_deg = bearing_diff_deg(out.transmitters[i].error_deg, rot * fitted);
    }

    out.ahe_ratio = used.ahe_ratio;
    out.ahe_measured = !ks.empty();
    if (out.ahe_measured) {
        const double k = median(ks);
        // Dividing by k brings the amplitudes level. The other root is 1 / k, hence the product
        // below: k = 0.5 with a ratio of 1 gives 2, or 0.5. Close to k = 1 the two coincide and no
        // alternative is set.
        out.ahe_ratio = static_cast<float>(used.ahe_ratio / k);
        if (k < 0.9999) out.ahe_other = static_cast<float>(used.ahe_ratio * k);
    }
    for (TransmitterFit& t : out.transmitters) {
        // The clarity the new AHE= leaves: the wave's own k times the change.
        double kt = 1;
        if (t.clarity < 1 && t.clarity < g / 2) kt = (g - std::sqrt(g * g - 4 * t.clarity * t.clarity)) / (2 * t.clarity);
        // The ratio is shared, so a transmitter whose own k differs from the median stays below
        // the peak: with g = 2, k = 0.8 and a ratio doubled, 1.6 gives about 0.90.
        t.clarity_after = clarity_of(kt * out.ahe_ratio / used.ahe_ratio, g);
    }
    return "";
}

std::string calibration_options(const Calibration& c) {
    char text[160];
    std::snprintf(text, sizeof text, "PH=%.2f PHG=%.2f PHQ=%.2f AHE=%.3f", static_cast<double>(c.phase_const),
                  static_cast<double>(c.phase_lin), static_cast<double>(c.phase_quad), static_cast<double>(c.ahe_ratio));
    return text;
}
