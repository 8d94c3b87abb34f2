#include "dsp/bin_analyzer.h"

#include <algorithm>
#include <cmath>

#include <immintrin.h>

#include "base/geometry.h"
#include "base/options.h"
#include "capture/sample_ring.h"
#include "dsp/fft_engine.h"
#include "dsp/front_end.h"
#include "dsp/rx_calibration.h"
#include "dsp/transform_ahead.h"

namespace {

using ext = long double;  // the extended precision of every statement

float to_single(ext v) { return static_cast<float>(v); }

// One bin of the finished column.
void hand_over(BinAnalyzer& an, size_t row, float power, float direction_re, float direction_im) {
    an.last_power[row] = power;
    an.last_cross_re[row] = direction_re;
    an.last_cross_im[row] = direction_im;
}

// A run of the raw block, blanked and windowed. A 16-bit sample times a binary32
// weight is exact in extended precision, so the binary32 product (rounded once
// from the exact value) is the same number.
template <class Sample, class Value>
void load_run(float* z, const float* weight, const Sample* s, int32_t count, int16_t threshold, Value value) {
    for (int32_t i = 0; i < count; ++i) z[i] = static_cast<float>(blanked(value(s[i]), threshold)) * weight[i];
}

// The same for 16-bit samples, sixteen at a time. The 16-bit magnitude of
// -32768 is itself, negative, so it is never blanked, as in blanked().
__attribute__((target("avx2"))) void load_run_avx2(float* z, const float* weight, const int16_t* s, int32_t count,
                                                   int16_t threshold) {
    const __m256i limit = _mm256_set1_epi16(threshold);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i kept = _mm256_andnot_si256(_mm256_cmpgt_epi16(_mm256_abs_epi16(v), limit), v);
        const __m256 lo = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(kept)));
        const __m256 hi = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(kept, 1)));
        _mm256_storeu_ps(z + i, _mm256_mul_ps(lo, _mm256_loadu_ps(weight + i)));
        _mm256_storeu_ps(z + i + 8, _mm256_mul_ps(hi, _mm256_loadu_ps(weight + i + 8)));
    }
    load_run(z + i, weight + i, s + i, count - i, threshold, [](int16_t v) { return v; });
}

void load_samples(float* z, const float* weight, const int16_t* s, int32_t count, int16_t threshold) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        load_run_avx2(z, weight, s, count, threshold);
    else
        load_run(z, weight, s, count, threshold, [](int16_t v) { return v; });
}

// The newest block of the decimated ring, windowed the same way: the product of
// two binary32 values is exact in extended precision too.
void load_decimated_block(FftEngine& fft, const DecimatingFrontEnd& fe) {
    const int32_t n = fft.fft_size;
    const int32_t mask = 2 * n - 1;
    const int32_t start = fe.fe_block_start;
    const float* ring = fe.decimated_ring.data();
    float* z = fft.fft_data.data();
    const float* w = fft.weight_table.data();
    for (int32_t i = 0; i < 2 * n; ++i) z[i] = ring[(start + i) & mask] * w[i];
}

}  // namespace

void load_block(const FftEngine& fft, int16_t threshold, const SampleRing& ring, const BlockScheduler& sched,
                float* z) {
    const int32_t len = 2 * fft.fft_size;
    const int32_t pos = sched.block_pos & ring.ring_mask;
    // The block lies in at most two runs of the ring: up to its end, then from its start.
    const int32_t first = std::min(len, ring.ring_mask + 1 - pos);
    const float* w = fft.weight_table.data();
    if (ring.file_source) {
        const int16_t* s = ring.samples.data();
        load_samples(z, w, s + pos, first, threshold);
        load_samples(z + first, w + first, s, len - first, threshold);
    } else {
        const uint8_t* s = ring.bytes.data();
        auto centred = [](uint8_t v) { return static_cast<int16_t>(static_cast<int>(v) - 128); };
        load_run(z, w, s + pos, first, threshold, centred);
        load_run(z + first, w + first, s, len - first, threshold, centred);
    }
}

void init_analyzer(BinAnalyzer& an, const Geometry& g) {
    size_t rows = static_cast<size_t>(g.bins_shown);
    for (std::vector<float>* v : {&an.acc_power, &an.acc_cross_re, &an.acc_cross_im, &an.blk_power,
                                  &an.blk_cross_re, &an.blk_cross_im, &an.last_power, &an.last_cross_re,
                                  &an.last_cross_im})
        v->assign(rows, 0.0f);
    an.weight_sum = 0;
    an.ref_power = 0;
    an.blocks_in_column = 0;
    an.bins_painted = 0;
    an.columns_finished = 0;
}

Column column_of(const BinAnalyzer& an) {
    Column c;
    c.index = an.columns_finished;
    c.power = an.last_power;
    c.direction_re = an.last_cross_re;
    c.direction_im = an.last_cross_im;
    return c;
}

bool analyse_block(BinAnalyzer& an, FftEngine& fft, DecimatingFrontEnd& fe, const AnalysisInput& in) {
    const Options& o = in.options;
    const Geometry& g = in.geometry;
    const BinCorrection& corr = in.corr;

    if (o.front_end_on == 1) {
        run_front_end(fe, o, g, in.ring, in.sched);
        // No decimated block completed in this call: nothing to transform or count.
        if (!fe.fe_block_ready) return false;
        load_decimated_block(fft, fe);
    } else {
        load_block(fft, o.blanker_threshold, in.ring, in.sched, fft.fft_data.data());
    }

    if (!(in.ahead && in.ahead->take(fft))) run_fft(fft);

    const int32_t n = fft.fft_size;
    const float* z = fft.fft_data.data();
    const int16_t av = o.average_count;
    const int16_t mode = o.average_mode;
    const int16_t select = an.antenna_select;
    const bool null_on = o.null_on != 0;
    const ext null_re = an.null_re, null_im = an.null_im, null_power = o.null_power;

    for (int32_t b = g.bin_low; b <= g.bin_high; ++b) {
        const int16_t r = static_cast<int16_t>(b - g.bin_low);
        const size_t row = static_cast<size_t>(r);
        // Z[b] and its mirror hold both channels: E is the even, H the odd part.
        const int32_t m = (n - b) & (n - 1);
        const ext zr_b = z[2 * b], zi_b = z[2 * b + 1];
        const ext zr_m = z[2 * m], zi_m = z[2 * m + 1];

        const ext e_gain = corr.e_gain[row];
        const ext h_gain_re = corr.h_gain_re[row], h_gain_im = corr.h_gain_im[row];
        const float e_re = to_single((zr_b + zr_m) * e_gain);
        const float e_im = to_single((zi_b - zi_m) * e_gain);
        const float h0_re = to_single(zi_b + zi_m);
        const float h0_im = to_single(zr_m - zr_b);
        const float h_re = to_single(h_gain_re * h0_re - h_gain_im * h0_im);
        const float h_im = to_single(h_gain_re * h0_im + h_gain_im * h0_re);

        const ext er = e_re, ei = e_im, hr = h_re, hi = h_im;
        float power;
        if (select == 1)
            power = to_single(2 * (er * er + ei * ei));
        else if (select == 2)
            power = to_single(2 * (hr * hr + hi * hi));
        else
            power = to_single(er * er + ei * ei + hr * hr + hi * hi);

        float direction_re, direction_im;
        if (!null_on) {
            direction_re = to_single(er * hr + ei * hi);
            direction_im = to_single(ei * hr - er * hi);
        } else {
            // The power of E + null x H, which cancels a wave from the null bearing;
            // the cross spectrum keeps its angle and follows the power.
            const float q_re = to_single(hr * null_re - hi * null_im);
            const float q_im = to_single(hr * null_im + hi * null_re);
            const ext sr = er + q_re, si = ei + q_im;
            const float u = to_single((sr * sr + si * si) * null_power);
            float ratio = 0;
            if (power > 0) ratio = to_single(static_cast<ext>(u) / power);
            power = u;
            direction_re = to_single((er * hr + ei * hi) * ratio);
            direction_im = to_single((ei * hr - er * hi) * ratio);
        }

        if (av <= 1) {
            hand_over(an, row, power, direction_re, direction_im);
        } else if (mode == 0) {
            an.acc_power[row] = to_single(static_cast<ext>(an.acc_power[row]) + power);
            an.acc_cross_re[row] = to_single(static_cast<ext>(an.acc_cross_re[row]) + direction_re);
            an.acc_cross_im[row] = to_single(static_cast<ext>(an.acc_cross_im[row]) + direction_im);
            if (b == g.bin_high) an.weight_sum = to_single(static_cast<ext>(an.weight_sum) + 1);
        } else if (mode == 1) {
            // Peak hold: the direction of the strongest block stays with its power.
            if (an.acc_power[row] < power) {
                an.acc_power[row] = power;
                an.acc_cross_re[row] = direction_re;
                an.acc_cross_im[row] = direction_im;
            }
        } else {
            an.blk_power[row] = power;
            an.blk_cross_re[row] = direction_re;
            an.blk_cross_im[row] = direction_im;
            if (g.ref_first <= r && r <= g.ref_last)
                an.ref_power = to_single(static_cast<ext>(an.ref_power) + power);
            if (b == g.bin_high) {
                // A block with much energy in the reference band counts little; one
                // without any (digital silence there) counts as in av.
                float w = 1;
                if (an.ref_power > kTinyPower) {
                    w = to_single(1 / static_cast<ext>(an.ref_power));
                    if (mode == 3) w = to_single(static_cast<ext>(w) * w);
                }
                for (size_t k = 0; k < static_cast<size_t>(g.bins_shown); ++k) {
                    an.acc_power[k] = to_single(an.acc_power[k] + static_cast<ext>(an.blk_power[k]) * w);
                    an.acc_cross_re[k] =
                        to_single(an.acc_cross_re[k] + static_cast<ext>(an.blk_cross_re[k]) * w);
                    an.acc_cross_im[k] =
                        to_single(an.acc_cross_im[k] + static_cast<ext>(an.blk_cross_im[k]) * w);
                    an.blk_power[k] = 0;
                }
                an.weight_sum = to_single(static_cast<ext>(an.weight_sum) + w);
                an.ref_power = kTinyPower;
            }
        }
    }

    if (av > 1 && an.blocks_in_column >= av) {
        // Peak hold keeps each bin's strongest block as it is: its divisor is 1,
        // for every bin alike (a bin that saw only silence stays at kTinyPower).
        const ext divisor = mode == 1 ? 1 : an.weight_sum;
        for (int16_t r = 0; r < g.bins_shown; ++r) {
            const size_t row = static_cast<size_t>(r);
            const float power = to_single(an.acc_power[row] / divisor);
            const float direction_re = to_single(an.acc_cross_re[row] / divisor);
            const float direction_im = to_single(an.acc_cross_im[row] / divisor);
            an.acc_power[row] = kTinyPower;
            an.acc_cross_re[row] = 0;
            an.acc_cross_im[row] = 0;
            hand_over(an, row, power, direction_re, direction_im);
        }
        an.weight_sum = kTinyPower;
    }

    const bool finished = av <= 1 || an.blocks_in_column >= av;
    if (finished) {
        an.bins_painted += g.bins_shown;
        ++an.columns_finished;
        an.blocks_in_column = 0;
    }

    an.blocks_in_column = static_cast<int16_t>(an.blocks_in_column + 1);
    fe.fe_block_ready = 0;
    return finished;
}

void set_null_vector(BinAnalyzer& an, const Options& o, const Geometry& g) {
    const ext pi = g.pi;
    const float a = static_cast<float>(static_cast<ext>(o.null_dir) + 90);  // [deg]
    an.null_re = to_single(std::cos(a * pi / 180) * o.null_ahe);
    an.null_im = to_single(std::sin(a * pi / 180) * o.null_ahe * o.rotation);
}
