// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/noise_floor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int32_t kMinSamples = 6;    // neighbours a floor sample needs
constexpr double kBurst = 2;          // a floor sample above this many floors is a burst
constexpr double kBurstMargin = 4;    // how far a signal stands out of a burst's level
constexpr double kFallen = 0.25;      // a floor sample below this share of the floor
constexpr double kFallWeight = 0.25;  // weighs at least this much
constexpr int32_t kSegment = 32;      // [bins] of a median for a fresh start
constexpr float kSmallest = 1e-30f;   // floor of digital silence

// A fresh floor from the column alone: the median of segments of kSegment
// bins, which a few carriers do not move, over ln 2 (the median of one
// channel's noise power is ln 2 of its mean; of two channels' it is more, so
// the fresh floor errs high), drawn linearly between the segments' centres.
void fresh_floor(NoiseFloor& nf, std::span<const float> p, std::vector<double>& out) {
    const int32_t n = static_cast<int32_t>(p.size());
    const int32_t segments = std::max<int32_t>(1, n / kSegment);
    std::vector<float> medians(static_cast<size_t>(segments));
    std::vector<double> centres(static_cast<size_t>(segments));
    for (int32_t s = 0; s < segments; ++s) {
        const int32_t a = s * n / segments, b = (s + 1) * n / segments;
        nf.scratch.assign(p.begin() + a, p.begin() + b);
        auto mid = nf.scratch.begin() + (b - a - 1) / 2;
        std::nth_element(nf.scratch.begin(), mid, nf.scratch.end());
        medians[static_cast<size_t>(s)] = std::max(*mid / static_cast<float>(std::log(2.0)), kSmallest);
        centres[static_cast<size_t>(s)] = (a + b - 1) / 2.0;
    }
    out.resize(static_cast<size_t>(n));
    size_t s = 0;
    for (int32_t k = 0; k < n; ++k) {
        while (s + 1 < centres.size() && centres[s + 1] <= k) ++s;
        if (s + 1 >= centres.size() || k <= centres[s]) {
            out[static_cast<size_t>(k)] = medians[s];
        } else {
            const double t = (k - centres[s]) / (centres[s + 1] - centres[s]);
            out[static_cast<size_t>(k)] = medians[s] + t * (medians[s + 1] - medians[s]);
        }
    }
}

// ln Gamma(a) Q(a, x) by its continued fraction, for x > a + 1.
double tail_fraction(double a, double x) {
    const double tiny = 1e-300;
    double b = x + 1 - a, c = 1 / tiny, d = 1 / b, h = d;
    for (int i = 1; i < 500; ++i) {
        const double an = -i * (i - a);
        b += 2;
        d = an * d + b;
        if (std::fabs(d) < tiny) d = tiny;
        c = b + an / c;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1 / d;
        const double step = d * c;
        h *= step;
        if (std::fabs(step - 1) < 1e-14) break;
    }
    return std::exp(-x + a * std::log(x) - std::lgamma(a)) * h;
}

// P(a, x) by its series, for x <= a + 1.
double head_series(double a, double x) {
    double term = 1 / a, sum = term;
    for (int i = 1; i < 1000; ++i) {
        term *= x / (a + i);
        sum += term;
        if (term < sum * 1e-15) break;
    }
    return sum * std::exp(-x + a * std::log(x) - std::lgamma(a));
}

}  // namespace

double gamma_tail(double a, double x) {
    if (x <= 0) return 1;
    return x > a + 1 ? tail_fraction(a, x) : 1 - head_series(a, x);
}

double threshold_factor(double spread, double false_alarm) {
    // Gamma noise of mean 1 and variance spread has the shape 1 / spread.
    const double shape = 1 / std::max(spread, 1e-3);
    double lo = 1, hi = 1000;
    for (int i = 0; i < 200 && hi - lo > 1e-9 * hi; ++i) {
        const double mid = (lo + hi) / 2;
        (gamma_tail(shape, shape * mid) > false_alarm ? lo : hi) = mid;
    }
    return hi;
}

void set_false_alarm(NoiseFloor& nf, double per_bin) {
    nf.false_alarm = per_bin;
    nf.factor.resize(kFactorSteps + 1);
    for (int32_t i = 0; i <= kFactorSteps; ++i)
        nf.factor[static_cast<size_t>(i)] =
            static_cast<float>(threshold_factor(std::max(1.0 / kFactorSteps, static_cast<double>(kMaxSpread) * i / kFactorSteps), per_bin));
    // A threshold over a mean of m exponential powers keeps the rate F with the
    // factor m (F^(-1/m) - 1) instead of ln(1 / F): the mean's own scatter.
    nf.few_samples.resize(kMaxSamples + 1);
    const double log_rate = std::log(1 / per_bin);
    nf.few_samples[0] = nf.few_samples[1] = static_cast<float>(std::expm1(log_rate) / log_rate);
    for (int32_t m = 2; m <= kMaxSamples; ++m)
        nf.few_samples[static_cast<size_t>(m)] = static_cast<float>(m * std::expm1(log_rate / m) / log_rate);
}

void track_noise_floor(NoiseFloor& nf, std::span<const float> p, bool exponential_tail) {
    const size_t n = p.size();
    if (nf.factor.empty()) set_false_alarm(nf, nf.false_alarm);
    if (nf.mean.size() != n) nf.columns = 0;
    if (nf.columns == 0) {
        fresh_floor(nf, p, nf.mean);
        nf.square.resize(n);
        for (size_t k = 0; k < n; ++k) nf.square[k] = 2 * nf.mean[k] * nf.mean[k];
        nf.stale.assign(n, 0);
        nf.samples.assign(n, 0);
        nf.age.assign(n, 0);
        nf.threshold.assign(n, 0);
        nf.held_threshold.assign(n, 0);
    }

    // Running sums of the noise samples: the powers within kCensor of their floor.
    nf.sum.resize(n + 1);
    nf.sum_square.resize(n + 1);
    nf.count.resize(n + 1);
    nf.sum[0] = nf.sum_square[0] = 0;
    nf.count[0] = 0;
    for (size_t k = 0; k < n; ++k) {
        const double v = p[k];
        const bool noise = v <= kCensor * nf.mean[k];
        nf.sum[k + 1] = nf.sum[k] + (noise ? v : 0);
        nf.sum_square[k + 1] = nf.sum_square[k] + (noise ? v * v : 0);
        nf.count[k + 1] = nf.count[k] + (noise ? 1 : 0);
    }

    // The first columns weigh alike; later ones decay over floor_columns.
    const int32_t last = static_cast<int32_t>(n) - 1;
    const int32_t burst_columns = std::max(4, nf.floor_columns / 6);
    bool refresh = false;
    for (int32_t k = 0; k <= last; ++k) {
        const int32_t a = std::max(0, k - kFloorReach), b = std::min(last, k + kFloorReach) + 1;
        const int32_t ga = std::max(0, k - kFloorGuard), gb = std::min(last, k + kFloorGuard) + 1;
        const int32_t c = nf.count[b] - nf.count[a] - (nf.count[gb] - nf.count[ga]);
        const size_t at = static_cast<size_t>(k);
        const double s = nf.sum[b] - nf.sum[a] - (nf.sum[gb] - nf.sum[ga]);
        // A burst over a whole stretch of the band (a sferic) leaves samples
        // under the censor too: a mean of them far above the floor is no sample
        // of the noise, or bursts would ratchet the floor up. One that lasts
        // longer than a burst is the noise, risen (or the floor was too low).
        const bool burst = s > kBurst * nf.mean[at] * c && nf.stale[at] < burst_columns;
        if (c >= kMinSamples && !burst) {
            const double q = nf.sum_square[b] - nf.sum_square[a] - (nf.sum_square[gb] - nf.sum_square[ga]);
            // Far below the floor: the floor was lifted by what went before (the
            // first column a burst, a recording's start), and comes down at once
            // while young, within a few columns later.
            // The first samples of a bin weigh alike; later ones decay over floor_columns.
            double w = 1.0 / std::min(nf.age[at] + 1, std::max(1, nf.floor_columns));
            if (s < kFallen * nf.mean[at] * c) {
                if (nf.age[at] < nf.floor_columns) nf.age[at] = 0;  // its floor starts here
                w = nf.age[at] == 0 ? 1 : std::max(w, kFallWeight);
            }
            nf.mean[at] = std::max<double>(nf.mean[at] + w * (s / c - nf.mean[at]), kSmallest);
            nf.square[at] += w * (q / c - nf.square[at]);
            nf.stale[at] = 0;
            nf.samples[at] = c;
            nf.age[at] = std::min(nf.age[at] + 1, 2 * nf.floor_columns);
        } else if (++nf.stale[at] > 4 * nf.floor_columns) {
            // The noise has risen for good beyond the censor: start the bin afresh.
            refresh = true;
        }
    }
    if (refresh) {
        std::vector<double> fresh;
        fresh_floor(nf, p, fresh);
        for (size_t k = 0; k < n; ++k) {
            if (nf.stale[k] <= 4 * nf.floor_columns) continue;
            nf.mean[k] = fresh[k];
            nf.square[k] = 2 * fresh[k] * fresh[k];
            nf.stale[k] = 0;
            nf.samples[k] = 0;
            nf.age[k] = 0;
        }
    }
    ++nf.columns;

    // A burst that lifts a stretch of the column (a sferic) is no signal at
    // every local maximum of it: where the column's own level stands well
    // above the floor, a signal must stand out of that level too.
    fresh_floor(nf, p, nf.level);
    for (size_t k = 0; k < n; ++k) {
        const double m = nf.mean[k];
        double spread = nf.square[k] / (m * m) - 1;
        if (exponential_tail) spread = std::max(spread, 1.0);
        // The spread is as uncertain as the mean in a bin's first columns: until
        // its running means are full, a threshold nearer one channel's tail.
        const double young = std::max(0.0, 1 - static_cast<double>(nf.age[k]) / std::max(1, nf.floor_columns));
        if (spread < 1) spread += (1 - spread) * young;
        const double x = std::clamp(spread, 0.0, static_cast<double>(kMaxSpread)) / kMaxSpread * kFactorSteps;
        const size_t i = std::min(static_cast<size_t>(x), static_cast<size_t>(kFactorSteps - 1));
        const double t = x - static_cast<double>(i);
        const double f = nf.factor[i] + t * (nf.factor[i + 1] - nf.factor[i]);
        // Powers the running mean holds: its columns (it weighs about 2
        // floor_columns of them) times the neighbours of each, counted half as
        // the window's overlap ties neighbouring bins together.
        const int64_t powers = std::clamp<int64_t>(int64_t{nf.age[k]} * nf.samples[k] / 2, 1, kMaxSamples);
        double level = f * nf.few_samples[static_cast<size_t>(powers)] * m;
        nf.held_threshold[k] = static_cast<float>(level);
        if (nf.level[k] > kBurst * m) level = std::max(level, kBurstMargin * nf.level[k]);
        nf.threshold[k] = static_cast<float>(level);
    }
}

double median_floor_db(const NoiseFloor& nf, int32_t first_row, int32_t last_row) {
    const int32_t n = static_cast<int32_t>(nf.mean.size());
    const int32_t lo = std::max(first_row, 0), hi = std::min(last_row, n - 1);
    if (nf.columns == 0 || lo > hi) return std::numeric_limits<double>::quiet_NaN();
    std::vector<double> m(nf.mean.begin() + lo, nf.mean.begin() + hi + 1);
    const size_t mid = m.size() / 2;
    std::nth_element(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(mid), m.end());
    double median = m[mid];
    if (m.size() % 2 == 0) median = (median + *std::max_element(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(mid))) / 2;
    return 10 * std::log10(median);
}
