// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/bin_analyzer.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include <immintrin.h>

#include "base/geometry.h"
#include "base/options.h"
#include "capture/sample_ring.h"
#include "dsp/fft_engine.h"
#include "dsp/front_end.h"
#include "dsp/rx_calibration.h"

namespace {

// One bin of the finished column.
void hand_over(BinAnalyzer& an, size_t row, float power, float direction_re, float direction_im) {
    an.last_power[row] = power;
    an.last_cross_re[row] = direction_re;
    an.last_cross_im[row] = direction_im;
}

// Frames [from, to) of a run of the raw block, blanked, windowed and split into
// the two channels' inputs.
template <class Sample, class Value>
void load_frames(float* e, float* h, const float* weight, const Sample* s, int32_t from, int32_t to,
                 int16_t threshold, Value value) {
    for (int32_t j = from; j < to; ++j) {
        e[j] = static_cast<float>(blanked(value(s[2 * j]), threshold)) * weight[j];
        h[j] = static_cast<float>(blanked(value(s[2 * j + 1]), threshold)) * weight[j];
    }
}

// The same for 16-bit samples, eight frames at a time. The 16-bit magnitude of
// -32768 is itself, negative, so it is never blanked, as in blanked().
__attribute__((target("avx2"))) void load_frames_avx2(float* e, float* h, const float* weight, const int16_t* s,
                                                      int32_t count, int16_t threshold) {
    const __m256i limit = _mm256_set1_epi16(threshold);
    // Within each 128-bit half: E's four samples, then H's.
    const __m256i split = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5, 8, 9,
                                           12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    int32_t j = 0;
    for (; j + 8 <= count; j += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * j));
        const __m256i kept = _mm256_andnot_si256(_mm256_cmpgt_epi16(_mm256_abs_epi16(v), limit), v);
        // E0..3 H0..3 | E4..7 H4..7 -> E0..7 | H0..7
        const __m256i grouped = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(kept, split), 0xD8);
        const __m256 w = _mm256_loadu_ps(weight + j);
        const __m256 ev = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(grouped)));
        const __m256 hv = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(grouped, 1)));
        _mm256_storeu_ps(e + j, _mm256_mul_ps(ev, w));
        _mm256_storeu_ps(h + j, _mm256_mul_ps(hv, w));
    }
    load_frames(e + j, h + j, weight + j, s + 2 * j, 0, count - j, threshold, [](int16_t x) { return x; });
}

void load_samples(float* e, float* h, const float* weight, const int16_t* s, int32_t count, int16_t threshold) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        load_frames_avx2(e, h, weight, s, count, threshold);
    else
        load_frames(e, h, weight, s, 0, count, threshold, [](int16_t x) { return x; });
}

// The newest block of the decimated ring, windowed the same way.
void load_decimated_block(FftEngine& fft, const DecimatingFrontEnd& fe) {
    const int32_t n = fft.fft_size;
    const int32_t mask = 2 * n - 1;
    const int32_t start = fe.fe_block_start;
    const float* ring = fe.decimated_ring.data();
    float* e = fft.input();
    float* h = e + n;
    const float* w = fft.frame_weight.data();
    for (int32_t j = 0; j < n; ++j) {
        e[j] = ring[(start + 2 * j) & mask] * w[j];
        h[j] = ring[(start + 2 * j + 1) & mask] * w[j];
    }
}

}  // namespace

void load_block(FftEngine& fft, int16_t threshold, const SampleRing& ring, const BlockScheduler& sched) {
    const int32_t n = fft.fft_size;
    const int32_t pos = sched.block_pos & ring.ring_mask;
    // The block lies in at most two runs of the ring: up to its end, then from its
    // start; blocks start on a frame, and the ring holds whole frames.
    const int32_t first = std::min(n, (ring.ring_mask + 1 - pos) / 2);
    const float* w = fft.frame_weight.data();
    float* e = fft.input();
    float* h = e + n;
    if (ring.file_source) {
        const int16_t* s = ring.samples.data();
        load_samples(e, h, w, s + pos, first, threshold);
        load_samples(e + first, h + first, w + first, s, n - first, threshold);
    } else {
        const uint8_t* s = ring.bytes.data();
        auto centred = [](uint8_t v) { return static_cast<int16_t>(static_cast<int>(v) - 128); };
        load_frames(e, h, w, s + pos, 0, first, threshold, centred);
        load_frames(e + first, h + first, w + first, s, 0, n - first, threshold, centred);
    }
}

void init_analyzer(BinAnalyzer& an, const Geometry& g) {
    size_t rows = static_cast<size_t>(g.analysis_bins);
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

Column column_of(const BinAnalyzer& an, const Geometry& g) {
    Column c;
    c.index = an.columns_finished;
    const size_t first = static_cast<size_t>(g.shown_offset), shown = static_cast<size_t>(g.bins_shown);
    c.power = std::span<const float>(an.last_power).subspan(first, shown);
    c.direction_re = std::span<const float>(an.last_cross_re).subspan(first, shown);
    c.direction_im = std::span<const float>(an.last_cross_im).subspan(first, shown);
    c.first_bin = g.analysis_low;
    c.band_power = an.last_power;
    c.band_direction_re = an.last_cross_re;
    c.band_direction_im = an.last_cross_im;
    return c;
}

bool analyse_block(BinAnalyzer& an, FftEngine& fft, DecimatingFrontEnd& fe, const AnalysisInput& in) {
    const Options& o = in.options;
    const Geometry& g = in.geometry;
    const BinCorrection& corr = in.corrections;

    if (o.front_end_on == 1) {
        run_front_end(fe, o, g, in.ring, in.sched);
        // No decimated block completed in this call: nothing to transform or count.
        if (!fe.fe_block_ready) return false;
        load_decimated_block(fft, fe);
    } else {
        load_block(fft, o.blanker_threshold, in.ring, in.sched);
    }
    run_fft(fft);

    const int32_t n = fft.fft_size;
    const std::complex<float>* spec_e = fft.spectrum();
    const std::complex<float>* spec_h = spec_e + (n / 2 + 1);
    const int16_t av = o.average_count;
    const int16_t mode = o.average_mode;
    const int16_t select = an.antenna_select;
    const bool null_on = o.null_on != 0;
    const float null_re = an.null_re, null_im = an.null_im, null_power = o.null_power;
    const size_t rows = static_cast<size_t>(g.analysis_bins);

    // This block's power and cross spectrum of every displayed bin: straight into
    // the column without averaging, else into the block's arrays.
    float* out_power = av <= 1 ? an.last_power.data() : an.blk_power.data();
    float* out_re = av <= 1 ? an.last_cross_re.data() : an.blk_cross_re.data();
    float* out_im = av <= 1 ? an.last_cross_im.data() : an.blk_cross_im.data();
    const float* e_gain = corr.e_gain.data();
    const float* h_gain_re = corr.h_gain_re.data();
    const float* h_gain_im = corr.h_gain_im.data();
    const size_t b0 = static_cast<size_t>(g.analysis_low);
    for (size_t row = 0; row < rows; ++row) {
        // The positive-exponent spectrum of a real channel is the conjugate of FFTW's.
        const std::complex<float> se = spec_e[b0 + row], sh = spec_h[b0 + row];
        const float er = se.real() * e_gain[row];
        const float ei = -se.imag() * e_gain[row];
        const float h0r = sh.real(), h0i = -sh.imag();
        const float hr = h_gain_re[row] * h0r - h_gain_im[row] * h0i;
        const float hi = h_gain_re[row] * h0i + h_gain_im[row] * h0r;
        const float pe = er * er + ei * ei, ph = hr * hr + hi * hi;
        float power = select == 1 ? 2 * pe : select == 2 ? 2 * ph : pe + ph;
        float cross_re = er * hr + ei * hi;
        float cross_im = ei * hr - er * hi;
        if (null_on) {
            // The power of E + null x H, which cancels a wave from the null bearing;
            // the cross spectrum keeps its angle and follows the power.
            const float sr = er + (hr * null_re - hi * null_im);
            const float si = ei + (hr * null_im + hi * null_re);
            const float u = (sr * sr + si * si) * null_power;
            const float ratio = power > 0 ? u / power : 0.0f;
            power = u;
            cross_re *= ratio;
            cross_im *= ratio;
        }
        out_power[row] = power;
        out_re[row] = cross_re;
        out_im[row] = cross_im;
    }

    if (av > 1 && mode == 0) {
        for (size_t row = 0; row < rows; ++row) {
            an.acc_power[row] += an.blk_power[row];
            an.acc_cross_re[row] += an.blk_cross_re[row];
            an.acc_cross_im[row] += an.blk_cross_im[row];
        }
        an.weight_sum += 1;
    } else if (av > 1 && mode == 1) {
        // Peak hold: the direction of the strongest block stays with its power.
        for (size_t row = 0; row < rows; ++row)
            if (an.acc_power[row] < an.blk_power[row]) {
                an.acc_power[row] = an.blk_power[row];
                an.acc_cross_re[row] = an.blk_cross_re[row];
                an.acc_cross_im[row] = an.blk_cross_im[row];
            }
    } else if (av > 1) {
        double ref_power = an.ref_power;
        for (int32_t r = g.ref_first; r <= g.ref_last; ++r)
            ref_power += an.blk_power[static_cast<size_t>(r + g.shown_offset)];
        // A block with much energy in the reference band counts little; one
        // without any (digital silence there) counts as in av.
        float w = 1;
        if (ref_power > kTinyPower) {
            w = static_cast<float>(1 / ref_power);
            if (mode == 3) w *= w;
        }
        for (size_t row = 0; row < rows; ++row) {
            an.acc_power[row] += an.blk_power[row] * w;
            an.acc_cross_re[row] += an.blk_cross_re[row] * w;
            an.acc_cross_im[row] += an.blk_cross_im[row] * w;
        }
        an.weight_sum += w;
        an.ref_power = kTinyPower;
    }

    if (av > 1 && an.blocks_in_column >= av) {
        // Peak hold keeps each bin's strongest block as it is: its divisor is 1,
        // for every bin alike (a bin that saw only silence stays at kTinyPower).
        const float scale = mode == 1 ? 1.0f : static_cast<float>(1.0 / an.weight_sum);
        for (size_t row = 0; row < rows; ++row) {
            hand_over(an, row, an.acc_power[row] * scale, an.acc_cross_re[row] * scale,
                      an.acc_cross_im[row] * scale);
            an.acc_power[row] = kTinyPower;
            an.acc_cross_re[row] = 0;
            an.acc_cross_im[row] = 0;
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
    const double pi = g.pi;
    const float a = static_cast<float>(static_cast<double>(o.null_dir) + 90);  // [deg]
    an.null_re = static_cast<float>(std::cos(a * pi / 180) * o.null_ahe);
    an.null_im = static_cast<float>(std::sin(a * pi / 180) * o.null_ahe * o.rotation);
}
