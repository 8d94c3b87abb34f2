// SPDX-License-Identifier: GPL-3.0-or-later
// The transform against a direct extended-precision one, its sign convention,
// the window, the block load, and the plans' wisdom in the cache directory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "capture/sample_ring.h"
#include "dsp/bin_analyzer.h"
#include "dsp/fft_engine.h"
#include "support/reference_transform.h"
#include "support/temp_dir.h"

namespace {

using reference::cext;
using reference::ext;

const float kPi = 4.0f * std::atan(1.0f);  // the station's float pi
const ext kTruePi = reference::kPi;

FftEngine engine(int16_t log2, bool file_source = false) {
    FftEngine f;
    build_tables(f, log2, file_source, kPi);
    return f;
}

// The engine's bin k of channel ch (0 E, 1 H) with the positive exponent.
cext point(const FftEngine& f, int ch, int32_t k) {
    return std::conj(cext(f.spectrum()[ch * (f.fft_size / 2 + 1) + k]));
}

// The extended-precision spectra of the engine's current input.
reference::Spectra reference_of(const FftEngine& f) {
    const int32_t n = f.fft_size;
    std::vector<ext> e(f.input(), f.input() + n), h(f.input() + n, f.input() + 2 * n);
    return reference::spectra(e, h);
}

// Random sign and 24 random mantissa bits at binary exponent e.
float scaled(std::mt19937& gen, int e) {
    const uint32_t r = gen();
    const float m = 1.0f + static_cast<float>(r & 0x7FFFFF) / 8388608.0f;
    return std::ldexp((r >> 31) ? -m : m, e);
}

// Fills the input with a block of one kind: uniform, windowed 16-bit samples, a
// huge dynamic range, coarse values with zeros, signed zeros and cancellations,
// values among the binary32 subnormals, all zeros, and a block whose complex
// transform's butterflies met sums exactly halfway between binary32 values.
void fill_block(FftEngine& f, int kind, std::mt19937& gen) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const int32_t n = f.fft_size;
    for (int32_t i = 0; i < 2 * n; ++i) {
        float& v = f.input()[i];
        switch (kind) {
            case 0: v = u(gen); break;
            case 1: v = static_cast<float>(static_cast<int16_t>(gen() >> 16)) * f.frame_weight[i % n]; break;
            case 2: v = scaled(gen, static_cast<int>(gen() % 121) - 60); break;
            case 3: v = gen() % 5 == 0 ? -0.0f : static_cast<float>(static_cast<int>(gen() % 7) - 3); break;
            case 4: v = scaled(gen, static_cast<int>(gen() % 40) - 149); break;
            case 6: v = i == n / 2 ? 1.0f : i == n + 3 * n / 4 ? -0x1p-24f : 0.0f; break;
            default: v = 0.0f; break;
        }
    }
}

// Every kind of block at every length: each bin of both channels within
// 5e-6 of the block's largest amplitude of the reference (so its power is within
// 1e-5 of the peak power), and the whole spectrum within binary32 rounding
// times the stages (relative rms error).
TEST(FftEngine, WithinTheBoundOfTheExtendedReferenceForEveryKindOfBlock) {
    for (int16_t log2 = 3; log2 <= 13; ++log2) {
        FftEngine f = engine(log2);
        const int32_t n = f.fft_size;
        std::mt19937 gen(99 + log2);
        for (int kind = 0; kind <= 6; ++kind) {
            fill_block(f, kind, gen);
            const reference::Spectra want = reference_of(f);
            run_fft(f);
            ext peak = 0, err = 0, ref = 0, worst = 0;
            for (int ch = 0; ch < 2; ++ch)
                for (int32_t k = 0; k <= n / 2; ++k) {
                    const cext w = ch == 0 ? want.e[k] : want.h[k];
                    peak = std::max(peak, std::abs(w));
                    worst = std::max(worst, std::abs(point(f, ch, k) - w));
                    err += std::norm(point(f, ch, k) - w);
                    ref += std::norm(w);
                }
            EXPECT_LE(worst, 5e-6L * peak) << "N " << n << " kind " << kind;
            if (ref > 0) {
                EXPECT_LT(std::sqrt(err / ref), 1e-7L * (log2 + 1)) << "N " << n << " kind " << kind;
            }
        }
    }
}

TEST(FftEngine, SpectrumHasFftwsNegativeExponent) {
    // E = cos, H = sin of a tone at k0: e^(-i) gives E = N/2 and H = -i N/2 at k0.
    for (int16_t log2 : {3, 10, 13}) {
        FftEngine f = engine(log2);
        const int32_t n = f.fft_size, k0 = n / 8 + 1;
        for (int32_t j = 0; j < n; ++j) {
            const ext a = 2 * kTruePi * static_cast<ext>((static_cast<int64_t>(j) * k0) % n) / n;
            f.input()[j] = static_cast<float>(std::cos(a));
            f.input()[n + j] = static_cast<float>(std::sin(a));
        }
        run_fft(f);
        const std::complex<float>* e = f.spectrum();
        const std::complex<float>* h = e + (n / 2 + 1);
        for (int32_t k = 0; k <= n / 2; ++k) {
            const std::complex<float> want_e = k == k0 ? std::complex<float>(n / 2.0f, 0) : 0.0f;
            const std::complex<float> want_h = k == k0 ? std::complex<float>(0, -n / 2.0f) : 0.0f;
            ASSERT_LT(std::abs(e[k] - want_e), 1e-5 * n) << "N " << n << " bin " << k;
            ASSERT_LT(std::abs(h[k] - want_h), 1e-5 * n) << "N " << n << " bin " << k;
        }
    }
}

TEST(FftEngine, ConstantInputGivesNAtBinZeroOnly) {
    for (int16_t log2 : {3, 10, 13}) {
        FftEngine f = engine(log2);
        const int32_t n = f.fft_size;
        for (int32_t j = 0; j < n; ++j) f.input()[j] = 1.0f;
        run_fft(f);
        EXPECT_NEAR(std::abs(point(f, 0, 0) - cext(n)), 0.0, 1e-6 * n);
        for (int32_t k = 0; k <= n / 2; ++k) {
            if (k > 0) {
                ASSERT_LT(std::abs(point(f, 0, k)), 1e-6L * n) << "N " << n << " bin " << k;
            }
            ASSERT_EQ(point(f, 1, k), cext(0)) << "N " << n << " bin " << k;  // H silent
        }
    }
}

// Two engines of the same length (one plan) keep their own blocks.
TEST(FftEngine, EnginesOfOneLengthTransformTheirOwnBlocks) {
    FftEngine a = engine(10), b = engine(10);
    a.input()[0] = 1.0f;
    b.input()[1] = 1.0f;
    run_fft(a);
    run_fft(b);
    EXPECT_NEAR(std::abs(point(a, 0, 3) - cext(1)), 0.0, 1e-6);
    EXPECT_NEAR(std::abs(point(b, 0, 256) - cext(0, 1)), 0.0, 1e-6);  // e^(+i pi / 2)
}

TEST(FftEngine, WindowTableAndScale) {
    for (int16_t log2 : {3, 10, 13}) {
        FftEngine card = engine(log2, false);
        FftEngine file = engine(log2, true);
        const int32_t n = card.fft_size;
        EXPECT_EQ(card.window_scale, 2.0f / (n * 128.0f));
        ASSERT_EQ(card.window_table.size(), static_cast<size_t>(n / 2));
        // Entry 0 is cos(pi_single / 2)^2 times the scale: zero but for the binary32 pi.
        EXPECT_GE(card.window_table[0], 0.0f);
        EXPECT_LT(card.window_table[0], 1e-14f * card.window_scale);
        for (int32_t j = 1; j < n / 2; ++j) {
            ext s = std::sin(kTruePi * j / n);
            ASSERT_NEAR(card.window_table[j] / card.window_scale, static_cast<double>(s * s), 3e-7) << j;
            // The 16-bit capture file: exactly 1/256 of the sound-card weight.
            ASSERT_EQ(file.window_table[j], card.window_table[j] / 256.0f) << j;
        }
        EXPECT_EQ(file.window_table[0], card.window_table[0] / 256.0f);
        EXPECT_EQ(file.window_scale, card.window_scale / 256.0f);

        // Full-block weights: first and last frame 0, the two middle frames equal,
        // the N weights summing to (N/2 - 1) times the scale.
        ext sum = 0;
        for (int32_t i = 0; i < 2 * n; i += 2) sum += window_weight(card, i);
        EXPECT_NEAR(static_cast<double>(sum / card.window_scale), n / 2.0 - 1, 1e-5 * n);
        EXPECT_EQ(window_weight(card, 0), card.window_table[0]);
        EXPECT_EQ(window_weight(card, 2 * n - 1), card.window_table[0]);
        EXPECT_EQ(window_weight(card, n - 2), window_weight(card, n));
        EXPECT_EQ(window_weight(card, n - 1), card.window_table[n / 2 - 1]);
        // Per frame: twice the weight of both its values.
        for (int32_t j = 0; j < n; ++j) {
            ASSERT_EQ(card.frame_weight[j], 2 * window_weight(card, 2 * j)) << j;
            ASSERT_EQ(card.frame_weight[j], 2 * window_weight(card, 2 * j + 1)) << j;
        }
    }
}

// The load is the definition: each sample blanked, times its frame's weight,
// rounded to binary32 (a single product, so exact to the last bit), E's frames
// then H's; across the ring's end, with -32768 (never blanked) and samples above
// the threshold (blanked). Runs shorter than the 8 frames of the fast path (the
// ring's end 3 frames after the start) go through the plain one.
TEST(BlockLoad, BlanksWindowsAndSplitsEverySampleAcrossTheRingEnd) {
    for (int16_t log2 : {int16_t{3}, int16_t{10}}) {
        FftEngine f = engine(log2, true);
        const int32_t len = 2 * f.fft_size;
        SampleRing ring;
        ring.file_source = 1;
        ring.ring_len = 2 * len;
        ring.ring_mask = ring.ring_len - 1;
        std::mt19937 gen(7);
        ring.samples.resize(static_cast<size_t>(ring.ring_len));
        for (int16_t& v : ring.samples) v = static_cast<int16_t>(gen() >> 16);
        ring.samples[5] = -32768;
        for (int32_t start : {0, len - 6, 3 * len / 2 + 2}) {
            BlockScheduler sched;
            sched.block_pos = start;
            for (int16_t threshold : {int16_t{32767}, int16_t{2000}}) {
                load_block(f, threshold, ring, sched);
                int blanked_seen = 0;
                for (int32_t i = 0; i < len; ++i) {
                    const int16_t s = ring.samples[static_cast<size_t>((start + i) & ring.ring_mask)];
                    const int16_t kept = blanked(s, threshold);
                    blanked_seen += kept != s;
                    const int32_t frame = i / 2;
                    const float want = static_cast<float>(static_cast<ext>(kept) * f.frame_weight[frame]);
                    const float got = f.input()[(i % 2) * f.fft_size + frame];
                    ASSERT_EQ(std::memcmp(&got, &want, sizeof want), 0)
                        << "N " << f.fft_size << " start " << start << " threshold " << threshold << " i " << i;
                }
                EXPECT_EQ(blanked_seen > 0, threshold < 32767);
            }
        }
    }
}

// The wisdom of the plans made so far goes to the file and comes back; a cache
// that cannot be written is no failure of the transform, only false here.
TEST(Wisdom, IsKeptInTheCacheDirectoryAndRereadFromIt) {
    TempDir dir;
    FftEngine f = engine(6);  // at least one plan in the process's wisdom
    const std::string path = dir.file("cache/moravine/fftw3f.wisdom");
    ASSERT_TRUE(save_wisdom(path));
    struct stat st;
    ASSERT_EQ(stat(dir.file("cache/moravine").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);  // made private to the user
    EXPECT_TRUE(load_wisdom(path));
    std::ifstream in(path);
    std::string first;
    std::getline(in, first);
    EXPECT_NE(first.find("fftw"), std::string::npos) << first;
    // Nothing half-written is left beside it.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("cache/moravine"))) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);

    std::ofstream(dir.file("garbage")) << "not wisdom\n";
    EXPECT_FALSE(load_wisdom(dir.file("garbage")));
    EXPECT_FALSE(load_wisdom(dir.file("missing")));
    EXPECT_FALSE(load_wisdom(dir.file("cache")));  // a directory
    // A file where the directory should be, and a directory without write permission.
    std::ofstream(dir.file("blocked")) << "x";
    EXPECT_FALSE(save_wisdom(dir.file("blocked/moravine/fftw3f.wisdom")));
    std::filesystem::create_directory(dir.file("locked"));
    chmod(dir.file("locked").c_str(), 0500);
    if (geteuid() != 0) {
        EXPECT_FALSE(save_wisdom(dir.file("locked/fftw3f.wisdom")));
    }
    // The transform works all the same.
    f.input()[0] = 1.0f;
    run_fft(f);
    EXPECT_NEAR(std::abs(point(f, 0, 5) - cext(1)), 0.0, 1e-6);
}

TEST(Wisdom, PathFollowsTheCacheDirectoryOrHome) {
    struct Case {
        const char* xdg;   // nullptr = unset
        const char* home;  // nullptr = unset
        std::string want;
    } cases[] = {
        {"/var/cache/u", "/home/u", "/var/cache/u/moravine/fftw3f.wisdom"},
        {nullptr, "/home/u", "/home/u/.cache/moravine/fftw3f.wisdom"},
        {"relative/dir", "/home/u", "/home/u/.cache/moravine/fftw3f.wisdom"},  // only absolute paths count
        {"", "/home/u", "/home/u/.cache/moravine/fftw3f.wisdom"},
        {nullptr, nullptr, ""},
        {nullptr, "", ""},
    };
    const char* old_xdg = std::getenv("XDG_CACHE_HOME");
    const char* old_home = std::getenv("HOME");
    const std::string keep_xdg = old_xdg ? old_xdg : "", keep_home = old_home ? old_home : "";
    for (const Case& c : cases) {
        if (c.xdg) setenv("XDG_CACHE_HOME", c.xdg, 1); else unsetenv("XDG_CACHE_HOME");
        if (c.home) setenv("HOME", c.home, 1); else unsetenv("HOME");
        EXPECT_EQ(wisdom_path(), c.want) << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
    }
    if (old_xdg) setenv("XDG_CACHE_HOME", keep_xdg.c_str(), 1); else unsetenv("XDG_CACHE_HOME");
    if (old_home) setenv("HOME", keep_home.c_str(), 1); else unsetenv("HOME");
}

}  // namespace
