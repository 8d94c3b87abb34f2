// The transform against an independent direct DFT, its sign convention and the
// contents of the four tables; the block load, and the transforms worked out ahead.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "capture/sample_ring.h"
#include "dsp/bin_analyzer.h"
#include "dsp/fft_engine.h"
#include "dsp/transform_ahead.h"

namespace {

using ext = long double;
using cext = std::complex<ext>;

const float kPi = 4.0f * std::atan(1.0f);  // the station's float pi
const ext kTruePi = 3.14159265358979323846264338327950288L;

FftEngine engine(int16_t log2, bool file_source = false) {
    FftEngine f;
    build_tables(f, log2, file_source, kPi);
    return f;
}

// Z[k] = sum z[n] e^(+2 pi i n k / N), with exact angles, in long double.
cext direct_dft(const std::vector<float>& z, int32_t n, int32_t k) {
    cext sum = 0;
    for (int32_t j = 0; j < n; ++j) {
        int64_t turn = (static_cast<int64_t>(j) * k) % n;
        ext a = 2 * kTruePi * static_cast<ext>(turn) / n;
        sum += cext(z[2 * j], z[2 * j + 1]) * cext(std::cos(a), std::sin(a));
    }
    return sum;
}

cext point(const FftEngine& f, int32_t k) { return cext(f.fft_data[2 * k], f.fft_data[2 * k + 1]); }

struct DftCase {
    int16_t log2;
    int32_t bin_stride;  // bins compared (the direct DFT of 8192 points is costly)
    double tolerance;    // relative rms error: a few times binary32 rounding (6e-8) x stages
};

class FftVersusDft : public ::testing::TestWithParam<DftCase> {};

TEST_P(FftVersusDft, MatchesDirectTransformToBinary32Rounding) {
    const DftCase c = GetParam();
    FftEngine f = engine(c.log2);
    const int32_t n = f.fft_size;
    std::mt19937 gen(1234 + c.log2);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (float& v : f.fft_data) v = u(gen);
    const std::vector<float> input = f.fft_data;

    run_fft(f);

    ext err = 0, ref = 0;
    for (int32_t k = 0; k < n; k += c.bin_stride) {
        cext want = direct_dft(input, n, k);
        err += std::norm(point(f, k) - want);
        ref += std::norm(want);
    }
    double relative = static_cast<double>(std::sqrt(err / ref));
    EXPECT_LT(relative, c.tolerance) << "N = " << n;
    // A real fault (a wrong twiddle, a lost stage) is far above rounding.
    EXPECT_GT(relative, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FftVersusDft,
                         ::testing::Values(DftCase{3, 1, 1e-7}, DftCase{6, 1, 2.5e-7}, DftCase{10, 1, 4e-7},
                                           DftCase{13, 61, 5.5e-7}),
                         [](const auto& info) { return "N" + std::to_string(1 << info.param.log2); });

TEST(FftEngine, PositiveExponentConvention) {
    // e^(-2 pi i n k0 / N) lands at k0; e^(+2 pi i n k0 / N) at N - k0.
    struct Case {
        int16_t log2;
        int32_t k0;
        int sign;
        int32_t expected_bin;
    } cases[] = {{6, 5, -1, 5}, {6, 5, +1, 59}, {3, 1, -1, 1}, {3, 1, +1, 7}, {13, 1000, -1, 1000},
                 {13, 1000, +1, 7192}};
    for (const Case& c : cases) {
        FftEngine f = engine(c.log2);
        const int32_t n = f.fft_size;
        for (int32_t j = 0; j < n; ++j) {
            ext a = c.sign * 2 * kTruePi * static_cast<ext>((static_cast<int64_t>(j) * c.k0) % n) / n;
            f.fft_data[2 * j] = static_cast<float>(std::cos(a));
            f.fft_data[2 * j + 1] = static_cast<float>(std::sin(a));
        }
        run_fft(f);
        for (int32_t k = 0; k < n; ++k) {
            ext want = k == c.expected_bin ? n : 0;
            EXPECT_NEAR(static_cast<double>(std::abs(point(f, k) - want)), 0.0, 1e-5 * n)
                << "N " << n << " k0 " << c.k0 << " sign " << c.sign << " bin " << k;
        }
    }
}

TEST(FftEngine, ConstantInputGivesNAtBinZeroOnly) {
    for (int16_t log2 : {3, 10, 13}) {
        FftEngine f = engine(log2);
        const int32_t n = f.fft_size;
        for (int32_t j = 0; j < n; ++j) f.fft_data[2 * j] = 1.0f;
        run_fft(f);
        EXPECT_NEAR(f.fft_data[0], n, 1e-6 * n);
        EXPECT_NEAR(f.fft_data[1], 0.0, 1e-6 * n);
        for (int32_t k = 1; k < n; ++k) ASSERT_LT(std::abs(point(f, k)), 1e-6L * n) << "N " << n << " bin " << k;
    }
}

TEST(FftEngine, RealCosineGivesHalfAmplitudeTimesNAtBothBins) {
    FftEngine f = engine(10);
    const int32_t n = f.fft_size, k0 = 77;
    const float amplitude = 3.0f;
    for (int32_t j = 0; j < n; ++j)
        f.fft_data[2 * j] = static_cast<float>(amplitude * std::cos(2 * kTruePi * ((j * k0) % n) / n));
    run_fft(f);
    for (int32_t k : {k0, n - k0}) {
        EXPECT_NEAR(f.fft_data[2 * k], amplitude * n / 2, 1e-4);
        EXPECT_NEAR(f.fft_data[2 * k + 1], 0.0, 1e-3);
    }
}

TEST(FftEngine, TwiddleTableHoldsPositiveRootsOfUnity) {
    for (int16_t log2 : {3, 10, 13}) {
        FftEngine f = engine(log2);
        const int32_t n = f.fft_size;
        ASSERT_EQ(f.twiddle_table.size(), static_cast<size_t>(n));
        for (int32_t k = 0; k < n / 2; ++k) {
            ext a = static_cast<ext>(k) / n * 2 * static_cast<ext>(kPi);
            ASSERT_EQ(f.twiddle_table[2 * k], static_cast<float>(std::cos(a))) << k;
            ASSERT_EQ(f.twiddle_table[2 * k + 1], static_cast<float>(std::sin(a))) << k;
        }
        // A quarter turn is +i: the sine enters with a positive sign.
        EXPECT_NEAR(f.twiddle_table[2 * (n / 4)], 0.0f, 1e-6f);
        EXPECT_EQ(f.twiddle_table[2 * (n / 4) + 1], 1.0f);
        EXPECT_EQ(f.twiddle_table[0], 1.0f);
        EXPECT_EQ(f.twiddle_table[1], 0.0f);
    }
}

TEST(FftEngine, BitReversalTable) {
    FftEngine f = engine(3);
    EXPECT_EQ(f.bitrev_table, (std::vector<int16_t>{0, 4, 2, 6, 1, 5, 3, 7}));
    FftEngine big = engine(13);
    EXPECT_EQ(big.bitrev_table[1], 4096);
    EXPECT_EQ(big.bitrev_table[6], 3072);
    EXPECT_EQ(big.bitrev_table[8191], 8191);
    for (int32_t i = 0; i < 8192; ++i) ASSERT_EQ(big.bitrev_table[big.bitrev_table[i]], i);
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
    }
}

// Random sign and 24 random mantissa bits at binary exponent e.
float scaled(std::mt19937& gen, int e) {
    const uint32_t r = gen();
    const float m = 1.0f + static_cast<float>(r & 0x7FFFFF) / 8388608.0f;
    return std::ldexp((r >> 31) ? -m : m, e);
}

// Fills a block of one kind: uniform, windowed 16-bit samples, a huge dynamic
// range, coarse values with zeros, signed zeros and cancellations, values among
// the binary32 subnormals, all zeros.
void fill_block(FftEngine& f, int kind, std::mt19937& gen) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int32_t i = 0; i < 2 * f.fft_size; ++i) {
        float& v = f.fft_data[static_cast<size_t>(i)];
        switch (kind) {
            case 0: v = u(gen); break;
            case 1: v = static_cast<float>(static_cast<int16_t>(gen() >> 16)) * window_weight(f, i); break;
            case 2: v = scaled(gen, static_cast<int>(gen() % 121) - 60); break;
            case 3: v = gen() % 5 == 0 ? -0.0f : static_cast<float>(static_cast<int>(gen() % 7) - 3); break;
            case 4: v = scaled(gen, static_cast<int>(gen() % 40) - 149); break;
            default: v = 0.0f; break;
        }
    }
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

bool has_fast_path() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }

TEST(FftEngine, EqualsExtendedReferenceBitForBit) {
    uint64_t recomputes = 0;
    for (int16_t log2 = 3; log2 <= 13; ++log2) {
        FftEngine fast = engine(log2), ref = engine(log2);
        std::mt19937 gen(99 + log2);
        for (int kind = 0; kind <= 5; ++kind)
            for (int block = 0; block < 4; ++block) {
                fill_block(fast, kind, gen);
                ref.fft_data = fast.fft_data;
                run_fft(fast);
                run_fft_reference(ref);
                ASSERT_TRUE(same_bits(fast.fft_data, ref.fft_data))
                    << "N " << fast.fft_size << " kind " << kind << " block " << block;
            }
        recomputes += fast.extended_recomputes;
    }
    // The subnormal blocks cannot all be settled in double.
    if (has_fast_path()) {
        EXPECT_GT(recomputes, 0u);
    }
}

TEST(FftEngine, ResultsOnARoundingBoundaryAreRecomputedExactly) {
    for (int16_t log2 : {3, 13}) {
        FftEngine fast = engine(log2), ref = engine(log2);
        const int32_t n = fast.fft_size;
        // The first stage leaves -1 at point 1 and 2^-24 i at point 3; the second
        // stage's butterfly (1, 3), twiddle about i, then sums to -1 - 2^-24:
        // exactly halfway between two binary32 values.
        fast.fft_data[static_cast<size_t>(n)] = 1.0f;                  // point N/2
        fast.fft_data[static_cast<size_t>(3 * n / 2 + 1)] = -0x1p-24f;  // point 3N/4
        ref.fft_data = fast.fft_data;
        run_fft(fast);
        run_fft_reference(ref);
        EXPECT_TRUE(same_bits(fast.fft_data, ref.fft_data)) << "N " << n;
        if (has_fast_path()) {
            EXPECT_GT(fast.extended_recomputes, 0u) << "N " << n;
        }
    }
}

// The load is the definition: each sample blanked, times its weight in extended
// precision, rounded to binary32; across the ring's end, with -32768 (never
// blanked) and samples above the threshold (blanked).
TEST(BlockLoad, BlanksAndWindowsEverySampleAcrossTheRingEnd) {
    const FftEngine f = engine(10, true);
    const int32_t len = 2 * f.fft_size;
    SampleRing ring;
    ring.file_source = 1;
    ring.ring_len = 2 * len;
    ring.ring_mask = ring.ring_len - 1;
    std::mt19937 gen(7);
    ring.samples.resize(static_cast<size_t>(ring.ring_len));
    for (int16_t& v : ring.samples) v = static_cast<int16_t>(gen() >> 16);
    ring.samples[5] = -32768;
    for (int32_t start : {0, 4 * 1024 - 6, 3 * len / 2 + 2}) {
        BlockScheduler sched;
        sched.block_pos = start;
        for (int16_t threshold : {int16_t{32767}, int16_t{2000}}) {
            std::vector<float> z(static_cast<size_t>(len));
            load_block(f, threshold, ring, sched, z.data());
            int blanked_seen = 0;
            for (int32_t i = 0; i < len; ++i) {
                const int16_t s = ring.samples[static_cast<size_t>((start + i) & ring.ring_mask)];
                const int16_t kept = blanked(s, threshold);
                blanked_seen += kept != s;
                const float want = static_cast<float>(static_cast<ext>(kept) * window_weight(f, i));
                ASSERT_EQ(std::memcmp(&z[static_cast<size_t>(i)], &want, sizeof want), 0)
                    << "start " << start << " threshold " << threshold << " i " << i;
            }
            EXPECT_EQ(blanked_seen > 0, threshold < 32767);
        }
    }
}

// Each block taken in turn is replaced by its transform, the same bits as
// transforming it in place; a block that is not the next one worked out ahead
// is left to be transformed in place, and so is every block after it.
TEST(TransformAhead, GivesEachBlockItsTransformUntilABlockDiffers) {
    for (int lanes : {2, 4}) {
        FftEngine station = engine(12, true);
        TransformAhead ahead(lanes);
        std::mt19937 gen(3);
        for (int batch = 0; batch < 2; ++batch) {
            ahead.begin(station);
            std::vector<std::vector<float>> inputs;
            for (int b = 0; b < 7; ++b) {
                fill_block(station, b % 5, gen);
                inputs.push_back(station.fft_data);
                std::copy(station.fft_data.begin(), station.fft_data.end(), ahead.add_block());
            }
            ahead.transform();
            for (size_t b = 0; b < 5; ++b) {
                FftEngine in_place = station;
                in_place.fft_data = inputs[b];
                run_fft(in_place);
                station.fft_data = inputs[b];
                ASSERT_TRUE(ahead.take(station)) << "lanes " << lanes << " block " << b;
                EXPECT_TRUE(same_bits(station.fft_data, in_place.fft_data)) << "lanes " << lanes << " block " << b;
            }
            // Block 5 with one value changed (a sign of zero is a difference too).
            station.fft_data = inputs[5];
            station.fft_data[17] = -station.fft_data[17];
            const std::vector<float> loaded = station.fft_data;
            EXPECT_FALSE(ahead.take(station));
            EXPECT_TRUE(same_bits(station.fft_data, loaded));
            station.fft_data = inputs[6];
            EXPECT_FALSE(ahead.take(station));
        }
        EXPECT_EQ(ahead.blocks_taken(), 10u);
        // Tables of another transform are never mixed up with the ones worked out ahead.
        ahead.begin(station);
        fill_block(station, 0, gen);
        std::copy(station.fft_data.begin(), station.fft_data.end(), ahead.add_block());
        ahead.transform();
        FftEngine other = engine(12, false);
        other.fft_data = station.fft_data;
        EXPECT_FALSE(ahead.take(other));
    }
}

}  // namespace
