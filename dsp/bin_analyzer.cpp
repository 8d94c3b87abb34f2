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

// Power and cross spectrum of bins b0 .. b0 + rows - 1 of both channels'
// spectra into out_* (row 0 first), eight bins at a time: the arithmetic of
// analyse_block's loop for both antennas without the null, in the same order.
// Returns the rows done.
__attribute__((target("avx2"))) size_t spectra_avx2(const std::complex<float>* spec_e, const std::complex<float>* spec_h,
                                                    const float* e_gain, const float* h_gain_re, const float* h_gain_im,
                                                    size_t rows, float* out_power, float* out_re, float* out_im) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (!avx2) return 0;
    const float* e = reinterpret_cast<const float*>(spec_e);
    const float* h = reinterpret_cast<const float*>(spec_h);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    // re0 im0 .. re7 im7 in two vectors -> re0..7 and im0..7.
    auto split = [](const float* v, __m256& re, __m256& im) __attribute__((target("avx2"))) {
        const __m256 a = _mm256_loadu_ps(v), b = _mm256_loadu_ps(v + 8);
        re = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0x88)), 0xD8));
        im = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0xDD)), 0xD8));
    };
    size_t row = 0;
    for (; row + 8 <= rows; row += 8) {
        __m256 se_re, se_im, sh_re, sh_im;
        split(e + 2 * row, se_re, se_im);
        split(h + 2 * row, sh_re, sh_im);
        const __m256 eg = _mm256_loadu_ps(e_gain + row);
        const __m256 gr = _mm256_loadu_ps(h_gain_re + row), gi = _mm256_loadu_ps(h_gain_im + row);
        const __m256 er = _mm256_mul_ps(se_re, eg);
        const __m256 ei = _mm256_mul_ps(_mm256_xor_ps(se_im, sign), eg);
        const __m256 h0r = sh_re, h0i = _mm256_xor_ps(sh_im, sign);
        const __m256 hr = _mm256_sub_ps(_mm256_mul_ps(gr, h0r), _mm256_mul_ps(gi, h0i));
        const __m256 hi = _mm256_add_ps(_mm256_mul_ps(gr, h0i), _mm256_mul_ps(gi, h0r));
        const __m256 pe = _mm256_add_ps(_mm256_mul_ps(er, er), _mm256_mul_ps(ei, ei));
        const __m256 ph = _mm256_add_ps(_mm256_mul_ps(hr, hr), _mm256_mul_ps(hi, hi));
        _mm256_storeu_ps(out_power + row, _mm256_add_ps(pe, ph));
        _mm256_storeu_ps(out_re + row, _mm256_add_ps(_mm256_mul_ps(er, hr), _mm256_mul_ps(ei, hi)));
        _mm256_storeu_ps(out_im + row, _mm256_sub_ps(_mm256_mul_ps(ei, hr), _mm256_mul_ps(er, hi)));
    }
    return row;
}

// The transformed block's power and cross spectrum of every analysed bin,
// corrected, into out_* [analysis_bins].
void block_spectra(const BinAnalyzer& an, FftEngine& fft, const AnalysisInput& in, float* out_power, float* out_re,
                   float* out_im) {
    const Options& o = in.options;
    const Geometry& g = in.geometry;
    const BinCorrection& corr = in.corrections;
    const int32_t n = fft.fft_size;
    const std::complex<float>* spec_e = fft.spectrum();
    const std::complex<float>* spec_h = spec_e + (n / 2 + 1);
    const int16_t select = an.antenna_select;
    const bool null_on = o.null_on != 0;
    const float null_re = an.null_re, null_im = an.null_im, null_power = o.null_power;
    const size_t rows = static_cast<size_t>(g.analysis_bins);

    const float* e_gain = corr.e_gain.data();
    const float* h_gain_re = corr.h_gain_re.data();
    const float* h_gain_im = corr.h_gain_im.data();
    const size_t b0 = static_cast<size_t>(g.analysis_low);
    size_t row = 0;
    if (select == 0 && !null_on)
        row = spectra_avx2(spec_e + b0, spec_h + b0, e_gain, h_gain_re, h_gain_im, rows, out_power, out_re, out_im);
    for (; row < rows; ++row) {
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
}

// An impulse (a sferic) in a block: a few frames far above the block's own
// level. Where the bearings are analysed it is blanked from their copy of the
// block: under a sferic stronger than a carrier in its bin, the bin holds the
// sferic's power and bearing, not the carrier's. The screen keeps the block
// as it came.
constexpr int64_t kImpulsePeak = 8;   // a peak magnitude over the mean one that may be an impulse's
constexpr float kImpulseLevel = 9;    // frames above this many median magnitudes are blanked
constexpr int32_t kImpulseGuard = 2;  // [frames] and so are their neighbours on either side
// A block with more than 1 / kImpulseShare of its frames above holds a signal
// that stays (a carrier keyed on), no impulse.
constexpr int32_t kImpulseShare = 32;

template <class Sample, class Value>
void raw_frames(float* e, float* h, const Sample* s, int32_t count, Value value) {
    for (int32_t j = 0; j < count; ++j) {
        e[j] = static_cast<float>(value(s[2 * j]));
        h[j] = static_cast<float>(value(s[2 * j + 1]));
    }
}

// Sums and peaks of the magnitudes of E and H over a run of frames.
struct Magnitudes {
    int64_t sum_e = 0, sum_h = 0;
    int32_t peak_e = 0, peak_h = 0;
};

template <class Sample, class Value>
void add_magnitudes(Magnitudes& m, const Sample* s, int32_t count, Value value) {
    for (int32_t j = 0; j < count; ++j) {
        const int32_t e = std::abs(int32_t{value(s[2 * j])}), h = std::abs(int32_t{value(s[2 * j + 1])});
        m.sum_e += e;
        m.sum_h += h;
        m.peak_e = std::max(m.peak_e, e);
        m.peak_h = std::max(m.peak_h, h);
    }
}

// The same for 16-bit frames, sixteen at a time.
__attribute__((target("avx2"))) void add_magnitudes_avx2(Magnitudes& m, const int16_t* s, int32_t count) {
    const __m256i only_e = _mm256_set1_epi32(0x0000FFFF), only_h = _mm256_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i peak = _mm256_setzero_si256();
    int32_t j = 0;
    while (j + 16 <= count) {
        // At most 2048 steps of 2 x 32768 per 32-bit lane before it is emptied.
        __m256i sum_e = _mm256_setzero_si256(), sum_h = _mm256_setzero_si256();
        for (int32_t steps = 0; steps < 2048 && j + 16 <= count; ++steps, j += 16) {
            for (int half = 0; half < 2; ++half) {
                // |-32768| is 32768 read unsigned; the sums take it as 32767.
                const __m256i a = _mm256_abs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * j + 16 * half)));
                peak = _mm256_max_epu16(peak, a);
                const __m256i v = _mm256_min_epu16(a, _mm256_set1_epi16(32767));
                sum_e = _mm256_add_epi32(sum_e, _mm256_madd_epi16(_mm256_and_si256(v, only_e), ones));
                sum_h = _mm256_add_epi32(sum_h, _mm256_madd_epi16(_mm256_and_si256(v, only_h), ones));
            }
        }
        alignas(32) uint32_t e[8], h[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(e), sum_e);
        _mm256_store_si256(reinterpret_cast<__m256i*>(h), sum_h);
        for (int i = 0; i < 8; ++i) {
            m.sum_e += e[i];
            m.sum_h += h[i];
        }
    }
    alignas(32) uint16_t p[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), peak);
    for (int i = 0; i < 16; i += 2) {
        m.peak_e = std::max<int32_t>(m.peak_e, p[i]);
        m.peak_h = std::max<int32_t>(m.peak_h, p[i + 1]);
    }
    add_magnitudes(m, s + 2 * j, count - j, [](int16_t x) { return x; });
}

float median_magnitude(std::vector<float>& scratch, const std::vector<float>& v) {
    scratch.resize(v.size());
    for (size_t j = 0; j < v.size(); ++j) scratch[j] = std::fabs(v[j]);
    auto mid = scratch.begin() + static_cast<std::ptrdiff_t>((v.size() - 1) / 2);
    std::nth_element(scratch.begin(), mid, scratch.end());
    return *mid;
}

// The bearings' spectra of a block with an impulse, into the log_* arrays;
// false (nothing written) when the block holds none.
bool blank_impulse(BinAnalyzer& an, FftEngine& fft, const AnalysisInput& in) {
    const int32_t n = fft.fft_size;
    const SampleRing& ring = in.ring;
    const int32_t pos = in.sched.block_pos & ring.ring_mask;
    const int32_t first = std::min(n, (ring.ring_mask + 1 - pos) / 2);
    auto centred = [](uint8_t v) { return static_cast<int16_t>(static_cast<int>(v) - 128); };
    // Most blocks hold no impulse: told by one pass over their samples.
    Magnitudes m;
    if (ring.file_source) {
        static const bool avx2 = __builtin_cpu_supports("avx2");
        for (auto [from, count] : {std::pair{pos, first}, std::pair{0, n - first}}) {
            const int16_t* s = ring.samples.data() + from;
            if (avx2)
                add_magnitudes_avx2(m, s, count);
            else
                add_magnitudes(m, s, count, [](int16_t x) { return x; });
        }
    } else {
        add_magnitudes(m, ring.bytes.data() + pos, first, centred);
        add_magnitudes(m, ring.bytes.data(), n - first, centred);
    }
    if (!(m.peak_e * static_cast<int64_t>(n) > kImpulsePeak * m.sum_e) &&
        !(m.peak_h * static_cast<int64_t>(n) > kImpulsePeak * m.sum_h))
        return false;

    an.raw_e.resize(static_cast<size_t>(n));
    an.raw_h.resize(static_cast<size_t>(n));
    float* e = an.raw_e.data();
    float* h = an.raw_h.data();
    if (ring.file_source) {
        auto same = [](int16_t v) { return v; };
        raw_frames(e, h, ring.samples.data() + pos, first, same);
        raw_frames(e + first, h + first, ring.samples.data(), n - first, same);
    } else {
        raw_frames(e, h, ring.bytes.data() + pos, first, centred);
        raw_frames(e + first, h + first, ring.bytes.data(), n - first, centred);
    }

    // The block's own level: the median magnitude, which an impulse's few frames do not move.
    const float limit_e = kImpulseLevel * median_magnitude(an.scratch, an.raw_e);
    const float limit_h = kImpulseLevel * median_magnitude(an.scratch, an.raw_h);
    an.blanked_frames.assign(static_cast<size_t>(n), 0);
    int32_t above = 0;
    for (int32_t j = 0; j < n; ++j) {
        if (!(std::fabs(e[j]) > limit_e) && !(std::fabs(h[j]) > limit_h)) continue;
        ++above;
        for (int32_t k = std::max(0, j - kImpulseGuard); k <= std::min(n - 1, j + kImpulseGuard); ++k)
            an.blanked_frames[static_cast<size_t>(k)] = 1;
    }
    if (above == 0 || above > n / kImpulseShare) return false;

    // Windowed with the blanked frames 0, and transformed.
    float* in_e = fft.input();
    float* in_h = in_e + n;
    const float* w = fft.frame_weight.data();
    double whole = 0, kept = 0;
    for (int32_t j = 0; j < n; ++j) {
        whole += w[j];
        const bool gone = an.blanked_frames[static_cast<size_t>(j)] != 0;
        in_e[j] = gone ? 0.0f : e[j] * w[j];
        in_h[j] = gone ? 0.0f : h[j] * w[j];
        if (!gone) kept += w[j];
    }
    if (!(kept > 0)) return false;
    run_fft(fft);
    block_spectra(an, fft, in, an.log_power.data(), an.log_cross_re.data(), an.log_cross_im.data());
    // A steady signal lost the blanked frames' share of the window's sum: its
    // level is read as before.
    const float gain = static_cast<float>((whole / kept) * (whole / kept));
    for (size_t r = 0; r < an.log_power.size(); ++r) {
        an.log_power[r] *= gain;
        an.log_cross_re[r] *= gain;
        an.log_cross_im[r] *= gain;
    }
    return true;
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
                                  &an.last_cross_im, &an.log_power, &an.log_cross_re, &an.log_cross_im})
        v->assign(rows, 0.0f);
    an.log_blanked = false;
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
    c.band_power = an.log_blanked ? an.log_power : an.last_power;
    c.band_direction_re = an.log_blanked ? an.log_cross_re : an.last_cross_re;
    c.band_direction_im = an.log_blanked ? an.log_cross_im : an.last_cross_im;
    return c;
}

bool analyse_block(BinAnalyzer& an, FftEngine& fft, DecimatingFrontEnd& fe, const AnalysisInput& in) {
    const Options& o = in.options;
    const Geometry& g = in.geometry;

    if (o.front_end_on == 1) {
        run_front_end(fe, o, g, in.ring, in.sched);
        // No decimated block completed in this call: nothing to transform or count.
        if (!fe.fe_block_ready) return false;
        load_decimated_block(fft, fe);
    } else {
        // The bearings' copy of a block with an impulse first: the block as it
        // came is transformed last, for everything else.
        an.log_blanked = an.blank_impulses && o.average_count <= 1 && o.blanker_on != 1 && blank_impulse(an, fft, in);
        if (an.log_blanked) ++an.impulses_blanked;
        load_block(fft, o.blanker_threshold, in.ring, in.sched);
    }
    run_fft(fft);

    const int16_t av = o.average_count;
    const int16_t mode = o.average_mode;
    const size_t rows = static_cast<size_t>(g.analysis_bins);
    // This block's power and cross spectrum of every analysed bin: straight into
    // the column without averaging, else into the block's arrays.
    block_spectra(an, fft, in, av <= 1 ? an.last_power.data() : an.blk_power.data(),
                  av <= 1 ? an.last_cross_re.data() : an.blk_cross_re.data(),
                  av <= 1 ? an.last_cross_im.data() : an.blk_cross_im.data());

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
