// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' reference for the analysis's arithmetic: a radix-2 transform
// carried out in extended precision (long double) with exact twiddles, and a
// block's windowed channels in the same precision.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <utility>
#include <vector>

namespace reference {

using ext = long double;
using cext = std::complex<ext>;

inline const ext kPi = 3.14159265358979323846264338327950288L;

// Z[k] = sum z[n] e^(sign 2 pi i n k / N), in place; N a power of two.
inline void transform(std::vector<cext>& z, int sign) {
    const size_t n = z.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(z[i], z[j]);
    }
    for (size_t len = 2; len <= n; len *= 2) {
        for (size_t start = 0; start < n; start += len)
            for (size_t m = 0; m < len / 2; ++m) {
                const ext a = sign * 2 * kPi * static_cast<ext>(m) / static_cast<ext>(len);
                const cext w(std::cos(a), std::sin(a));
                const cext t = z[start + m + len / 2] * w;
                z[start + m + len / 2] = z[start + m] - t;
                z[start + m] += t;
            }
    }
}

// The positive-exponent spectra, bins 0..N/2, of two real channels.
struct Spectra {
    std::vector<cext> e, h;
};
inline Spectra spectra(const std::vector<ext>& e, const std::vector<ext>& h) {
    std::vector<cext> z(e.size());
    for (size_t j = 0; j < e.size(); ++j) z[j] = cext(e[j], h[j]);
    transform(z, +1);
    const size_t n = z.size();
    Spectra s;
    for (size_t k = 0; k <= n / 2; ++k) {
        const cext a = z[k], b = std::conj(z[(n - k) % n]);
        s.e.push_back((a + b) / ext{2});
        s.h.push_back((a - b) / cext(0, 2));
    }
    return s;
}

}  // namespace reference
