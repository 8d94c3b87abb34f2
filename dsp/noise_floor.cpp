// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/noise_floor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <immintrin.h>

namespace {

constexpr int32_t kMinSamples = 6;   // neighbours a floor sample needs
constexpr float kBurst = 2;          // a floor sample above this many floors is a burst
constexpr float kBurstMargin = 4;    // how far a signal stands out of a burst's level
constexpr float kFallen = 0.25f;     // a floor sample below this share of the floor
constexpr float kFallWeight = 0.25f; // weighs at least this much
constexpr int32_t kSegment = 32;     // [bins] of a median for a fresh start
constexpr float kSmallest = 1e-30f;  // floor of digital silence
constexpr int32_t kRun = kFloorReach - kFloorGuard;  // [bins] neighbours on one side

const float kLn2 = static_cast<float>(std::log(2.0));

// The stretches of kSegment bins a column's medians are taken over.
int32_t segment_count(int32_t n) { return std::max<int32_t>(1, n / kSegment); }
int32_t segment_start(int32_t s, int32_t n) { return s * n / segment_count(n); }

// The value at rank `mid` of v[0..n) (n <= 40), found by counting each value's
// rank against all, eight at a time: no branch on the data but the last, where
// a selection's partitioning mispredicts at every step. -1 when no value has
// the rank (a NaN among them).
__attribute__((target("avx2"))) float ranked_avx2(const float* v, int32_t n, int32_t mid) {
    alignas(32) float pad[40];
    for (int32_t k = 0; k < 40; ++k) pad[k] = k < n ? v[k] : std::numeric_limits<float>::infinity();
    const int32_t vectors = (n + 7) / 8;
    __m256 rows[5];
    for (int32_t j = 0; j < vectors; ++j) rows[j] = _mm256_load_ps(pad + 8 * j);
    for (int32_t i = 0; i < n; ++i) {
        const __m256 x = _mm256_set1_ps(pad[i]);
        int32_t below = 0, upto = 0;
        for (int32_t j = 0; j < vectors; ++j) {
            below += __builtin_popcount(static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(rows[j], x, _CMP_LT_OQ))));
            upto += __builtin_popcount(static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(rows[j], x, _CMP_LE_OQ))));
        }
        if (below <= mid && mid < upto) return pad[i];
    }
    return -1;
}

// The median of the powers of stretch s over ln 2, at least kSmallest.
float segment_median(NoiseFloor& nf, std::span<const float> p, int32_t s) {
    const int32_t n = static_cast<int32_t>(p.size());
    const int32_t a = segment_start(s, n), b = segment_start(s + 1, n);
    static const bool avx2 = __builtin_cpu_supports("avx2");
    float median = -1;
    if (avx2 && nf.vector_steps && b - a <= 40) median = ranked_avx2(p.data() + a, b - a, (b - a - 1) / 2);
    if (median < 0) {
        nf.scratch.assign(p.begin() + a, p.begin() + b);
        auto mid = nf.scratch.begin() + (b - a - 1) / 2;
        std::nth_element(nf.scratch.begin(), mid, nf.scratch.end());
        median = *mid;
    }
    return std::max(median / kLn2, kSmallest);
}

// The values of the stretches (nf.segment_median) drawn linearly between
// their centres, into out [n].
void draw_between(NoiseFloor& nf, int32_t n, std::vector<double>& out) {
    const std::vector<float>& medians = nf.segment_median;
    std::vector<double>& centres = nf.segment_centre;
    centres.resize(medians.size());
    for (size_t s = 0; s < centres.size(); ++s)
        centres[s] = (segment_start(static_cast<int32_t>(s), n) + segment_start(static_cast<int32_t>(s) + 1, n) - 1) / 2.0;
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

// A fresh floor from the column alone: the median of segments of kSegment
// bins, which a few carriers do not move, over ln 2 (the median of one
// channel's noise power is ln 2 of its mean; of two channels' it is more, so
// the fresh floor errs high), drawn linearly between the segments' centres.
void fresh_floor(NoiseFloor& nf, std::span<const float> p, std::vector<double>& out) {
    const int32_t n = static_cast<int32_t>(p.size());
    nf.segment_median.resize(static_cast<size_t>(segment_count(n)));
    for (int32_t s = 0; s < segment_count(n); ++s) nf.segment_median[static_cast<size_t>(s)] = segment_median(nf, p, s);
    draw_between(nf, n, out);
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
    nf.factor_pairs.resize(2 * kFactorSteps);
    for (int32_t i = 0; i < kFactorSteps; ++i) {
        nf.factor_pairs[static_cast<size_t>(2 * i)] = nf.factor[static_cast<size_t>(i)];
        nf.factor_pairs[static_cast<size_t>(2 * i + 1)] = nf.factor[static_cast<size_t>(i + 1)];
    }
    // A threshold over a mean of m exponential powers keeps the rate F with the
    // factor m (F^(-1/m) - 1) instead of ln(1 / F): the mean's own scatter.
    nf.few_samples.resize(kMaxSamples + 1);
    const double log_rate = std::log(1 / per_bin);
    nf.few_samples[0] = nf.few_samples[1] = static_cast<float>(std::expm1(log_rate) / log_rate);
    for (int32_t m = 2; m <= kMaxSamples; ++m)
        nf.few_samples[static_cast<size_t>(m)] = static_cast<float>(m * std::expm1(log_rate / m) / log_rate);
}

namespace {

// The least of v[a..b) and how many of p[a..b) exceed above: the two looks at
// every stretch, eight (four) values at a time where the machine can.
__attribute__((target("avx2"))) float least_avx2(const float* v, int32_t a, int32_t b) {
    __m256 m = _mm256_set1_ps(v[a]);
    int32_t k = a;
    for (; k + 8 <= b; k += 8) m = _mm256_min_ps(m, _mm256_loadu_ps(v + k));
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, m);
    float least = lanes[0];
    for (float x : lanes) least = std::min(least, x);
    for (; k < b; ++k) least = std::min(least, v[k]);
    return least;
}

__attribute__((target("avx2"))) int32_t count_above_avx2(const float* p, int32_t a, int32_t b, float above) {
    const __m256 limit = _mm256_set1_ps(above);
    int32_t count = 0, k = a;
    for (; k + 8 <= b; k += 8)
        count += __builtin_popcount(static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(p + k), limit, _CMP_GT_OQ))));
    for (; k < b; ++k) count += p[k] > above;
    return count;
}

float least_of(const float* v, int32_t a, int32_t b) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return least_avx2(v, a, b);
    return *std::min_element(v + a, v + b);
}

int32_t count_above(const float* p, int32_t a, int32_t b, float above) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return count_above_avx2(p, a, b, above);
    int32_t count = 0;
    for (int32_t k = a; k < b; ++k) count += p[k] > above;
    return count;
}

// A burst that lifts a stretch of the column (a sferic) is no signal at every
// local maximum of it: where the column's own level (fresh_floor's medians
// drawn between the stretches) stands kBurst above a bin's floor, a signal
// must stand kBurstMargin out of that level. Most stretches are told apart
// without their median: it is no higher than a value when fewer than half
// the stretch's powers are above it, and a bin's level lies between the
// medians of its own stretch and its neighbours'.
void apply_burst_rule(NoiseFloor& nf, std::span<const float> p) {
    const int32_t n = static_cast<int32_t>(p.size());
    const int32_t segments = segment_count(n);
    std::vector<double>& low = nf.segment_low;
    std::vector<float>& median = nf.segment_median;
    std::vector<uint8_t>& exact = nf.segment_exact;
    low.resize(static_cast<size_t>(segments));
    median.resize(static_cast<size_t>(segments));
    exact.resize(static_cast<size_t>(segments));
    nf.segment_centre.resize(static_cast<size_t>(segments));
    for (int32_t s = 0; s < segments; ++s) {
        const int32_t a = segment_start(s, n), b = segment_start(s + 1, n);
        low[static_cast<size_t>(s)] = least_of(nf.mean.data(), a, b);
        nf.segment_centre[static_cast<size_t>(s)] = (a + b - 1) / 2.0;
    }
    // An upper bound of each stretch's median: the true one where it may be a burst's.
    for (int32_t s = 0; s < segments; ++s) {
        const int32_t a = segment_start(s, n), b = segment_start(s + 1, n);
        double m = low[static_cast<size_t>(s)];
        if (s > 0) m = std::min(m, low[static_cast<size_t>(s - 1)]);
        if (s + 1 < segments) m = std::min(m, low[static_cast<size_t>(s + 1)]);
        const float above = static_cast<float>(0.99 * kBurst * kLn2 * m);
        const int32_t count = count_above(p.data(), a, b, above);
        // The median is the value at (b - a - 1) / 2 of the sorted stretch.
        const bool bounded = count < (b - a) - (b - a - 1) / 2;
        median[static_cast<size_t>(s)] = bounded ? std::max(above / kLn2, kSmallest) : segment_median(nf, p, s);
        exact[static_cast<size_t>(s)] = !bounded;
    }
    const std::vector<double>& centre = nf.segment_centre;
    for (int32_t s = 0; s < segments; ++s) {
        const int32_t lo = std::max(0, s - 1), hi = std::min(segments - 1, s + 1);
        float top = 0;
        for (int32_t j = lo; j <= hi; ++j) top = std::max(top, median[static_cast<size_t>(j)]);
        if (top < kBurst * low[static_cast<size_t>(s)] * (1 - 1e-9)) continue;
        // Its level may reach kBurst somewhere: from the true medians, bin by bin.
        for (int32_t j = lo; j <= hi; ++j)
            if (!exact[static_cast<size_t>(j)]) {
                median[static_cast<size_t>(j)] = segment_median(nf, p, j);
                exact[static_cast<size_t>(j)] = 1;
            }
        for (int32_t k = segment_start(s, n); k < segment_start(s + 1, n); ++k) {
            // As draw_between: the stretch whose centre is at or below k, if any.
            int32_t c = s;
            if (c > 0 && centre[static_cast<size_t>(c)] > k) --c;
            double level;
            if (c + 1 >= segments || k <= centre[static_cast<size_t>(c)]) {
                level = median[static_cast<size_t>(c)];
            } else {
                const double t = (k - centre[static_cast<size_t>(c)]) /
                                 (centre[static_cast<size_t>(c + 1)] - centre[static_cast<size_t>(c)]);
                level = median[static_cast<size_t>(c)] + t * (median[static_cast<size_t>(c + 1)] - median[static_cast<size_t>(c)]);
            }
            const size_t at = static_cast<size_t>(k);
            if (level > kBurst * nf.mean[at])
                nf.threshold[at] = std::max(nf.threshold[at], static_cast<float>(kBurstMargin * level));
        }
    }
}

}  // namespace

namespace {

// What the step of one bin reads besides the floor's state.
struct BinStep {
    const float* factor;
    const float* pairs;  // factor[i], factor[i + 1] at 2 i, 2 i + 1
    const float* few;
    // A power of two that brings the column's floors near 1 and its inverse:
    // the samples' squares stay within float's range however loud or quiet
    // the band, and the scaling itself rounds nothing.
    float scale, unscale;
    float inv_fc;
    int32_t fc, most_age, most_stale, burst_columns;
    bool exponential_tail;
};

// A bin's neighbours as its step takes them: the sum of their noise samples
// (scaled), of the samples' squares, and how many there are.
struct Neighbours {
    float sum, square, count;
};

// The vector unit's max and min (the second operand where the first is NaN):
// the one-bin step takes them too, so that both give the same bits.
inline float vmax(float a, float b) { return a > b ? a : b; }
inline float vmin(float a, float b) { return a < b ? a : b; }

// One bin's floor from its neighbours' sums, and its threshold. True when the
// bin has had no sample for so long that it must start afresh.
inline bool track_bin(NoiseFloor& nf, const BinStep& st, size_t at, const Neighbours& nb) {
    const float s = nb.sum, c = nb.count;
    const float mean = nf.mean[at] * st.scale;
    int32_t age = nf.age[at];
    bool refresh = false;
    // A burst over a whole stretch of the band (a sferic) leaves samples
    // under the censor too: a mean of them far above the floor is no sample
    // of the noise, or bursts would ratchet the floor up. One that lasts
    // longer than a burst is the noise, risen (or the floor was too low).
    const bool burst = s > kBurst * mean * c && nf.stale[at] < st.burst_columns;
    if (c >= kMinSamples && !burst) {
        // The first samples of a bin weigh alike; later ones decay over floor_columns.
        float w = 1.0f / static_cast<float>(std::min(age + 1, st.fc));
        // Far below the floor: the floor was lifted by what went before (the
        // first column a burst, a recording's start), and comes down at once
        // while young, within a few columns later.
        if (s < kFallen * mean * c) {
            if (age < st.fc) age = 0;  // its floor starts here
            w = age == 0 ? 1.0f : vmax(w, kFallWeight);
        }
        // The running means as sums of two positive parts: a floor far above
        // its new sample (a start, a burst gone) cancels nothing away.
        const float per = 1.0f / c, keep = 1 - w;
        const float square = nf.moment[at] * mean * mean;
        const float fresh = vmax((keep * mean + w * (s * per)) * st.unscale, kSmallest);
        const float scaled = fresh * st.scale;
        nf.moment[at] = (keep * square + w * (nb.square * per)) / (scaled * scaled);
        nf.mean[at] = fresh;
        nf.stale[at] = 0;
        nf.samples[at] = static_cast<int32_t>(c);
        nf.age[at] = age = std::min(age + 1, st.most_age);
    } else if (++nf.stale[at] > st.most_stale) {
        // The noise has risen for good beyond the censor: the bin starts
        // afresh, and its threshold with it.
        refresh = true;
    }

    float spread = nf.moment[at] - 1;
    if (st.exponential_tail) spread = vmax(spread, 1);
    // The spread is as uncertain as the mean in a bin's first columns: until
    // its running means are full, a threshold nearer one channel's tail.
    const float young = vmax(1 - static_cast<float>(nf.age[at]) * st.inv_fc, 0);
    if (spread < 1) spread = spread + (1 - spread) * young;
    const float x = vmin(vmax(spread, 0), kMaxSpread) * (kFactorSteps / kMaxSpread);
    const int32_t i = std::min(static_cast<int32_t>(x), kFactorSteps - 1);
    const float t = x - static_cast<float>(i);
    const float f = st.factor[i] + t * (st.factor[i + 1] - st.factor[i]);
    // Powers the running mean holds: its columns (it weighs about 2
    // floor_columns of them) times the neighbours of each, counted half as
    // the window's overlap ties neighbouring bins together.
    const int32_t powers = std::clamp(nf.age[at] * nf.samples[at] / 2, 1, kMaxSamples);
    const float level = f * st.few[powers] * nf.mean[at];
    nf.held_threshold[at] = level;
    nf.threshold[at] = level;
    return refresh;
}

// The neighbours of bin k, all inside the column, from the runs of kRun bins
// either side of its guard.
inline Neighbours inner_neighbours(const NoiseFloor& nf, size_t k) {
    const size_t lo = k - kFloorReach, hi = k + kFloorGuard + 1;
    return {nf.run[lo] + nf.run[hi], nf.run_square[lo] + nf.run_square[hi], nf.run_count[lo] + nf.run_count[hi]};
}

// The neighbours of a bin near the column's ends, one by one.
Neighbours edge_neighbours(const NoiseFloor& nf, int32_t k, int32_t n) {
    Neighbours nb{0, 0, 0};
    for (int32_t j = std::max(0, k - kFloorReach); j < std::min(n, k + kFloorReach + 1); ++j) {
        if (j >= k - kFloorGuard && j <= k + kFloorGuard) continue;
        const size_t at = static_cast<size_t>(j);
        nb.sum += nf.noise[at];
        nb.square += nf.noise_square[at];
        nb.count += nf.noise_count[at];
    }
    return nb;
}

__attribute__((target("avx2"))) inline __m256 pair_sum(const float* v, int32_t k) {
    return _mm256_add_ps(_mm256_loadu_ps(v + k - kFloorReach), _mm256_loadu_ps(v + k + kFloorGuard + 1));
}

__attribute__((target("avx2"))) inline __m256i load8(const int32_t* v, int32_t k) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + k));
}

__attribute__((target("avx2"))) inline void store8(int32_t* v, int32_t k, __m256i x) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + k), x);
}

// track_bin for bins from..to (all of whose neighbours lie inside the
// column), eight at a time, the same arithmetic in the same order. Returns
// the first bin not done.
__attribute__((target("avx2"))) int32_t track_bins_avx2(NoiseFloor& nf, const BinStep& st, int32_t from, int32_t to,
                                                        bool& refresh) {
    const float* run = nf.run.data();
    const float* run_square = nf.run_square.data();
    const float* run_count = nf.run_count.data();
    float* mean_at = nf.mean.data();
    float* moment_at = nf.moment.data();
    int32_t* stale_at = nf.stale.data();
    int32_t* samples_at = nf.samples.data();
    int32_t* age_at = nf.age.data();
    float* threshold = nf.threshold.data();
    float* held = nf.held_threshold.data();
    const __m256 burst = _mm256_set1_ps(kBurst), fallen = _mm256_set1_ps(kFallen);
    const __m256 fall_weight = _mm256_set1_ps(kFallWeight), one = _mm256_set1_ps(1), zero = _mm256_setzero_ps();
    const __m256 smallest = _mm256_set1_ps(kSmallest), min_samples = _mm256_set1_ps(kMinSamples);
    const __m256 most_spread = _mm256_set1_ps(kMaxSpread);
    const __m256 steps = _mm256_set1_ps(kFactorSteps / kMaxSpread);
    const __m256 inv_fc = _mm256_set1_ps(st.inv_fc), scale = _mm256_set1_ps(st.scale), unscale = _mm256_set1_ps(st.unscale);
    const __m256 steady_weight = _mm256_set1_ps(1.0f / static_cast<float>(st.fc));
    const __m256i burst_columns = _mm256_set1_epi32(st.burst_columns);
    const __m256i fc = _mm256_set1_epi32(st.fc), most_age = _mm256_set1_epi32(st.most_age);
    const __m256i most_stale = _mm256_set1_epi32(st.most_stale), last_step = _mm256_set1_epi32(kFactorSteps - 1);
    const __m256i one_i = _mm256_set1_epi32(1), zero_i = _mm256_setzero_si256(), most_samples = _mm256_set1_epi32(kMaxSamples);
    const double* pairs = reinterpret_cast<const double*>(st.pairs);
    const __m256i all_i = _mm256_set1_epi32(-1), seven = _mm256_set1_epi32(7), fifteen = _mm256_set1_epi32(15);
    const __m256d all_pd = _mm256_castsi256_pd(all_i);
    __m256i stale_any = zero_i;
    int32_t k = from;
    for (; k + 8 <= to; k += 8) {
        const __m256 c = pair_sum(run_count, k);
        const __m256 s = pair_sum(run, k);
        __m256 stored = _mm256_loadu_ps(mean_at + k);
        const __m256 mean = _mm256_mul_ps(stored, scale);
        __m256 moment = _mm256_loadu_ps(moment_at + k);
        __m256i age = load8(age_at, k);
        __m256i stale = load8(stale_at, k);
        const __m256 is_burst = _mm256_and_ps(_mm256_cmp_ps(s, _mm256_mul_ps(_mm256_mul_ps(burst, mean), c), _CMP_GT_OQ),
                                              _mm256_castsi256_ps(_mm256_cmpgt_epi32(burst_columns, stale)));
        const __m256 update = _mm256_andnot_ps(is_burst, _mm256_cmp_ps(c, min_samples, _CMP_GE_OQ));
        const __m256i update_i = _mm256_castps_si256(update);
        __m256i samples = load8(samples_at, k);
        if (_mm256_movemask_ps(update) != 0) {
            const __m256 q = pair_sum(run_square, k);
            // A bin past its first floor_columns weighs 1 / floor_columns, as most do.
            const __m256i weighed = _mm256_min_epi32(_mm256_add_epi32(age, one_i), fc);
            __m256 w = _mm256_movemask_epi8(_mm256_cmpeq_epi32(weighed, fc)) == -1
                           ? steady_weight
                           : _mm256_div_ps(one, _mm256_cvtepi32_ps(weighed));
            const __m256 is_fallen = _mm256_cmp_ps(s, _mm256_mul_ps(_mm256_mul_ps(fallen, mean), c), _CMP_LT_OQ);
            const __m256i is_fallen_i = _mm256_castps_si256(is_fallen);
            const __m256i fallen_age = _mm256_andnot_si256(_mm256_and_si256(is_fallen_i, _mm256_cmpgt_epi32(fc, age)), age);
            const __m256 fallen_w = _mm256_blendv_ps(_mm256_max_ps(w, fall_weight), one,
                                                     _mm256_castsi256_ps(_mm256_cmpeq_epi32(fallen_age, zero_i)));
            w = _mm256_blendv_ps(w, fallen_w, is_fallen);
            const __m256i new_age =
                _mm256_min_epi32(_mm256_add_epi32(_mm256_blendv_epi8(age, fallen_age, is_fallen_i), one_i), most_age);
            const __m256 per = _mm256_div_ps(one, c), keep = _mm256_sub_ps(one, w);
            const __m256 square = _mm256_mul_ps(_mm256_mul_ps(moment, mean), mean);
            const __m256 fresh = _mm256_max_ps(
                _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(keep, mean), _mm256_mul_ps(w, _mm256_mul_ps(s, per))), unscale),
                smallest);
            const __m256 scaled = _mm256_mul_ps(fresh, scale);
            const __m256 new_moment =
                _mm256_div_ps(_mm256_add_ps(_mm256_mul_ps(keep, square), _mm256_mul_ps(w, _mm256_mul_ps(q, per))),
                              _mm256_mul_ps(scaled, scaled));
            stored = _mm256_blendv_ps(stored, fresh, update);
            moment = _mm256_blendv_ps(moment, new_moment, update);
            age = _mm256_blendv_epi8(age, new_age, update_i);
            samples = _mm256_blendv_epi8(samples, _mm256_cvttps_epi32(c), update_i);
            _mm256_storeu_ps(mean_at + k, stored);
            _mm256_storeu_ps(moment_at + k, moment);
            store8(age_at, k, age);
            store8(samples_at, k, samples);
        }
        stale = _mm256_andnot_si256(update_i, _mm256_add_epi32(stale, one_i));
        store8(stale_at, k, stale);
        stale_any = _mm256_or_si256(stale_any, _mm256_cmpgt_epi32(stale, most_stale));

        __m256 spread = _mm256_sub_ps(moment, one);
        if (st.exponential_tail) spread = _mm256_max_ps(spread, one);
        const __m256 young = _mm256_max_ps(_mm256_sub_ps(one, _mm256_mul_ps(_mm256_cvtepi32_ps(age), inv_fc)), zero);
        spread = _mm256_blendv_ps(spread, _mm256_add_ps(spread, _mm256_mul_ps(_mm256_sub_ps(one, spread), young)),
                                  _mm256_cmp_ps(spread, one, _CMP_LT_OQ));
        const __m256 x = _mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(spread, zero), most_spread), steps);
        const __m256i i = _mm256_min_epi32(_mm256_cvttps_epi32(x), last_step);
        const __m256 t = _mm256_sub_ps(x, _mm256_cvtepi32_ps(i));
        // factor[i] and factor[i + 1]: neighbouring bins' spreads are alike,
        // so most often all eight lie within sixteen steps of the table, taken
        // with four loads; else four pairs side by side a gather.
        const int32_t ends = std::min(_mm_cvtsi128_si32(_mm256_castsi256_si128(i)), _mm256_extract_epi32(i, 7));
        const int32_t base = std::clamp(ends - 4, 0, kFactorSteps - 16);
        const __m256i from_base = _mm256_sub_epi32(i, _mm256_set1_epi32(base));
        __m256 f0, f1;
        if (_mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpgt_epi32(from_base, fifteen), _mm256_cmpgt_epi32(zero_i, from_base))) == 0) {
            const __m256 upper = _mm256_castsi256_ps(_mm256_cmpgt_epi32(from_base, seven));
            const float* at = st.factor + base;
            f0 = _mm256_blendv_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(at), from_base),
                                  _mm256_permutevar8x32_ps(_mm256_loadu_ps(at + 8), from_base), upper);
            f1 = _mm256_blendv_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(at + 1), from_base),
                                  _mm256_permutevar8x32_ps(_mm256_loadu_ps(at + 9), from_base), upper);
        } else {
            const __m256 low = _mm256_castpd_ps(_mm256_mask_i32gather_pd(_mm256_setzero_pd(), pairs, _mm256_castsi256_si128(i), all_pd, 8));
            const __m256 high =
                _mm256_castpd_ps(_mm256_mask_i32gather_pd(_mm256_setzero_pd(), pairs, _mm256_extracti128_si256(i, 1), all_pd, 8));
            f0 = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0))),
                                                        _MM_SHUFFLE(3, 1, 2, 0)));
            f1 = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1))),
                                                        _MM_SHUFFLE(3, 1, 2, 0)));
        }
        const __m256 f = _mm256_add_ps(f0, _mm256_mul_ps(t, _mm256_sub_ps(f1, f0)));
        const __m256i powers = _mm256_min_epi32(
            _mm256_max_epi32(_mm256_srli_epi32(_mm256_mullo_epi32(age, samples), 1), one_i), most_samples);
        // Most bins hold full running means of as many neighbours: one look.
        const int32_t first = _mm_cvtsi128_si32(_mm256_castsi256_si128(powers));
        const __m256 few = _mm256_movemask_epi8(_mm256_cmpeq_epi32(powers, _mm256_set1_epi32(first))) == -1
                               ? _mm256_set1_ps(st.few[first])
                               : _mm256_mask_i32gather_ps(zero, st.few, powers, _mm256_castsi256_ps(all_i), 4);
        const __m256 level = _mm256_mul_ps(_mm256_mul_ps(f, few), stored);
        _mm256_storeu_ps(held + k, level);
        _mm256_storeu_ps(threshold + k, level);
    }
    if (_mm256_movemask_epi8(stale_any) != 0) refresh = true;
    return k;
}

// The column's noise samples: every power within kCensor of its floor, scaled;
// their squares and counts; and their runs of kRun bins, eight at a time where
// the machine can (the same sums in the same order).
__attribute__((target("avx2"))) size_t noise_samples_avx2(NoiseFloor& nf, const float* p, size_t n, float scale) {
    const __m256 censor = _mm256_set1_ps(kCensor), by = _mm256_set1_ps(scale), one = _mm256_set1_ps(1);
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256 v = _mm256_loadu_ps(p + k);
        const __m256 noise = _mm256_cmp_ps(v, _mm256_mul_ps(censor, _mm256_loadu_ps(nf.mean.data() + k)), _CMP_LE_OQ);
        const __m256 x = _mm256_and_ps(_mm256_mul_ps(v, by), noise);
        _mm256_storeu_ps(nf.noise.data() + k, x);
        _mm256_storeu_ps(nf.noise_square.data() + k, _mm256_mul_ps(x, x));
        _mm256_storeu_ps(nf.noise_count.data() + k, _mm256_and_ps(one, noise));
    }
    return k;
}

// The sum of v[0..kRun), in the same order wherever it is taken.
template <typename T, typename Add>
inline T run_of(const T* v, Add add) {
    static_assert(kRun == 10);
    return add(add(add(add(v[0], v[1]), add(v[2], v[3])), add(add(v[4], v[5]), add(v[6], v[7]))), add(v[8], v[9]));
}

// run_of, eight runs at a time.
__attribute__((target("avx2"), always_inline)) inline __m256 run8(const float* v) {
    const __m256 a = _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(v), _mm256_loadu_ps(v + 1)),
                                   _mm256_add_ps(_mm256_loadu_ps(v + 2), _mm256_loadu_ps(v + 3)));
    const __m256 b = _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(v + 4), _mm256_loadu_ps(v + 5)),
                                   _mm256_add_ps(_mm256_loadu_ps(v + 6), _mm256_loadu_ps(v + 7)));
    return _mm256_add_ps(_mm256_add_ps(a, b), _mm256_add_ps(_mm256_loadu_ps(v + 8), _mm256_loadu_ps(v + 9)));
}

__attribute__((target("avx2"))) size_t runs_avx2(NoiseFloor& nf, size_t runs) {
    size_t k = 0;
    for (; k + 8 <= runs; k += 8) {
        _mm256_storeu_ps(nf.run.data() + k, run8(nf.noise.data() + k));
        _mm256_storeu_ps(nf.run_square.data() + k, run8(nf.noise_square.data() + k));
        _mm256_storeu_ps(nf.run_count.data() + k, run8(nf.noise_count.data() + k));
    }
    return k;
}

void noise_samples(NoiseFloor& nf, std::span<const float> p, float scale, bool vector) {
    const size_t n = p.size();
    for (auto* v : {&nf.noise, &nf.noise_square, &nf.noise_count}) v->resize(n);
    size_t k = vector ? noise_samples_avx2(nf, p.data(), n, scale) : 0;
    for (; k < n; ++k) {
        const bool noise = p[k] <= kCensor * nf.mean[k];
        const float x = noise ? p[k] * scale : 0;
        nf.noise[k] = x;
        nf.noise_square[k] = x * x;
        nf.noise_count[k] = noise ? 1 : 0;
    }
    // A run starts at every bin with kRun bins from it.
    const size_t runs = n >= static_cast<size_t>(kRun) ? n - kRun + 1 : 0;
    for (auto* v : {&nf.run, &nf.run_square, &nf.run_count}) v->resize(runs);
    k = vector ? runs_avx2(nf, runs) : 0;
    const auto add = [](float a, float b) { return a + b; };
    for (; k < runs; ++k) {
        nf.run[k] = run_of(nf.noise.data() + k, add);
        nf.run_square[k] = run_of(nf.noise_square.data() + k, add);
        nf.run_count[k] = run_of(nf.noise_count.data() + k, add);
    }
}

// The power of two that brings the column's floors, from the least to the
// greatest, about 1: their squares then span no more than float's range
// (powers from kSmallest to 1e6 and beyond, kCensor above them, squared).
__attribute__((target("avx2"))) void extremes_avx2(const float* v, size_t n, float& least, float& most) {
    __m256 lo = _mm256_set1_ps(least), hi = _mm256_set1_ps(most);
    for (size_t k = 0; k + 8 <= n; k += 8) {
        const __m256 x = _mm256_loadu_ps(v + k);
        lo = _mm256_min_ps(x, lo);
        hi = _mm256_max_ps(x, hi);
    }
    alignas(32) float lanes[16];
    _mm256_store_ps(lanes, lo);
    _mm256_store_ps(lanes + 8, hi);
    for (int32_t j = 0; j < 8; ++j) {
        least = vmin(lanes[j], least);
        most = vmax(lanes[8 + j], most);
    }
}

float floor_scale(const std::vector<float>& mean, bool vector) {
    float least = mean[0], most = mean[0];
    size_t k = 0;
    if (vector) {
        extremes_avx2(mean.data(), mean.size(), least, most);
        k = mean.size() / 8 * 8;
    }
    for (; k < mean.size(); ++k) {
        least = vmin(mean[k], least);
        most = vmax(mean[k], most);
    }
    least = vmax(least, kSmallest);
    most = vmin(vmax(most, least), 1e30f);
    return std::ldexp(1.0f, -(std::ilogb(least) + std::ilogb(most)) / 2);
}

}  // namespace

void track_noise_floor(NoiseFloor& nf, std::span<const float> p, bool exponential_tail) {
    const size_t n = p.size();
    if (n == 0) return;
    if (nf.factor.empty()) set_false_alarm(nf, nf.false_alarm);
    if (nf.mean.size() != n) nf.columns = 0;
    if (nf.columns == 0) {
        fresh_floor(nf, p, nf.fresh);
        nf.mean.assign(nf.fresh.begin(), nf.fresh.end());
        nf.moment.assign(n, 2);
        nf.stale.assign(n, 0);
        nf.samples.assign(n, 0);
        nf.age.assign(n, 0);
        nf.threshold.assign(n, 0);
        nf.held_threshold.assign(n, 0);
    }
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const bool vector = avx2 && nf.vector_steps;
    const int32_t fc = std::max(1, nf.floor_columns);
    BinStep step;
    step.factor = nf.factor.data();
    step.pairs = nf.factor_pairs.data();
    step.few = nf.few_samples.data();
    step.scale = floor_scale(nf.mean, vector);
    step.unscale = 1 / step.scale;
    step.inv_fc = 1.0f / static_cast<float>(fc);
    step.fc = fc;
    step.most_age = 2 * nf.floor_columns;
    step.most_stale = 4 * nf.floor_columns;
    step.burst_columns = std::max(4, nf.floor_columns / 6);
    step.exponential_tail = exponential_tail;

    // The noise samples: the powers within kCensor of their floor.
    noise_samples(nf, p, step.scale, vector);

    // Each bin's floor from its neighbours, and at once its threshold.
    bool refresh = false;
    const int32_t bins = static_cast<int32_t>(n);
    const int32_t inner_from = kFloorReach, inner_to = bins - kFloorReach;
    int32_t k = 0;
    for (; k < std::min(inner_from, bins); ++k) refresh |= track_bin(nf, step, static_cast<size_t>(k), edge_neighbours(nf, k, bins));
    if (vector && inner_to - inner_from >= 8) k = track_bins_avx2(nf, step, inner_from, inner_to, refresh);
    for (; k < inner_to; ++k) refresh |= track_bin(nf, step, static_cast<size_t>(k), inner_neighbours(nf, static_cast<size_t>(k)));
    for (; k < bins; ++k) refresh |= track_bin(nf, step, static_cast<size_t>(k), edge_neighbours(nf, k, bins));
    if (refresh) {
        fresh_floor(nf, p, nf.fresh);
        for (size_t k = 0; k < n; ++k) {
            if (nf.stale[k] <= 4 * nf.floor_columns) continue;
            nf.mean[k] = static_cast<float>(nf.fresh[k]);
            nf.moment[k] = 2;
            nf.stale[k] = 0;
            nf.samples[k] = 0;
            nf.age[k] = 0;
            // A fresh floor: one channel's tail over one sample of it.
            const float level = nf.factor[kFactorSteps / 2] * nf.few_samples[1] * nf.mean[k];
            nf.held_threshold[k] = level;
            nf.threshold[k] = level;
        }
    }
    ++nf.columns;

    apply_burst_rule(nf, p);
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
