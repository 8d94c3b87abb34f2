#include "dsp/fft_engine.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

namespace {
using ext = long double;  // the extended precision of every statement
}  // namespace

void build_tables(FftEngine& fft, int16_t fft_log2, bool file_source, float pi) {
    fft.fft_log2 = fft_log2;
    const int32_t n = int32_t{1} << fft_log2;
    fft.fft_size = static_cast<int16_t>(n);
    fft.fft_data.assign(static_cast<size_t>(2 * n), 0.0f);

    // Twiddles e^(+i a) for k = 0 .. N/2 - 1; the angle from k, N and the binary32 pi.
    fft.twiddle_table.assign(static_cast<size_t>(n), 0.0f);
    for (int32_t k = 0; k < n / 2; ++k) {
        ext a = static_cast<ext>(k) / n * 2 * static_cast<ext>(pi);
        fft.twiddle_table[static_cast<size_t>(2 * k)] = static_cast<float>(std::cos(a));
        fft.twiddle_table[static_cast<size_t>(2 * k + 1)] = static_cast<float>(std::sin(a));
    }

    // The twiddles of each stage side by side: stage with half = h uses
    // e^(i 2 pi m / 2h), the table entry m N / 2h, for m < h, stored from h - 1.
    fft.stage_tw_re.assign(static_cast<size_t>(n), 0.0f);
    fft.stage_tw_im.assign(static_cast<size_t>(n), 0.0f);
    for (int32_t h = 1; h < n; h *= 2)
        for (int32_t m = 0; m < h; ++m) {
            fft.stage_tw_re[static_cast<size_t>(h - 1 + m)] = fft.twiddle_table[static_cast<size_t>(2 * (m * (n / (2 * h))))];
            fft.stage_tw_im[static_cast<size_t>(h - 1 + m)] = fft.twiddle_table[static_cast<size_t>(2 * (m * (n / (2 * h))) + 1)];
        }
    fft.scratch.assign(static_cast<size_t>(2 * n), 0.0f);

    // Bit reversal: the bits of n taken lowest first, shifted into the result from the right.
    fft.bitrev_table.assign(static_cast<size_t>(n), 0);
    for (int32_t i = 0; i < n; ++i) {
        int32_t rest = i, r = 0;
        for (int16_t b = 0; b < fft_log2; ++b) {
            r = r * 2 + (rest & 1);
            rest >>= 1;
        }
        fft.bitrev_table[static_cast<size_t>(i)] = static_cast<int16_t>(r);
    }

    // Window: sin^2 weights for the first half of a block, written as cos(pi (j/N - 0.5)).
    fft.window_scale = static_cast<float>(static_cast<ext>(2) / (static_cast<ext>(n) * 128));
    if (file_source) fft.window_scale = static_cast<float>(static_cast<ext>(fft.window_scale) / 256);
    fft.window_table.assign(static_cast<size_t>(n / 2), 0.0f);
    for (int32_t j = 0; j < n / 2; ++j) {
        float v = static_cast<float>(std::cos(static_cast<ext>(pi) * (static_cast<ext>(j) / n - 0.5L)));
        fft.window_table[static_cast<size_t>(j)] =
            static_cast<float>(static_cast<ext>(v) * v * fft.window_scale);
    }
}

namespace {

void bit_reverse(FftEngine& fft) {
    float* z = fft.fft_data.data();
    const int32_t n = fft.fft_size;
    // Exact copies, each pair exchanged once.
    for (int32_t i = 0; i < n; ++i) {
        int32_t j = fft.bitrev_table[static_cast<size_t>(i)];
        if (i > j) {
            std::swap(z[2 * i], z[2 * j]);
            std::swap(z[2 * i + 1], z[2 * j + 1]);
        }
    }
}

// The butterfly of the specified arithmetic: products and sums held in extended
// precision, only the four results rounded to binary32 as they are stored.
inline void extended_butterfly(float* pi_, float* pj, const float* w) {
    const ext w_re = w[0], w_im = w[1];
    const ext j_re = pj[0], j_im = pj[1];
    const ext i_re = pi_[0], i_im = pi_[1];
    const ext t_re = j_re * w_re - j_im * w_im;
    const ext t_im = j_re * w_im + j_im * w_re;
    pj[1] = static_cast<float>(i_im - t_im);
    pj[0] = static_cast<float>(i_re - t_re);
    pi_[1] = static_cast<float>(i_im + t_im);
    pi_[0] = static_cast<float>(i_re + t_re);
}

// r = i + t worked in double, where t is the double of an exact difference (or
// sum) of two exact binary32 products. Both r and the extended result lie within
// (|t| + |r|) 2^-53 (1 + 2^-10) of the exact value; with the margin for the
// rounding of r -/+ e itself, both round to the same binary32 number whenever
// the whole interval r -/+ e does (rounding is monotonic). Bits are compared so
// that signed zeros count; a value that is not finite is left to the extended
// butterfly.
inline bool rounds_alike(double r, double t, float& out) {
    const double e = (std::fabs(t) + std::fabs(r)) * 0x1p-50;
    out = static_cast<float>(r);
    return (std::bit_cast<uint32_t>(static_cast<float>(r - e)) == std::bit_cast<uint32_t>(static_cast<float>(r + e))) &
           (e <= 0x1p+1000);
}

// r = a + b of two binary32 values in double, and whether that sum is exact
// (the rounding error of the sum, found without loss, is zero). An exact sum
// rounds to binary32 just as the extended one, which is exact too.
inline bool exact_sum(double a, double b, double& r) {
    r = a + b;
    const double bb = r - a;
    return ((a - (r - bb)) + (b - bb)) == 0;
}

// One butterfly in double; false (nothing stored) when a result could differ
// from the extended one. With the twiddle (1, 0) (unit) the twiddled product t
// is exact, and so are most sums: there the common exact case needs no bound.
template <bool unit>
inline bool double_butterfly(float* pi_, float* pj, const float* w) {
    const double w_re = w[0], w_im = w[1];
    const double j_re = pj[0], j_im = pj[1];
    const double i_re = pi_[0], i_im = pi_[1];
    const double t_re = j_re * w_re - j_im * w_im;
    const double t_im = j_re * w_im + j_im * w_re;
    float o0, o1, o2, o3;
    bool sure;
    if (unit) {
        double r0, r1, r2, r3;
        sure = exact_sum(i_re, t_re, r0) & exact_sum(i_im, t_im, r1) & exact_sum(i_re, -t_re, r2) &
               exact_sum(i_im, -t_im, r3);
        o0 = static_cast<float>(r0);
        o1 = static_cast<float>(r1);
        o2 = static_cast<float>(r2);
        o3 = static_cast<float>(r3);
        if (!sure)
            sure = rounds_alike(r0, t_re, o0) & rounds_alike(r1, t_im, o1) & rounds_alike(r2, t_re, o2) &
                   rounds_alike(r3, t_im, o3);
    } else {
        sure = rounds_alike(i_re + t_re, t_re, o0) & rounds_alike(i_im + t_im, t_im, o1) &
               rounds_alike(i_re - t_re, t_re, o2) & rounds_alike(i_im - t_im, t_im, o3);
    }
    if (!sure) return false;
    pj[1] = o3;
    pj[0] = o2;
    pi_[1] = o1;
    pi_[0] = o0;
    return true;
}

}  // namespace

void run_fft_reference(FftEngine& fft) {
    bit_reverse(fft);
    float* z = fft.fft_data.data();
    const float* tw = fft.twiddle_table.data();
    const int32_t n = fft.fft_size;
    int32_t half = 1;
    int32_t step = n / 2;  // in twiddle entries
    for (int16_t stages = fft.fft_log2; stages > 0; --stages) {
        for (int32_t start = 0; start < n; start += 2 * half)
            for (int32_t m = 0; m < half; ++m)
                extended_butterfly(z + 2 * (start + m), z + 2 * (start + m + half), tw + 2 * (m * step));
        half *= 2;
        step /= 2;
    }
}

void run_fft(FftEngine& fft) {
    bit_reverse(fft);
    float* z = fft.fft_data.data();
    const float* tw = fft.twiddle_table.data();
    const int32_t n = fft.fft_size;

    // The butterflies in double: binary32 products are exact there as in the
    // extended format, and the sums differ from the extended ones only far below
    // binary32's resolution. Where a result lies too close to a binary32 rounding
    // boundary to be sure (about once in 10^7 results), the butterfly is worked
    // in extended precision, so every stored value is the specified one.
    const bool unit = tw[0] == 1.0f && tw[1] == 0.0f;  // e^(i 0)
    auto first_of_group = [&](float* pi_, float* pj) {
        if (!(unit ? double_butterfly<true>(pi_, pj, tw) : double_butterfly<false>(pi_, pj, tw)))
            extended_butterfly(pi_, pj, tw);
    };
    float* out_i = fft.scratch.data();
    float* out_j = out_i + n;
    for (int32_t half = 1; half < n; half *= 2) {
        const float* wr = fft.stage_tw_re.data() + (half - 1);
        const float* wi = fft.stage_tw_im.data() + (half - 1);
        for (int32_t start = 0; start < n; start += 2 * half) {
            float* pi_ = z + 2 * start;
            float* pj = pi_ + 2 * half;
            first_of_group(pi_, pj);
            if (half == 1) continue;
            // The rest of the group without a branch, so that it runs in vector
            // registers; the results wait in the scratch until all are sure.
            int unsure = 0;
            for (int32_t m = 1; m < half; ++m) {
                const double w_re = wr[m], w_im = wi[m];
                const double j_re = pj[2 * m], j_im = pj[2 * m + 1];
                const double i_re = pi_[2 * m], i_im = pi_[2 * m + 1];
                const double t_re = j_re * w_re - j_im * w_im;
                const double t_im = j_re * w_im + j_im * w_re;
                const bool sure = rounds_alike(i_re + t_re, t_re, out_i[2 * m]) &
                                  rounds_alike(i_im + t_im, t_im, out_i[2 * m + 1]) &
                                  rounds_alike(i_re - t_re, t_re, out_j[2 * m]) &
                                  rounds_alike(i_im - t_im, t_im, out_j[2 * m + 1]);
                unsure |= !sure;
            }
            if (!unsure) {
                std::memcpy(pi_ + 2, out_i + 2, sizeof(float) * static_cast<size_t>(2 * half - 2));
                std::memcpy(pj + 2, out_j + 2, sizeof(float) * static_cast<size_t>(2 * half - 2));
                continue;
            }
            for (int32_t m = 1; m < half; ++m) {
                const float w[2] = {wr[m], wi[m]};
                if (!double_butterfly<false>(pi_ + 2 * m, pj + 2 * m, w)) extended_butterfly(pi_ + 2 * m, pj + 2 * m, w);
            }
        }
    }
}
