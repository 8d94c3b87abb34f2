#include "dsp/front_end.h"

#include <algorithm>
#include <cmath>

#include "base/geometry.h"
#include "base/options.h"
#include "capture/sample_ring.h"
#include "dsp/bin_analyzer.h"

namespace {
using ext = long double;  // the extended precision of every statement
constexpr ext kTwoPi = 6.283185307179586476925286766559005768L;
}  // namespace

void init_front_end(DecimatingFrontEnd& fe, Options& o, const Geometry& g) {
    const int32_t n = g.fft_size;

    // Both terms rounded to DOUBLE before they are added.
    double turn = static_cast<double>(static_cast<ext>(0.25) / o.decimation);
    double shift = static_cast<double>(static_cast<ext>(o.mix_freq) / o.sample_rate);
    fe.mixer_step = static_cast<double>(static_cast<ext>(turn) + shift);
    fe.lp_coef = static_cast<float>(static_cast<ext>(1) / (static_cast<ext>(2) * o.decimation));
    fe.lp_keep = static_cast<float>(1 - static_cast<ext>(fe.lp_coef));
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

void run_front_end(DecimatingFrontEnd& fe, const Options& o, const Geometry& g, const SampleRing& ring,
                   const BlockScheduler& sched) {
    const int32_t n = g.fft_size;
    const int32_t ring_mask = 2 * n - 1;
    const int32_t hop = 2 * (n / fe.hop_divisor);
    const int16_t threshold = o.blanker_threshold;
    const int16_t decimation = o.decimation;
    const int32_t m = fe.lp_stages;
    const ext coef = fe.lp_coef;
    const ext keep = fe.lp_keep;
    float* cb = fe.cos_branch.data();
    float* sb = fe.sin_branch.data();

    // The mixer's phase is counted in cycles (DOUBLE, reduced once per call);
    // the oscillator is a phasor turned by one step per frame and set from that
    // count at every call, so its angle keeps the count's resolution instead of
    // that of a binary32 angle that grows to thousands of radians within a call.
    fe.mixer_phase = fe.mixer_phase - std::floor(fe.mixer_phase);
    const ext first = kTwoPi * (static_cast<ext>(fe.mixer_phase) + fe.mixer_step);
    const ext turn = kTwoPi * static_cast<ext>(fe.mixer_step);
    double osc_re = static_cast<double>(std::cos(first)), osc_im = static_cast<double>(std::sin(first));
    const double step_re = static_cast<double>(std::cos(turn)), step_im = static_cast<double>(std::sin(turn));

    for (int32_t c = 0; c < n; ++c) {
        fe.mixer_phase = static_cast<double>(static_cast<ext>(fe.mixer_phase) + fe.mixer_step);
        const float cs = static_cast<float>(osc_re);
        const float sn = static_cast<float>(osc_im);
        const double next_re = osc_re * step_re - osc_im * step_im;
        osc_im = osc_re * step_im + osc_im * step_re;
        osc_re = next_re;

        for (int32_t ch = 0; ch < 2; ++ch) {
            const int16_t s = blanked(block_sample(ring, sched, 2 * c + ch), threshold);
            cb[ch] = static_cast<float>(static_cast<ext>(s) * cs);
            sb[ch] = static_cast<float>(static_cast<ext>(s) * sn);
        }
        // One input frame passes through all stages at once. Each stage waits for
        // the one before it; the four chains (two channels, two branches) side by
        // side keep the processor busy meanwhile.
        for (int32_t k = 1; k <= m; ++k) {
            const int32_t at = 2 * k;
            cb[at] = static_cast<float>(cb[at] * keep + cb[at - 2] * coef);
            sb[at] = static_cast<float>(sb[at] * keep + sb[at - 2] * coef);
            cb[at + 1] = static_cast<float>(cb[at + 1] * keep + cb[at - 1] * coef);
            sb[at + 1] = static_cast<float>(sb[at + 1] * keep + sb[at - 1] * coef);
        }

        fe.decim_count = static_cast<int16_t>(fe.decim_count + 1);
        if (fe.decim_count < decimation) continue;

        // One output frame: -sin, +cos, +sin, -cos, ... times 2 moves the base band up
        // by a quarter of the output rate and keeps its real part.
        fe.decim_count = 0;
        fe.quad_step = static_cast<int16_t>((fe.quad_step + 1) & 3);
        const int32_t sign = (fe.quad_step & 2) - 1;
        const float* branch = (fe.quad_step & 1) ? sb : cb;
        for (int32_t ch = 0; ch < 2; ++ch)
            fe.decimated_ring[static_cast<size_t>(fe.fe_write_pos + ch)] =
                static_cast<float>(static_cast<ext>(branch[ch + 2 * m]) * 2 * sign);
        fe.fe_write_pos = static_cast<int16_t>((fe.fe_write_pos + 2) & ring_mask);
        if (fe.fe_write_pos == fe.fe_boundary) {
            fe.fe_block_start = fe.fe_boundary;
            fe.fe_boundary = static_cast<int16_t>((fe.fe_boundary + hop) & ring_mask);
            fe.fe_block_ready = 1;
        }
    }
}
