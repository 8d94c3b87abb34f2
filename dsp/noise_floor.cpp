// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/noise_floor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <immintrin.h>

namespace {

constexpr int32_t kMinSamples = 6;    // neighbours a floor sample needs
constexpr double kBurst = 2;          // a floor sample above this many floors is a burst
constexpr double kBurstMargin = 4;    // how far a signal stands out of a burst's level
constexpr double kFallen = 0.25;      // a floor sample below this share of the floor
constexpr double kFallWeight = 0.25;  // weighs at least this much
constexpr int32_t kSegment = 32;      // [bins] of a median for a fresh start
constexpr float kSmallest = 1e-30f;   // floor of digital silence

const float kLn2 = static_cast<float>(std::log(2.0));

// The stretches of kSegment bins a column's medians are taken over.
int32_t segment_count(int32_t n) { return std::max<int32_t>(1, n / kSegment); }
int32_t segment_start(int32_t s, int32_t n) { return s * n / segment_count(n); }

// The median of the powers of stretch s over ln 2, at least kSmallest.
float segment_median(NoiseFloor& nf, std::span<const float> p, int32_t s) {
    const int32_t n = static_cast<int32_t>(p.size());
    const int32_t a = segment_start(s, n), b = segment_start(s + 1, n);
    nf.scratch.assign(p.begin() + a, p.begin() + b);
    auto mid = nf.scratch.begin() + (b - a - 1) / 2;
    std::nth_element(nf.scratch.begin(), mid, nf.scratch.end());
    return std::max(*mid / kLn2, kSmallest);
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
__attribute__((target("avx2"))) double least_avx2(const double* v, int32_t a, int32_t b) {
    __m256d m = _mm256_set1_pd(v[a]);
    int32_t k = a;
    for (; k + 4 <= b; k += 4) m = _mm256_min_pd(m, _mm256_loadu_pd(v + k));
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, m);
    double least = std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3]));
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

double least_of(const double* v, int32_t a, int32_t b) {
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
    const double* rec;   // 1 / i
    const float* factor;
    const float* pairs;  // factor[i], factor[i + 1] at 2 i, 2 i + 1
    const float* few;
    double inv_fc;
    int32_t fc, most_age, most_stale, burst_columns, last;
    bool exponential_tail;
};

// One bin's floor from its neighbours' running sums, and its threshold. True
// when the bin has had no sample for so long that it must start afresh.
inline bool track_bin(NoiseFloor& nf, const BinStep& st, int32_t k) {
    const int32_t a = std::max(0, k - kFloorReach), b = std::min(st.last, k + kFloorReach) + 1;
    const int32_t ga = std::max(0, k - kFloorGuard), gb = std::min(st.last, k + kFloorGuard) + 1;
    const int32_t c = nf.count[b] - nf.count[a] - (nf.count[gb] - nf.count[ga]);
    const size_t at = static_cast<size_t>(k);
    const double s = nf.sum[b] - nf.sum[a] - (nf.sum[gb] - nf.sum[ga]);
    double mean = nf.mean[at];
    int32_t age = nf.age[at];
    bool refresh = false;
    // A burst over a whole stretch of the band (a sferic) leaves samples
    // under the censor too: a mean of them far above the floor is no sample
    // of the noise, or bursts would ratchet the floor up. One that lasts
    // longer than a burst is the noise, risen (or the floor was too low).
    const bool burst = s > kBurst * mean * c && nf.stale[at] < st.burst_columns;
    if (c >= kMinSamples && !burst) {
        const double q = nf.sum_square[b] - nf.sum_square[a] - (nf.sum_square[gb] - nf.sum_square[ga]);
        // The first samples of a bin weigh alike; later ones decay over floor_columns.
        double w = st.rec[std::min(age + 1, st.fc)];
        // Far below the floor: the floor was lifted by what went before (the
        // first column a burst, a recording's start), and comes down at once
        // while young, within a few columns later.
        if (s < kFallen * mean * c) {
            if (age < st.fc) age = 0;  // its floor starts here
            w = age == 0 ? 1 : std::max(w, kFallWeight);
        }
        const double per = st.rec[c];
        mean = std::max<double>(mean + w * (s * per - mean), kSmallest);
        nf.mean[at] = mean;
        nf.square[at] += w * (q * per - nf.square[at]);
        nf.stale[at] = 0;
        nf.samples[at] = c;
        age = std::min(age + 1, st.most_age);
        nf.age[at] = age;
    } else if (++nf.stale[at] > st.most_stale) {
        // The noise has risen for good beyond the censor: the bin starts
        // afresh, and its threshold with it.
        refresh = true;
    }

    double spread = nf.square[at] / (mean * mean) - 1;
    if (st.exponential_tail) spread = std::max(spread, 1.0);
    // The spread is as uncertain as the mean in a bin's first columns: until
    // its running means are full, a threshold nearer one channel's tail.
    const double young = std::max(0.0, 1 - age * st.inv_fc);
    if (spread < 1) spread += (1 - spread) * young;
    const double x = std::clamp(spread, 0.0, static_cast<double>(kMaxSpread)) * (kFactorSteps / kMaxSpread);
    const int32_t i = std::min(static_cast<int32_t>(x), kFactorSteps - 1);
    const double t = x - i;
    const double f = st.factor[i] + t * (st.factor[i + 1] - st.factor[i]);
    // Powers the running mean holds: its columns (it weighs about 2
    // floor_columns of them) times the neighbours of each, counted half as
    // the window's overlap ties neighbouring bins together.
    const int64_t powers = std::clamp<int64_t>(int64_t{age} * nf.samples[at] / 2, 1, kMaxSamples);
    const float level = static_cast<float>(f * st.few[powers] * mean);
    nf.held_threshold[at] = level;
    nf.threshold[at] = level;
    return refresh;
}

// The sums of bins k..k+3's neighbours from running sums, as track_bin takes them.
__attribute__((target("avx2"))) inline __m256d window_sum(const double* v, int32_t k) {
    const __m256d outer = _mm256_sub_pd(_mm256_loadu_pd(v + k + kFloorReach + 1), _mm256_loadu_pd(v + k - kFloorReach));
    const __m256d inner = _mm256_sub_pd(_mm256_loadu_pd(v + k + kFloorGuard + 1), _mm256_loadu_pd(v + k - kFloorGuard));
    return _mm256_sub_pd(outer, inner);
}

__attribute__((target("avx2"))) inline __m128i load4(const int32_t* v, int32_t k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + k));
}

// track_bin for bins from..to (all of whose neighbours lie inside the
// column), four at a time, the same arithmetic in the same order. Returns the
// first bin not done.
__attribute__((target("avx2"))) int32_t track_bins_avx2(NoiseFloor& nf, const BinStep& st, int32_t from, int32_t to,
                                                        bool& refresh) {
    const double* sum = nf.sum.data();
    const double* sq = nf.sum_square.data();
    const int32_t* count = nf.count.data();
    double* mean_at = nf.mean.data();
    double* square_at = nf.square.data();
    int32_t* stale_at = nf.stale.data();
    int32_t* samples_at = nf.samples.data();
    int32_t* age_at = nf.age.data();
    float* threshold = nf.threshold.data();
    float* held = nf.held_threshold.data();
    const __m256d burst = _mm256_set1_pd(kBurst), fallen = _mm256_set1_pd(kFallen);
    const __m256d fall_weight = _mm256_set1_pd(kFallWeight), one = _mm256_set1_pd(1), zero = _mm256_setzero_pd();
    const __m256d smallest = _mm256_set1_pd(static_cast<double>(kSmallest));
    const __m256d most_spread = _mm256_set1_pd(static_cast<double>(kMaxSpread));
    const __m256d steps = _mm256_set1_pd(static_cast<double>(kFactorSteps / kMaxSpread));
    const __m256d inv_fc = _mm256_set1_pd(st.inv_fc);
    const __m128i min_samples = _mm_set1_epi32(kMinSamples - 1), burst_columns = _mm_set1_epi32(st.burst_columns);
    const __m128i fc = _mm_set1_epi32(st.fc), most_age = _mm_set1_epi32(st.most_age);
    const __m128i most_stale = _mm_set1_epi32(st.most_stale), last_step = _mm_set1_epi32(kFactorSteps - 1);
    const __m128i one_i = _mm_set1_epi32(1), zero_i = _mm_setzero_si128(), most_samples = _mm_set1_epi32(kMaxSamples);
    __m128i stale_any = zero_i;
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    const __m128 all_ps = _mm_castsi128_ps(_mm_set1_epi32(-1));
    int32_t k = from;
    for (; k + 4 <= to; k += 4) {
        const __m128i ci = _mm_sub_epi32(_mm_sub_epi32(load4(count + kFloorReach + 1, k), load4(count - kFloorReach, k)),
                                         _mm_sub_epi32(load4(count + kFloorGuard + 1, k), load4(count - kFloorGuard, k)));
        const __m256d c = _mm256_cvtepi32_pd(ci);
        const __m256d s = window_sum(sum, k);
        __m256d mean = _mm256_loadu_pd(mean_at + k);
        __m256d square = _mm256_loadu_pd(square_at + k);
        __m128i age = load4(age_at, k);
        __m128i stale = load4(stale_at, k);
        __m128i samples = load4(samples_at, k);
        const __m256d is_burst = _mm256_and_pd(
            _mm256_cmp_pd(s, _mm256_mul_pd(_mm256_mul_pd(burst, mean), c), _CMP_GT_OQ),
            _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmplt_epi32(stale, burst_columns))));
        const __m128i update_i = _mm_andnot_si128(
            _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(is_burst), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7))),
            _mm_cmpgt_epi32(ci, min_samples));
        const __m256d update = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(update_i));
        if (_mm_movemask_epi8(update_i) != 0) {
            const __m256d q = window_sum(sq, k);
            // A bin past its first floor_columns weighs 1 / floor_columns, as most do.
            const __m128i weighed = _mm_min_epi32(_mm_add_epi32(age, one_i), fc);
            __m256d w = _mm_movemask_epi8(_mm_cmpeq_epi32(weighed, fc)) == 0xFFFF
                            ? _mm256_set1_pd(st.rec[st.fc])
                            : _mm256_mask_i32gather_pd(zero, st.rec, weighed, all, 8);
            const __m128i is_fallen_i = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
                _mm256_castpd_si256(_mm256_cmp_pd(s, _mm256_mul_pd(_mm256_mul_pd(fallen, mean), c), _CMP_LT_OQ)),
                _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)));
            __m128i fallen_age = _mm_andnot_si128(_mm_and_si128(is_fallen_i, _mm_cmplt_epi32(age, fc)), age);
            const __m256d fallen_w = _mm256_blendv_pd(
                _mm256_max_pd(w, fall_weight), one, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmpeq_epi32(fallen_age, zero_i))));
            const __m256d is_fallen = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(is_fallen_i));
            w = _mm256_blendv_pd(w, fallen_w, is_fallen);
            const __m128i new_age = _mm_min_epi32(_mm_add_epi32(_mm_blendv_epi8(age, fallen_age, is_fallen_i), one_i), most_age);
            const __m256d per = _mm256_mask_i32gather_pd(zero, st.rec, ci, all, 8);
            const __m256d new_mean = _mm256_max_pd(
                _mm256_add_pd(mean, _mm256_mul_pd(w, _mm256_sub_pd(_mm256_mul_pd(s, per), mean))), smallest);
            const __m256d new_square =
                _mm256_add_pd(square, _mm256_mul_pd(w, _mm256_sub_pd(_mm256_mul_pd(q, per), square)));
            mean = _mm256_blendv_pd(mean, new_mean, update);
            square = _mm256_blendv_pd(square, new_square, update);
            age = _mm_blendv_epi8(age, new_age, update_i);
            samples = _mm_blendv_epi8(samples, ci, update_i);
            _mm256_storeu_pd(mean_at + k, mean);
            _mm256_storeu_pd(square_at + k, square);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(age_at + k), age);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(samples_at + k), samples);
        }
        stale = _mm_andnot_si128(update_i, _mm_add_epi32(stale, one_i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(stale_at + k), stale);
        stale_any = _mm_or_si128(stale_any, _mm_cmpgt_epi32(stale, most_stale));

        __m256d spread = _mm256_sub_pd(_mm256_div_pd(square, _mm256_mul_pd(mean, mean)), one);
        if (st.exponential_tail) spread = _mm256_max_pd(spread, one);
        const __m256d young = _mm256_max_pd(_mm256_sub_pd(one, _mm256_mul_pd(_mm256_cvtepi32_pd(age), inv_fc)), zero);
        spread = _mm256_blendv_pd(spread, _mm256_add_pd(spread, _mm256_mul_pd(_mm256_sub_pd(one, spread), young)),
                                  _mm256_cmp_pd(spread, one, _CMP_LT_OQ));
        const __m256d x = _mm256_mul_pd(_mm256_min_pd(_mm256_max_pd(spread, zero), most_spread), steps);
        const __m128i i = _mm_min_epi32(_mm256_cvttpd_epi32(x), last_step);
        const __m256d t = _mm256_sub_pd(x, _mm256_cvtepi32_pd(i));
        // factor[i] and factor[i + 1] side by side, in one gather.
        const __m256 pairs = _mm256_castpd_ps(_mm256_mask_i32gather_pd(zero, reinterpret_cast<const double*>(st.pairs), i, all, 8));
        const __m256 split = _mm256_permutevar8x32_ps(pairs, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
        const __m128 f0 = _mm256_castps256_ps128(split), f1 = _mm256_extractf128_ps(split, 1);
        const __m256d f = _mm256_add_pd(_mm256_cvtps_pd(f0), _mm256_mul_pd(t, _mm256_cvtps_pd(_mm_sub_ps(f1, f0))));
        const __m128i powers = _mm_min_epi32(_mm_max_epi32(_mm_srli_epi32(_mm_mullo_epi32(age, samples), 1), one_i), most_samples);
        const __m256d few = _mm256_cvtps_pd(_mm_mask_i32gather_ps(_mm_setzero_ps(), st.few, powers, all_ps, 4));
        const __m128 level = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_mul_pd(f, few), mean));
        _mm_storeu_ps(held + k, level);
        _mm_storeu_ps(threshold + k, level);
    }
    if (_mm_movemask_epi8(stale_any) != 0) refresh = true;
    return k;
}

}  // namespace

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
    const int32_t fc = std::max(1, nf.floor_columns);
    const size_t reciprocals = static_cast<size_t>(std::max(fc, 2 * kFloorReach) + 1);
    if (nf.reciprocal.size() != reciprocals) {
        // 1 / i for the neighbours counted and the columns weighed.
        nf.reciprocal.resize(reciprocals);
        nf.reciprocal[0] = 0;
        for (size_t i = 1; i < nf.reciprocal.size(); ++i) nf.reciprocal[i] = 1.0 / static_cast<double>(i);
    }

    // Running sums of the noise samples: the powers within kCensor of their floor.
    nf.sum.resize(n + 1);
    nf.sum_square.resize(n + 1);
    nf.count.resize(n + 1);
    {
        double sum = 0, sum_square = 0;
        int32_t count = 0;
        double* ps = nf.sum.data();
        double* pq = nf.sum_square.data();
        int32_t* pc = nf.count.data();
        const double* mean = nf.mean.data();
        ps[0] = pq[0] = 0;
        pc[0] = 0;
        for (size_t k = 0; k < n; ++k) {
            const double v = p[k];
            const bool noise = v <= kCensor * mean[k];
            const double x = noise ? v : 0;
            sum += x;
            sum_square += x * x;
            count += noise;
            ps[k + 1] = sum;
            pq[k + 1] = sum_square;
            pc[k + 1] = count;
        }
    }

    // Each bin's floor from its neighbours, and at once its threshold.
    BinStep step;
    step.rec = nf.reciprocal.data();
    step.factor = nf.factor.data();
    step.pairs = nf.factor_pairs.data();
    step.few = nf.few_samples.data();
    step.inv_fc = 1.0 / fc;
    step.fc = fc;
    step.most_age = 2 * nf.floor_columns;
    step.most_stale = 4 * nf.floor_columns;
    step.burst_columns = std::max(4, nf.floor_columns / 6);
    step.last = static_cast<int32_t>(n) - 1;
    step.exponential_tail = exponential_tail;
    bool refresh = false;
    int32_t k = 0;
    static const bool avx2 = __builtin_cpu_supports("avx2");
    // Bins whose neighbours all lie inside the column, four at a time.
    const int32_t inner_from = kFloorReach, inner_to = static_cast<int32_t>(n) - kFloorReach;
    if (avx2 && nf.vector_steps && inner_to - inner_from >= 4) {
        for (; k < inner_from; ++k) refresh |= track_bin(nf, step, k);
        k = track_bins_avx2(nf, step, inner_from, inner_to, refresh);
    }
    for (; k <= step.last; ++k) refresh |= track_bin(nf, step, k);
    if (refresh) {
        fresh_floor(nf, p, nf.fresh);
        for (size_t k = 0; k < n; ++k) {
            if (nf.stale[k] <= 4 * nf.floor_columns) continue;
            nf.mean[k] = nf.fresh[k];
            nf.square[k] = 2 * nf.fresh[k] * nf.fresh[k];
            nf.stale[k] = 0;
            nf.samples[k] = 0;
            nf.age[k] = 0;
            // A fresh floor: one channel's tail over one sample of it.
            const double f = nf.factor[kFactorSteps / 2];
            const float level = static_cast<float>(f * nf.few_samples[1] * nf.mean[k]);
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
