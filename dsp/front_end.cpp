// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/front_end.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <xmmintrin.h>

#include "base/geometry.h"
#include "base/options.h"
#include "capture/sample_ring.h"
#include "dsp/bin_analyzer.h"

namespace {
constexpr double kTwoPi = 6.283185307179586476925286766559005768;
}  // namespace

void init_front_end(DecimatingFrontEnd& fe, Options& o, const Geometry& g) {
    const int32_t n = g.fft_size;

    // Both terms rounded to double before they are added.
    const double turn = 0.25 / o.decimation;
    const double shift = static_cast<double>(o.mix_freq) / o.sample_rate;
    fe.mixer_step = turn + shift;
    fe.lp_coef = static_cast<float>(1.0 / (2.0 * o.decimation));
    fe.lp_keep = static_cast<float>(1 - static_cast<double>(fe.lp_coef));
    // A negative DECFIL= would leave the output stage below the arrays: no stages then.
    fe.lp_stages = static_cast<int16_t>(std::max(0, o.fir_length / 2));
    fe.hop_divisor = o.overlap;
    o.overlap = 1;

    fe.mixer_phase = 0;
    size_t branch_len = static_cast<size_t>(std::max<int32_t>(o.fir_length + 2, 2 * fe.lp_stages + 2));
    fe.cos_branch.assign(branch_len, 0.0f);
    fe.sin_branch.assign(branch_len, 0.0f);
    fe.decim_count = 0;
    fe.quad_step = 0;
    fe.decimated_ring.assign(static_cast<size_t>(2 * n), 0.0f);
    fe.fe_write_pos = 0;
    fe.fe_block_start = 0;
    fe.fe_boundary = static_cast<int16_t>((2 * (n / fe.hop_divisor)) & (2 * n - 1));
    fe.fe_block_ready = 0;
}

namespace {

// Amplitude response of the M stages at x [cycles per input frame] from the mixer.
double stages_gain(const DecimatingFrontEnd& fe, double x) {
    const double keep = fe.lp_keep, coef = fe.lp_coef;
    const double stage = coef / std::sqrt(1 - 2 * keep * std::cos(static_cast<double>(kTwoPi) * x) + keep * keep);
    return std::pow(stage, fe.lp_stages);
}

// [dB] how far the strongest image at f [cycles per output frame, 0..1/2]
// stays below the frequency f stands for.
double image_margin_db(const DecimatingFrontEnd& fe, int16_t decimation, double f) {
    // The complex base band at v [cycles per output frame] lands at v + 1/4 and,
    // as its conjugate, at -(v + 1/4): f stands for v = f - 1/4 and takes the
    // conjugate of v' = -f - 1/4 too, each also from every alias v + m.
    const double d = decimation;
    const double own = stages_gain(fe, (f - 0.25) / d);
    double image = 0;
    for (int m = -decimation; m <= decimation; ++m) {
        if (m % decimation != 0) image = std::max(image, stages_gain(fe, (f - 0.25 + m) / d));
        image = std::max(image, stages_gain(fe, (-f - 0.25 + m) / d));
    }
    return 20 * std::log10(own / image);
}

}  // namespace

double image_suppression_db(const DecimatingFrontEnd& fe, int32_t n, int16_t decimation, int32_t b) {
    double least = 1e9;
    for (double part : {-0.5, 0.0, 0.5}) least = std::min(least, image_margin_db(fe, decimation, (b + part) / n));
    return least;
}

BinRange image_free_bins(const DecimatingFrontEnd& fe, int32_t n, int16_t decimation, double min_db) {
    auto clean = [&](int32_t b) { return image_suppression_db(fe, n, decimation, b) >= min_db; };
    BinRange r;
    const int32_t centre = n / 4;
    if (!clean(centre)) return r;
    r.lo = r.hi = centre;
    while (r.lo > 0 && clean(r.lo - 1)) --r.lo;
    while (r.hi < n / 2 && clean(r.hi + 1)) ++r.hi;
    return r;
}

namespace {

// The four chains side by side in one vector: (E, H) of the cosine branch, then
// of the sine branch.
struct Chains {
    float* cb;
    float* sb;
    __m128 get(int32_t k) const { return _mm_setr_ps(cb[2 * k], cb[2 * k + 1], sb[2 * k], sb[2 * k + 1]); }
    void put(int32_t k, __m128 v) const {
        alignas(16) float f[4];
        _mm_store_ps(f, v);
        cb[2 * k] = f[0];
        cb[2 * k + 1] = f[1];
        sb[2 * k] = f[2];
        sb[2 * k + 1] = f[3];
    }
};

// The frames of one call through the mixer, the M low-pass stages of all four
// chains and the decimation. Stages holds M + 1 vectors (stage 0 the mixed
// product); with M fixed at compile time they all stay in registers, so that
// each frame costs a few cycles rather than a round trip through memory per stage.
template <int32_t FixedM>
void run_frames(DecimatingFrontEnd& fe, const Options& o, const SampleRing& ring, const BlockScheduler& sched,
                int32_t n, int32_t hop, __m128* stages, int32_t m) {
    if constexpr (FixedM >= 0) m = FixedM;
    const int32_t ring_mask = 2 * n - 1;
    const int16_t threshold = o.blanker_threshold;
    const int16_t decimation = o.decimation;
    const __m128 coef = _mm_set1_ps(fe.lp_coef);
    const __m128 keep = _mm_set1_ps(fe.lp_keep);
    __m128 fixed[FixedM >= 0 ? FixedM + 1 : 1];
    __m128* st = FixedM >= 0 ? fixed : stages;
    if constexpr (FixedM >= 0) {
#pragma GCC unroll 16
        for (int32_t k = 0; k <= FixedM; ++k) fixed[k] = stages[k];
    }

    // The mixer's phase is counted in cycles (double, reduced once per call);
    // the oscillator is a phasor turned by one step per frame and set from that
    // count at every call, so its angle keeps the count's resolution instead of
    // that of a binary32 angle that grows to thousands of radians within a call.
    fe.mixer_phase = fe.mixer_phase - std::floor(fe.mixer_phase);
    const double first = kTwoPi * (fe.mixer_phase + fe.mixer_step);
    const double turn = kTwoPi * fe.mixer_step;
    double osc_re = std::cos(first), osc_im = std::sin(first);
    const double step_re = std::cos(turn), step_im = std::sin(turn);
    fe.mixer_phase += n * fe.mixer_step;

    for (int32_t c = 0; c < n; ++c) {
        const float cs = static_cast<float>(osc_re);
        const float sn = static_cast<float>(osc_im);
        const double next_re = osc_re * step_re - osc_im * step_im;
        osc_im = osc_re * step_im + osc_im * step_re;
        osc_re = next_re;

        const float e = blanked(block_sample(ring, sched, 2 * c), threshold);
        const float h = blanked(block_sample(ring, sched, 2 * c + 1), threshold);
        st[0] = _mm_mul_ps(_mm_setr_ps(e, h, e, h), _mm_setr_ps(cs, cs, sn, sn));
        // One input frame passes through all stages at once; each stage's own
        // recursion is the only chain from frame to frame.
#pragma GCC unroll 16
        for (int32_t k = 1; k <= m; ++k) st[k] = _mm_add_ps(_mm_mul_ps(st[k], keep), _mm_mul_ps(st[k - 1], coef));

        fe.decim_count = static_cast<int16_t>(fe.decim_count + 1);
        if (fe.decim_count < decimation) continue;

        // One output frame: -sin, +cos, +sin, -cos, ... times 2 moves the base band up
        // by a quarter of the output rate and keeps its real part.
        fe.decim_count = 0;
        fe.quad_step = static_cast<int16_t>((fe.quad_step + 1) & 3);
        const float sign = static_cast<float>(2 * ((fe.quad_step & 2) - 1));
        alignas(16) float out[4];
        _mm_store_ps(out, st[m]);
        const float* branch = (fe.quad_step & 1) ? out + 2 : out;
        float* at = fe.decimated_ring.data() + fe.fe_write_pos;
        at[0] = branch[0] * sign;
        at[1] = branch[1] * sign;
        fe.fe_write_pos = static_cast<int16_t>((fe.fe_write_pos + 2) & ring_mask);
        if (fe.fe_write_pos == fe.fe_boundary) {
            fe.fe_block_start = fe.fe_boundary;
            fe.fe_boundary = static_cast<int16_t>((fe.fe_boundary + hop) & ring_mask);
            fe.fe_block_ready = 1;
        }
    }
    if constexpr (FixedM >= 0) {
#pragma GCC unroll 16
        for (int32_t k = 0; k <= FixedM; ++k) stages[k] = fixed[k];
    }
}

template <int32_t... Ms>
void run_frames_for(int32_t m, std::integer_sequence<int32_t, Ms...>, DecimatingFrontEnd& fe, const Options& o,
                    const SampleRing& ring, const BlockScheduler& sched, int32_t n, int32_t hop, __m128* stages) {
    const bool fixed = ((m == Ms ? (run_frames<Ms>(fe, o, ring, sched, n, hop, stages, m), true) : false) || ...);
    if (!fixed) run_frames<-1>(fe, o, ring, sched, n, hop, stages, m);
}

}  // namespace

void run_front_end(DecimatingFrontEnd& fe, const Options& o, const Geometry& g, const SampleRing& ring,
                   const BlockScheduler& sched) {
    const int32_t n = g.fft_size;
    const int32_t m = fe.lp_stages;
    const Chains chains{fe.cos_branch.data(), fe.sin_branch.data()};
    constexpr int32_t kFixed = 13;  // stage counts up to 12 run with the stages in registers
    __m128 small[kFixed];
    std::vector<float> big(m < kFixed ? 0 : static_cast<size_t>(4 * m + 8));
    // Four floats of room to align the vectors on.
    __m128* stages = m < kFixed ? small : reinterpret_cast<__m128*>((reinterpret_cast<uintptr_t>(big.data()) + 15) & ~uintptr_t{15});
    for (int32_t k = 0; k <= m; ++k) stages[k] = chains.get(k);
    run_frames_for(m, std::make_integer_sequence<int32_t, kFixed>{}, fe, o, ring, sched, n,
                   2 * (n / fe.hop_divisor), stages);
    for (int32_t k = 0; k <= m; ++k) chains.put(k, stages[k]);
}
