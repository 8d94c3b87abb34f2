#include "dsp/signal_finder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <cmath>

#include "base/geometry.h"
#include "base/options.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Amplitude response of the sin^2 (Hann) window at d bins from a tone, 1 at 0.
double hann_response(double d) {
    if (std::fabs(d) < 1e-9) return 1;
    if (std::fabs(std::fabs(d) - 1) < 1e-9) return 0.5;
    return std::sin(kPi * d) / (kPi * d * (1 - d * d));
}

// [dB] of a power in the read-out's scale.
double power_db(double p) { return 10 * std::log10(p); }

// A bound of the window's power response d bins (d >= 1.5) from a tone, 6 dB
// above the sidelobes' envelope (1 / (pi d (d^2 - 1)))^2 to allow for the noise
// riding on them.
double sidelobe_bound(double d) {
    const double envelope = 1 / (kPi * d * (d * d - 1));
    return 4 * envelope * envelope;
}

// A tone between bins leaks into sidelobes on either side, local maxima that
// stand out of a quiet band: such a peak is no signal of its own when it is
// within what a stronger peak's sidelobes reach there. A weaker signal that low
// beside a strong one could not be told from them anyway.
bool is_sidelobe(const std::vector<Peak>& peaks, size_t i, std::span<const float> p) {
    const double here = p[peaks[i].row];
    for (const Peak& other : peaks) {
        const double there = p[other.row];
        if (!(there > here)) continue;
        const double tone = static_cast<double>(other.row) + other.fit.offset;
        const double d = std::fabs(static_cast<double>(peaks[i].row) - tone);
        // No reach limit: over a deep floor a strong tone's sidelobes stand out
        // far from it, and the envelope itself says how high they can be there.
        if (d < 1.5 || here <= there * sidelobe_bound(d)) return true;
    }
    return false;
}

}  // namespace

PeakFit fit_peak(double peak_power, double neighbour_power, int neighbour_side) {
    PeakFit fit;
    if (!(peak_power > 0) || !(neighbour_power > 0)) return fit;
    // The sin^2 window spreads a tone at d bins from bin k over k and k +- 1 with
    // amplitudes in the ratio r = (1 + d) / (2 - d): d = (2r - 1) / (r + 1).
    const double r = std::min(1.0, std::sqrt(neighbour_power / peak_power));
    const double d = (2 * r - 1) / (r + 1);
    if (d <= 0) return fit;  // the neighbour is no higher than the window's own skirt
    fit.offset = neighbour_side * std::min(d, 0.5);
    const double a = hann_response(fit.offset);
    fit.response = a * a;
    return fit;
}

BinDirection bin_direction(const Options& o, double power, double direction_re, double direction_im) {
    // The hue's angle and the saturation of the colour map, from the same bin.
    const double re = direction_re;
    const double im = direction_im * o.rotation;
    double bearing = 90 + std::atan2(im, re) * 180 / kPi;
    bearing = std::fmod(bearing + 720, 360);
    bearing = std::nearbyint(bearing * 10) / 10;
    if (bearing >= 360) bearing -= 360;
    BinDirection d;
    d.bearing_deg = static_cast<float>(bearing);
    const double m = power > 0 ? o.colour_gain * std::sqrt(re * re + im * im) / power : 0;
    d.clarity = static_cast<float>(std::min(1.0, m));
    return d;
}

float noise_floor(SignalFinder& finder, const Column& column) {
    const std::span<const float> p = column.power;
    if (p.empty()) return 0;
    const size_t rank = (p.size() - 1) / 2;
    // One pass counts the powers by their binary exponent and leading mantissa
    // bits (for values >= 0 the bit patterns order as the values do); the median
    // is then chosen among the few of its bucket only.
    constexpr int kShift = 21;  // 1024 buckets: sign, 8 exponent and 2 mantissa bits
    std::array<uint32_t, 1024>& count = finder.buckets;
    count.fill(0);
    bool ordered = true;
    for (float v : p) {
        const uint32_t bits = std::bit_cast<uint32_t>(v);
        ordered = ordered && !(v < 0) && !std::isnan(v);
        ++count[bits >> kShift & 1023];
    }
    if (ordered) {
        size_t below = 0, bucket = 0;
        while (below + count[bucket] <= rank) below += count[bucket++];
        finder.scratch.clear();
        for (float v : p)
            if ((std::bit_cast<uint32_t>(v) >> kShift & 1023) == bucket) finder.scratch.push_back(v);
        const auto middle = finder.scratch.begin() + static_cast<std::ptrdiff_t>(rank - below);
        std::nth_element(finder.scratch.begin(), middle, finder.scratch.end());
        return *middle;
    }
    finder.scratch.assign(p.begin(), p.end());
    const auto middle = finder.scratch.begin() + static_cast<std::ptrdiff_t>(rank);
    std::nth_element(finder.scratch.begin(), middle, finder.scratch.end());
    return *middle;
}

void find_signals(SignalFinder& finder, const Column& column, const Options& o, const Geometry& g,
                  std::vector<BearingRecord>& out) {
    out.clear();
    const auto& p = column.power;
    const size_t rows = p.size();
    if (rows == 0) return;
    // A floor of digital silence stands for the smallest power there is, so
    // that anything above it is a signal with a finite margin.
    const double floor = std::max(static_cast<double>(noise_floor(finder, column)), 1e-30);
    const double threshold = floor * std::pow(10.0, finder.min_snr_db / 10.0);

    // The local maxima above the threshold (of a flat top only its lowest bin).
    std::vector<Peak>& peaks = finder.peaks;
    peaks.clear();
    for (size_t r = 0; r < rows; ++r) {
        const double here = p[r];
        if (!(here >= threshold)) continue;
        const double below = r > 0 ? p[r - 1] : -1;
        const double above = r + 1 < rows ? p[r + 1] : -1;
        if (!(here > below && here >= above)) continue;
        const bool up = above > below;
        peaks.push_back(Peak{r, fit_peak(here, up ? above : below, up ? 1 : -1)});
    }

    const int64_t time_ms = clock_utc_ms(column.clock_time, column.clock_day, g.clock_ahead_of_utc_s);

    for (size_t i = 0; i < peaks.size(); ++i) {
        const size_t r = peaks[i].row;
        const double here = p[r];
        if (is_sidelobe(peaks, i, p)) continue;
        const PeakFit& fit = peaks[i].fit;

        BearingRecord rec;
        rec.time_utc_ms = time_ms;
        rec.freq_hz = bin_frequency(o, g, static_cast<double>(r) + fit.offset + g.bin_low);
        rec.level_db = static_cast<float>(power_db(here / fit.response));
        rec.snr_db = static_cast<float>(power_db(here / floor));

        const BinDirection d = bin_direction(o, p[r], column.direction_re[r], column.direction_im[r]);
        rec.bearing_deg = d.bearing_deg;
        rec.clarity = d.clarity;
        out.push_back(rec);
    }
}
