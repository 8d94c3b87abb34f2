// SPDX-License-Identifier: GPL-3.0-or-later
// The zoom front end's noise skirt: a strong carrier exactly at FC= through
// SR=192000 DEC=32 FC=137000 LM=12, the decimated output analysed with a long
// Blackman-Harris window. Prints the carrier and the skirt beside it (the mean
// level of the bins in bands of offset from the carrier, in dB relative to the
// carrier's bin). Not part of `make test`: run build/mixer_skirt.
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "app/main_flow.h"
#include "base/options.h"
#include "app/station.h"
#include "platform/fake/fake_platform.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

void fft_in_place(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * kPi / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> v = 1;
            for (size_t k = 0; k < len / 2; ++k, v *= w) {
                const std::complex<double> x = a[i + k], y = a[i + k + len / 2] * v;
                a[i + k] = x + y;
                a[i + k + len / 2] = x - y;
            }
        }
    }
}

}  // namespace

int main() {
    FakePlatform fake;
    Station st{fake};
    Options& o = st.options;
    parse_options("SR=192000 DEC=32 FC=137000 LM=12", o);
    o.source = 1;
    o.rxcal_on = 0;
    if (!check_options(o).empty()) return 2;
    startup(st);
    const int32_t n = st.geometry.fft_size;
    const int32_t out_per_call = n / o.decimation;
    const double rate = o.sample_rate;
    const double fc = o.centre_freq;
    const double amp = 30000;  // near full scale of the 16-bit samples

    const size_t len = size_t{1} << 16;  // decimated frames analysed
    std::vector<double> out;
    int64_t t = 0;
    while (out.size() < len + 2048) {  // the first 2048 outputs let the stages settle
        for (int32_t j = 0; j < n; ++j, ++t) {
            const double v = std::nearbyint(amp * std::cos(2 * kPi * std::fmod(fc * static_cast<double>(t) / rate, 1.0)));
            for (int ch = 0; ch < 2; ++ch)
                st.ring.samples[static_cast<size_t>((st.sched.block_pos + 2 * j + ch) & st.ring.ring_mask)] =
                    static_cast<int16_t>(v);
        }
        const int32_t from = st.front_end.fe_write_pos;
        run_front_end(st.front_end, st.options, st.geometry, st.ring, st.sched);
        for (int32_t k = 0; k < out_per_call; ++k)
            out.push_back(st.front_end.decimated_ring[static_cast<size_t>((from + 2 * k) & (2 * n - 1))]);
    }
    std::vector<std::complex<double>> a(len);
    for (size_t i = 0; i < len; ++i) {
        const double x = 2 * kPi * static_cast<double>(i) / static_cast<double>(len);
        const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        a[i] = w * out[out.size() - len + i];
    }
    fft_in_place(a);
    const double out_rate = rate / o.decimation;
    const double bin_hz = out_rate / static_cast<double>(len);
    size_t peak = 1;
    for (size_t k = 1; k < len / 2; ++k)
        if (std::norm(a[k]) > std::norm(a[peak])) peak = k;
    const double ref = std::norm(a[peak]);
    std::printf("carrier at %.1f Hz of the %.0f Hz output (FC + %.2f Hz), %zu-point Blackman-Harris, %.3f Hz bins\n",
                peak * bin_hz, out_rate, peak * bin_hz - out_rate / 4, len, bin_hz);
    std::printf("%22s %12s\n", "offset from carrier", "dBc per bin");
    const double bands[][2] = {{2, 10}, {10, 50}, {50, 200}, {200, 1000}};
    for (const auto& b : bands) {
        double sum = 0;
        int count = 0;
        for (size_t k = 1; k < len / 2; ++k) {
            const double off = std::fabs((static_cast<double>(k) - static_cast<double>(peak)) * bin_hz);
            if (off >= b[0] && off < b[1]) {
                sum += std::norm(a[k]);
                ++count;
            }
        }
        std::printf("%9.0f .. %6.0f Hz %12.1f\n", b[0], b[1], 10 * std::log10(sum / count / ref));
    }
    return 0;
}
