// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/signal_finder.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <cmath>

#include <immintrin.h>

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

// The bins r from 0 on, eight at a time, whose power reaches their threshold
// (the held one where a signal was found lately), each handed to take in
// rising order; counts each bin's columns since its signal on. Returns the
// first bin not looked at.
template <class Take>
__attribute__((target("avx2"))) size_t over_threshold_avx2(const float* p, const float* threshold, const float* held,
                                                           int32_t* since, size_t rows, Take&& take) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (!avx2) return 0;
    const __m256i hold = _mm256_set1_epi32(kHeldColumns), one = _mm256_set1_epi32(1);
    size_t r = 0;
    for (; r + 8 <= rows; r += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(since + r));
        const __m256 least = _mm256_blendv_ps(_mm256_loadu_ps(threshold + r), _mm256_loadu_ps(held + r),
                                              _mm256_castsi256_ps(_mm256_cmpgt_epi32(hold, s)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(since + r), _mm256_min_epi32(_mm256_add_epi32(s, one), hold));
        for (int bits = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(p + r), least, _CMP_GE_OQ)); bits != 0;
             bits &= bits - 1)
            take(r + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(bits))));
    }
    return r;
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

void find_signals(SignalFinder& finder, const Column& column, const Options& o, const Geometry& g,
                  std::vector<BearingRecord>& out) {
    out.clear();
    const auto& p = column.band_power;
    const size_t rows = p.size();
    if (rows == 0) return;
    // Peak hold keeps each bin's strongest block: a tail of its own.
    track_noise_floor(finder.floor, p, o.average_mode == 1 && o.average_count > 1);
    const NoiseFloor& nf = finder.floor;
    const bool fixed = !std::isnan(finder.min_snr_db);
    const double margin = fixed ? std::pow(10.0, finder.min_snr_db / 10.0) : 1;
    std::vector<int32_t>& since = finder.since_signal;
    if (since.size() != rows) since.assign(rows, kHeldColumns);

    // The local maxima above the threshold (of a flat top only its lowest bin).
    std::vector<Peak>& peaks = finder.peaks;
    peaks.clear();
    auto try_peak = [&](size_t r) {
        const double here = p[r];
        const double below = r > 0 ? p[r - 1] : -1;
        const double above = r + 1 < rows ? p[r + 1] : -1;
        if (!(here > below && here >= above)) return;
        const bool up = above > below;
        peaks.push_back(Peak{r, fit_peak(here, up ? above : below, up ? 1 : -1)});
    };
    size_t r = 0;
    if (!fixed) r = over_threshold_avx2(p.data(), nf.threshold.data(), nf.held_threshold.data(), since.data(), rows, try_peak);
    for (; r < rows; ++r) {
        const double here = p[r];
        const bool held = since[r] < kHeldColumns;
        const double least = fixed ? margin * nf.mean[r] : held ? nf.held_threshold[r] : nf.threshold[r];
        since[r] = std::min(since[r] + 1, kHeldColumns);
        if (here >= least) try_peak(r);
    }

    for (size_t i = 0; i < peaks.size(); ++i) {
        const size_t r = peaks[i].row;
        const int32_t bin = column.first_bin + static_cast<int32_t>(r);
        const double here = p[r];
        if (is_sidelobe(peaks, i, p)) continue;
        for (size_t k = r > 0 ? r - 1 : 0; k <= std::min(r + 1, rows - 1); ++k) since[k] = 0;
        if (bin < g.log_low || bin > g.log_high) continue;
        const PeakFit& fit = peaks[i].fit;

        BearingRecord rec;
        rec.time_utc_ms = column.time_utc_ms;
        rec.freq_hz = bin_frequency(o, g, static_cast<double>(bin) + fit.offset);
        rec.level_db = static_cast<float>(power_db(here / fit.response));
        rec.snr_db = static_cast<float>(power_db(here / finder.floor.mean[r]));
        if (!finder.image_suppression_db.empty() && rec.level_db < kImageHeadroomDb - finder.image_suppression_db[r])
            continue;

        const BinDirection d = bin_direction(o, here, column.band_direction_re[r], column.band_direction_im[r]);
        rec.bearing_deg = d.bearing_deg;
        rec.clarity = d.clarity;
        if (rec.clarity < finder.min_clarity) continue;
        out.push_back(rec);
    }
}
