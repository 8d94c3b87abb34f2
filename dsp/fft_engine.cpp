#include "dsp/fft_engine.h"

#include <atomic>
#include <cmath>
#include <utility>

#include <immintrin.h>

namespace {
using ext = long double;  // the extended precision of every statement

// One butterfly: products and sums in extended precision from binary32 values,
// the four results rounded to binary32 as they are stored (T holds binary32 values).
template <class T>
inline void butterfly_ext(T& i_re_, T& i_im_, T& j_re_, T& j_im_, ext w_re, ext w_im) {
    const ext j_re = j_re_, j_im = j_im_;
    const ext i_re = i_re_, i_im = i_im_;
    const ext t_re = j_re * w_re - j_im * w_im;
    const ext t_im = j_re * w_im + j_im * w_re;
    j_im_ = static_cast<float>(i_im - t_im);
    j_re_ = static_cast<float>(i_re - t_re);
    i_im_ = static_cast<float>(i_im + t_im);
    i_re_ = static_cast<float>(i_re + t_re);
}
}  // namespace

void build_tables(FftEngine& fft, int16_t fft_log2, bool file_source, float pi) {
    static std::atomic<uint64_t> builds{0};
    fft.tables_id = ++builds;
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

    fft.stage_twiddle_re.assign(static_cast<size_t>(n), 0.0);
    fft.stage_twiddle_im.assign(static_cast<size_t>(n), 0.0);
    for (int32_t h = 1; h < n; h *= 2)
        for (int32_t m = 0; m < h; ++m) {
            const size_t k = static_cast<size_t>(2 * (m * (n / (2 * h))));
            fft.stage_twiddle_re[static_cast<size_t>(h - 1 + m)] = fft.twiddle_table[k];
            fft.stage_twiddle_im[static_cast<size_t>(h - 1 + m)] = fft.twiddle_table[k + 1];
        }
    fft.work_re.assign(static_cast<size_t>(n), 0.0);
    fft.work_im.assign(static_cast<size_t>(n), 0.0);
    fft.extended_recomputes = 0;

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
    fft.weight_table.resize(static_cast<size_t>(2 * n));
    for (int32_t i = 0; i < 2 * n; ++i) fft.weight_table[static_cast<size_t>(i)] = window_weight(fft, i);
}

void run_fft_reference(FftEngine& fft) {
    float* z = fft.fft_data.data();
    const float* tw = fft.twiddle_table.data();
    const int32_t n = fft.fft_size;

    // Bit-reversal permutation; exact copies, each pair exchanged once.
    for (int32_t i = 0; i < n; ++i) {
        int32_t j = fft.bitrev_table[static_cast<size_t>(i)];
        if (i > j) {
            std::swap(z[2 * i], z[2 * j]);
            std::swap(z[2 * i + 1], z[2 * j + 1]);
        }
    }

    // Stages of radix-2 butterflies.
    int32_t half = 1;
    int32_t step = n / 2;  // in twiddle entries
    for (int16_t stages = fft.fft_log2; stages > 0; --stages) {
        for (int32_t start = 0; start < n; start += 2 * half) {
            for (int32_t m = 0; m < half; ++m) {
                float* pi_ = z + 2 * (start + m);
                float* pj = pi_ + 2 * half;
                const float* w = tw + 2 * (m * step);
                butterfly_ext(pi_[0], pi_[1], pj[0], pj[1], w[0], w[1]);
            }
        }
        half *= 2;
        step /= 2;
    }
}

namespace {

#define FAST __attribute__((target("avx2,fma")))
#define FAST_INLINE __attribute__((target("avx2,fma"), always_inline)) inline

// Four butterflies at once in double. A product of two binary32 values is exact
// in double, so t = fma(j_re, w_re, -(j_im w_im)) is t rounded once (relative
// error <= 2^-53) and r = i +- t adds one more rounding: |r_d - r| <=
// 2^-53 (|i| + 2|t|) to first order. The extended butterfly is within
// 2^-63 (|i| + 2|t|) of r, so |r_d - r_ext| < E / 4 with E = 2^-50 (|i| + 2|t_d|).
// f = float(r_d) is then also float(r_ext) when |r_d - f| + E <= R = 2^-24 P,
// P the power of two at or below |r_d|: R is half the gap between binary32
// values in r_d's binade (far less among subnormals), and where f is a power
// of two on the other side of r_d, r_ext stays within E / 4 < R / 2 of r_d; so
// r_ext lies strictly inside f's rounding interval. Nothing underflows (binary32
// products are multiples of 2^-298), so the relative bounds hold throughout.
// E = 0 (i = t = 0, or the exact sums below) means r_d is exact, and then r_ext
// is the same value with the same sign. Infinities and NaNs make the test false. Where it fails for any lane, the
// four butterflies are recomputed in extended precision from their inputs.
struct Quad {
    __m256d i_re, i_im, j_re, j_im;
};

FAST_INLINE __m256d round_binary32(__m256d r, __m256d e, __m256d& ok) {
    const __m256d abs_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m256d exp_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FF0000000000000));
    const __m256d f = _mm256_cvtps_pd(_mm256_cvtpd_ps(r));
    const __m256d near = _mm256_fmadd_pd(e, _mm256_set1_pd(0x1p-50), _mm256_and_pd(_mm256_sub_pd(r, f), abs_mask));
    const __m256d slack = _mm256_fnmadd_pd(_mm256_and_pd(r, exp_mask), _mm256_set1_pd(0x1p-24), near);
    ok = _mm256_and_pd(ok, _mm256_cmp_pd(slack, _mm256_setzero_pd(), _CMP_LE_OQ));
    return f;
}

// With the twiddle 1 (w_re = 1, w_im = 0) t is j itself in both precisions and
// r the sum of two binary32 values, exact in double (so E = 0) when their
// magnitudes are within 2^28 of each other: such sums often fall exactly
// halfway between two binary32 values, where the test above cannot decide.
FAST_INLINE __m256d exact_sum(__m256d i, __m256d t, __m256d unit, __m256d e) {
    const __m256d abs_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m256d a = _mm256_and_pd(i, abs_mask), b = _mm256_and_pd(t, abs_mask);
    const __m256d close = _mm256_cmp_pd(_mm256_max_pd(a, b), _mm256_mul_pd(_mm256_min_pd(a, b), _mm256_set1_pd(0x1p28)),
                                        _CMP_LT_OQ);
    return _mm256_andnot_pd(_mm256_and_pd(close, unit), e);
}

// True when all four lanes' results are exactly the extended butterfly's. unit
// marks the lanes whose twiddle is 1 (when Unit).
template <bool Unit>
FAST_INLINE bool butterfly4(Quad& q, __m256d w_re, __m256d w_im, __m256d unit = _mm256_setzero_pd()) {
    const __m256d abs_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m256d two = _mm256_set1_pd(2.0);
    const __m256d t_re = _mm256_fmsub_pd(q.j_re, w_re, _mm256_mul_pd(q.j_im, w_im));
    const __m256d t_im = _mm256_fmadd_pd(q.j_re, w_im, _mm256_mul_pd(q.j_im, w_re));
    // |i| + 2 |t|, times 2^-50 where it is used.
    __m256d e_re = _mm256_fmadd_pd(_mm256_and_pd(t_re, abs_mask), two, _mm256_and_pd(q.i_re, abs_mask));
    __m256d e_im = _mm256_fmadd_pd(_mm256_and_pd(t_im, abs_mask), two, _mm256_and_pd(q.i_im, abs_mask));
    if constexpr (Unit) {
        e_re = exact_sum(q.i_re, t_re, unit, e_re);
        e_im = exact_sum(q.i_im, t_im, unit, e_im);
    }
    __m256d ok = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    const __m256d i_re = q.i_re, i_im = q.i_im;
    q.j_im = round_binary32(_mm256_sub_pd(i_im, t_im), e_im, ok);
    q.j_re = round_binary32(_mm256_sub_pd(i_re, t_re), e_re, ok);
    q.i_im = round_binary32(_mm256_add_pd(i_im, t_im), e_im, ok);
    q.i_re = round_binary32(_mm256_add_pd(i_re, t_re), e_re, ok);
    return _mm256_movemask_pd(ok) == 0xF;
}

struct Arrays {
    double* re;
    double* im;
    const double* w_re;
    const double* w_im;
    uint64_t* recomputes;
    // The butterfly (i, j) with the stage twiddle at index w, in extended precision.
    void exact(int32_t i, int32_t j, int32_t w) const {
        butterfly_ext(re[i], im[i], re[j], im[j], w_re[w], w_im[w]);
    }
};

// The lanes whose stage twiddles (at these indices) are exactly 1.
FAST_INLINE __m256d unit_lanes(const Arrays& a, int32_t w0, int32_t w1, int32_t w2, int32_t w3) {
    const __m256d w_re = _mm256_setr_pd(a.w_re[w0], a.w_re[w1], a.w_re[w2], a.w_re[w3]);
    const __m256d w_im = _mm256_setr_pd(a.w_im[w0], a.w_im[w1], a.w_im[w2], a.w_im[w3]);
    return _mm256_and_pd(_mm256_cmp_pd(w_re, _mm256_set1_pd(1.0), _CMP_EQ_OQ),
                         _mm256_cmp_pd(w_im, _mm256_setzero_pd(), _CMP_EQ_OQ));
}

// half = 1: butterflies (k, k+1) .. (k+6, k+7), lanes ordered k, k+4, k+2, k+6.
FAST void first_stage(const Arrays& a, int32_t n) {
    const __m256d w_re = _mm256_set1_pd(a.w_re[0]), w_im = _mm256_set1_pd(a.w_im[0]);
    const __m256d unit = unit_lanes(a, 0, 0, 0, 0);
    for (int32_t k = 0; k < n; k += 8) {
        const __m256d ar = _mm256_loadu_pd(a.re + k), br = _mm256_loadu_pd(a.re + k + 4);
        const __m256d ai = _mm256_loadu_pd(a.im + k), bi = _mm256_loadu_pd(a.im + k + 4);
        Quad q{_mm256_unpacklo_pd(ar, br), _mm256_unpacklo_pd(ai, bi), _mm256_unpackhi_pd(ar, br),
               _mm256_unpackhi_pd(ai, bi)};
        if (butterfly4<true>(q, w_re, w_im, unit)) {
            _mm256_storeu_pd(a.re + k, _mm256_unpacklo_pd(q.i_re, q.j_re));
            _mm256_storeu_pd(a.re + k + 4, _mm256_unpackhi_pd(q.i_re, q.j_re));
            _mm256_storeu_pd(a.im + k, _mm256_unpacklo_pd(q.i_im, q.j_im));
            _mm256_storeu_pd(a.im + k + 4, _mm256_unpackhi_pd(q.i_im, q.j_im));
        } else {
            for (int32_t b = k; b < k + 8; b += 2) a.exact(b, b + 1, 0);
            *a.recomputes += 4;
        }
    }
}

// half = 2: butterflies (k, k+2), (k+1, k+3), (k+4, k+6), (k+5, k+7).
FAST void second_stage(const Arrays& a, int32_t n) {
    const __m256d w_re = _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(a.w_re + 1));
    const __m256d w_im = _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(a.w_im + 1));
    const __m256d unit = unit_lanes(a, 1, 2, 1, 2);
    for (int32_t k = 0; k < n; k += 8) {
        const __m256d ar = _mm256_loadu_pd(a.re + k), br = _mm256_loadu_pd(a.re + k + 4);
        const __m256d ai = _mm256_loadu_pd(a.im + k), bi = _mm256_loadu_pd(a.im + k + 4);
        Quad q{_mm256_permute2f128_pd(ar, br, 0x20), _mm256_permute2f128_pd(ai, bi, 0x20),
               _mm256_permute2f128_pd(ar, br, 0x31), _mm256_permute2f128_pd(ai, bi, 0x31)};
        if (butterfly4<true>(q, w_re, w_im, unit)) {
            _mm256_storeu_pd(a.re + k, _mm256_permute2f128_pd(q.i_re, q.j_re, 0x20));
            _mm256_storeu_pd(a.re + k + 4, _mm256_permute2f128_pd(q.i_re, q.j_re, 0x31));
            _mm256_storeu_pd(a.im + k, _mm256_permute2f128_pd(q.i_im, q.j_im, 0x20));
            _mm256_storeu_pd(a.im + k + 4, _mm256_permute2f128_pd(q.i_im, q.j_im, 0x31));
        } else {
            for (int32_t b = k; b < k + 8; b += 4) {
                a.exact(b, b + 2, 1);
                a.exact(b + 1, b + 3, 2);
            }
            *a.recomputes += 4;
        }
    }
}

// half >= 4: four neighbouring butterflies of a group at once.
FAST void later_stage(const Arrays& a, int32_t n, int32_t half) {
    const double* w_re = a.w_re + (half - 1);
    const double* w_im = a.w_im + (half - 1);
    const __m256d unit = unit_lanes(a, half - 1, half, half + 1, half + 2);
    for (int32_t start = 0; start < n; start += 2 * half) {
        double* ir = a.re + start;
        double* ii = a.im + start;
        double* jr = ir + half;
        double* ji = ii + half;
        for (int32_t m = 0; m < half; m += 4) {
            Quad q{_mm256_loadu_pd(ir + m), _mm256_loadu_pd(ii + m), _mm256_loadu_pd(jr + m),
                   _mm256_loadu_pd(ji + m)};
            const __m256d wr = _mm256_loadu_pd(w_re + m), wi = _mm256_loadu_pd(w_im + m);
            if (m == 0 ? butterfly4<true>(q, wr, wi, unit) : butterfly4<false>(q, wr, wi)) {
                _mm256_storeu_pd(ir + m, q.i_re);
                _mm256_storeu_pd(ii + m, q.i_im);
                _mm256_storeu_pd(jr + m, q.j_re);
                _mm256_storeu_pd(ji + m, q.j_im);
            } else {
                for (int32_t b = m; b < m + 4; ++b) a.exact(start + b, start + b + half, half - 1 + b);
                *a.recomputes += 4;
            }
        }
    }
}

FAST void run_fft_avx2(FftEngine& fft) {
    float* z = fft.fft_data.data();
    const int32_t n = fft.fft_size;
    const int16_t* rev = fft.bitrev_table.data();
    const Arrays a{fft.work_re.data(), fft.work_im.data(), fft.stage_twiddle_re.data(), fft.stage_twiddle_im.data(),
                   &fft.extended_recomputes};
    // The bit-reversed block, split into re and im.
    for (int32_t k = 0; k < n; ++k) {
        a.re[k] = z[2 * rev[k]];
        a.im[k] = z[2 * rev[k] + 1];
    }
    first_stage(a, n);
    second_stage(a, n);
    for (int32_t half = 4; half < n; half *= 2) later_stage(a, n, half);
    for (int32_t k = 0; k < n; k += 4) {
        const __m128 re = _mm256_cvtpd_ps(_mm256_loadu_pd(a.re + k));
        const __m128 im = _mm256_cvtpd_ps(_mm256_loadu_pd(a.im + k));
        _mm_storeu_ps(z + 2 * k, _mm_unpacklo_ps(re, im));
        _mm_storeu_ps(z + 2 * k + 4, _mm_unpackhi_ps(re, im));
    }
}

#undef FAST
#undef FAST_INLINE

}  // namespace

void run_fft(FftEngine& fft) {
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (avx2 && fft.fft_size >= 8)
        run_fft_avx2(fft);
    else
        run_fft_reference(fft);
}
