// SPDX-License-Identifier: GPL-3.0-or-later
// The per-bin noise floor of the bearing log's detector, on columns of
// synthetic powers: noise of known mean and distribution, steady carriers,
// bursts and a floor that rises for good.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "dsp/noise_floor.h"

namespace {

// One column's noise powers: the sum of `channels` complex Gaussian bins of
// mean power mean[k] / channels each (one channel: exponential; two: gamma of
// shape 2).
std::vector<float> noise_column(std::mt19937& random, const std::vector<double>& mean, int channels) {
    std::exponential_distribution<double> unit(1.0);
    std::vector<float> p(mean.size());
    for (size_t k = 0; k < mean.size(); ++k) {
        double v = 0;
        for (int c = 0; c < channels; ++c) v += unit(random);
        p[k] = static_cast<float>(v * mean[k] / channels);
    }
    return p;
}

// A floor that rises by 10 dB across the band, as the loop antenna's model
// lifts it towards the band's ends.
std::vector<double> sloped(size_t bins) {
    std::vector<double> m(bins);
    for (size_t k = 0; k < bins; ++k) m[k] = 1e-9 * std::pow(10.0, static_cast<double>(k) / bins);
    return m;
}

// Column `column` of the floor's hard case (301 bins of `mean`, which it
// changes): the floor rises 30 dB for good at column 200 and falls back at 300,
// bursts 30 dB high cover bins 40-199 in the first column and every seventh,
// and carriers 40 dB up stand at bins 60, 61, 150 and 290.
std::vector<float> hard_case_column(std::mt19937& random, std::vector<double>& mean, int column) {
    if (column == 200 || column == 300)
        for (double& m : mean) m *= column == 200 ? 1e3 : 1e-3;
    std::vector<float> p = noise_column(random, mean, 2);
    if (column == 0 || column % 7 == 3)
        for (size_t k = 40; k < 200; ++k) p[k] *= 1e3f;
    for (int k : {60, 61, 150, 290}) p[static_cast<size_t>(k)] += static_cast<float>(1e4 * mean[static_cast<size_t>(k)]);
    return p;
}

TEST(NoiseFloor, GammaTailAndItsInverse) {
    // Q(1, x) = e^-x, Q(2, x) = e^-x (1 + x), both sides of x = a + 1.
    for (double x : {0.5, 1.5, 3.0, 20.0}) {
        EXPECT_NEAR(gamma_tail(1, x), std::exp(-x), 1e-12 * std::exp(-x) + 1e-15) << x;
        EXPECT_NEAR(gamma_tail(2, x), std::exp(-x) * (1 + x), 1e-12 * std::exp(-x) * (1 + x) + 1e-15) << x;
    }
    // One channel (spread 1): the threshold over the mean is ln(1 / F); two
    // equal channels (spread 1/2): t with e^(-2t) (1 + 2t) = F.
    EXPECT_NEAR(threshold_factor(1, 1e-6), std::log(1e6), 1e-6);
    const double t = threshold_factor(0.5, 1e-6);
    EXPECT_NEAR(std::exp(-2 * t) * (1 + 2 * t), 1e-6, 1e-12);
}

struct RateCase {
    int channels;
    double false_alarm;
};

class FalseAlarms : public ::testing::TestWithParam<RateCase> {};

// Noise alone passes the threshold about as often as asked, whatever its
// distribution, over a floor that is not flat.
TEST_P(FalseAlarms, NoiseAlonePassesAtTheRateAskedFor) {
    const RateCase c = GetParam();
    std::mt19937 random(11);
    const std::vector<double> mean = sloped(512);
    NoiseFloor floor;
    set_false_alarm(floor, c.false_alarm);
    long passed = 0, tried = 0;
    for (int column = 0; column < 4000; ++column) {
        const std::vector<float> p = noise_column(random, mean, c.channels);
        track_noise_floor(floor, p, false);
        for (size_t k = 0; k < p.size(); ++k) {
            passed += p[k] >= floor.threshold[k];
            ++tried;
        }
    }
    const double rate = static_cast<double>(passed) / tried;
    EXPECT_LT(rate, 2 * c.false_alarm);
    // Not by a threshold far too high: that would cost weak signals.
    EXPECT_GT(rate, 0.25 * c.false_alarm);
}

INSTANTIATE_TEST_SUITE_P(Cases, FalseAlarms,
                         ::testing::Values(RateCase{1, 1e-4}, RateCase{2, 1e-4}, RateCase{4, 1e-4},
                                           RateCase{1, 1e-5}, RateCase{2, 1e-5}));

TEST(NoiseFloor, FollowsEachBinsMeanAndASteadyCarrierStaysOutOfIt) {
    std::mt19937 random(5);
    std::vector<double> mean = sloped(400);
    NoiseFloor floor;
    set_false_alarm(floor, 1e-5);
    // Carriers 30 dB above the noise at bins 100 (with its main lobe) and 300,
    // and a cluster of three a bin apart at 200..202, from the first column on.
    auto carriers = [&](std::vector<float>& p) {
        for (int k : {99, 101}) p[k] += static_cast<float>(250 * mean[k]);
        for (int k : {100, 200, 201, 202, 300}) p[k] += static_cast<float>(1000 * mean[k]);
    };
    for (int column = 0; column < 300; ++column) {
        std::vector<float> p = noise_column(random, mean, 2);
        carriers(p);
        track_noise_floor(floor, p, false);
    }
    // Also beside the carriers, where they lie among the neighbours a floor is taken from.
    for (int k : {5, 50, 100, 108, 150, 195, 201, 300, 305, 395}) {
        EXPECT_NEAR(floor.mean[k], mean[k], 0.12 * mean[k]) << k;
        // And the carriers pass it by far.
        if (k == 100 || k == 201 || k == 300) EXPECT_GT(1000 * mean[k], 10 * floor.threshold[k]) << k;
    }
}

TEST(NoiseFloor, BurstsThatLiftWholeColumnsDoNotMoveIt) {
    std::mt19937 random(6);
    const std::vector<double> mean(300, 1e-9);
    NoiseFloor floor;
    set_false_alarm(floor, 1e-5);
    for (int column = 0; column < 400; ++column) {
        std::vector<float> p = noise_column(random, mean, 2);
        // Every tenth column a burst 40 dB over the whole band.
        if (column % 10 == 9)
            for (float& v : p) v *= 1e4f;
        track_noise_floor(floor, p, false);
    }
    for (int k : {0, 150, 299}) EXPECT_NEAR(floor.mean[k], 1e-9, 0.12e-9) << k;
}

TEST(NoiseFloor, ANoiseThatRisesForGoodIsFollowed) {
    std::mt19937 random(8);
    NoiseFloor floor;
    floor.floor_columns = 20;
    set_false_alarm(floor, 1e-5);
    for (int column = 0; column < 100; ++column) track_noise_floor(floor, noise_column(random, std::vector<double>(200, 1e-9), 2), false);
    // 30 dB more, beyond what a floor sample may be: within some time constants
    // the floor is the new noise again.
    for (int column = 0; column < 300; ++column) track_noise_floor(floor, noise_column(random, std::vector<double>(200, 1e-6), 2), false);
    for (int k : {0, 100, 199}) EXPECT_NEAR(floor.mean[k], 1e-6, 0.12e-6) << k;
}

// Eight bins at a time on the vector unit or one by one (and the stretches'
// medians by counting ranks or by a selection): the same floor and thresholds
// to the bit, through a first column that is a burst, carriers,
// bursts over part of the band, a floor that rises for good and falls back,
// and peak hold.
TEST(NoiseFloor, EightBinsAtATimeAreOneByOne) {
    std::mt19937 random(12);
    for (const bool tail : {false, true}) {
        NoiseFloor vector, scalar;
        scalar.vector_steps = false;
        for (NoiseFloor* f : {&vector, &scalar}) {
            f->floor_columns = 24;
            set_false_alarm(*f, 1e-5);
        }
        std::vector<double> mean = sloped(301);
        for (int column = 0; column < 400; ++column) {
            const std::vector<float> p = hard_case_column(random, mean, column);
            track_noise_floor(vector, p, tail);
            track_noise_floor(scalar, p, tail);
            ASSERT_EQ(vector.mean, scalar.mean) << column;
            ASSERT_EQ(vector.moment, scalar.moment) << column;
            ASSERT_EQ(vector.age, scalar.age) << column;
            ASSERT_EQ(vector.stale, scalar.stale) << column;
            ASSERT_EQ(vector.threshold, scalar.threshold) << column;
            ASSERT_EQ(vector.held_threshold, scalar.held_threshold) << column;
        }
    }
}

// The floor's tracking as a double-precision reference: every bin's
// neighbours summed one by one, the running means of power and square in
// double, the same rules (censor, bursts, fallen floors, weights, the factor
// table drawn between its steps). The burst rule's raised thresholds are not
// part of it: held_threshold is the tracked level alone.
struct ReferenceFloor {
    std::vector<double> mean, square, level;
    std::vector<int> stale, samples, age;
    bool started = false;

    // A floor from the column alone: the medians of stretches of 32 bins
    // over ln 2, drawn linearly between the stretches' centres.
    static std::vector<double> fresh_floor(const std::vector<float>& p) {
        const int n = static_cast<int>(p.size()), stretches = std::max(1, n / 32);
        std::vector<double> median(stretches), centre(stretches), out(n);
        for (int s = 0; s < stretches; ++s) {
            const int a = s * n / stretches, b = (s + 1) * n / stretches;
            std::vector<float> v(p.begin() + a, p.begin() + b);
            std::sort(v.begin(), v.end());
            median[s] = std::max(v[(b - a - 1) / 2] / std::log(2.0), 1e-30);
            centre[s] = (a + b - 1) / 2.0;
        }
        for (int k = 0; k < n; ++k) {
            int s = 0;
            while (s + 1 < stretches && centre[s + 1] <= k) ++s;
            out[k] = s + 1 >= stretches || k <= centre[s]
                         ? median[s]
                         : median[s] + (k - centre[s]) / (centre[s + 1] - centre[s]) * (median[s + 1] - median[s]);
        }
        return out;
    }

    // station: a floor whose tables (factors) the reference takes.
    void track(const NoiseFloor& station, const std::vector<float>& p, bool tail) {
        const int n = static_cast<int>(p.size()), fc = station.floor_columns;
        if (!started) {
            mean = fresh_floor(p);
            square.resize(n);
            for (int k = 0; k < n; ++k) square[k] = 2 * mean[k] * mean[k];
            stale.assign(n, 0);
            samples.assign(n, 0);
            age.assign(n, 0);
            level.assign(n, 0);
            started = true;
        }
        const std::vector<double> fresh = fresh_floor(p);
        std::vector<char> noise(n);
        for (int k = 0; k < n; ++k) noise[k] = p[k] <= kCensor * mean[k];
        for (int k = 0; k < n; ++k) {
            double s = 0, q = 0;
            int c = 0;
            for (int j = std::max(0, k - kFloorReach); j <= std::min(n - 1, k + kFloorReach); ++j)
                if (std::abs(j - k) > kFloorGuard && noise[j]) {
                    s += p[j];
                    q += static_cast<double>(p[j]) * p[j];
                    ++c;
                }
            const bool burst = s > 2 * mean[k] * c && stale[k] < std::max(4, fc / 6);
            if (c >= 6 && !burst) {
                double w = 1.0 / std::min(age[k] + 1, fc);
                if (s < 0.25 * mean[k] * c) {
                    if (age[k] < fc) age[k] = 0;
                    w = age[k] == 0 ? 1 : std::max(w, 0.25);
                }
                mean[k] = std::max(mean[k] + w * (s / c - mean[k]), 1e-30);
                square[k] += w * (q / c - square[k]);
                stale[k] = 0;
                samples[k] = c;
                age[k] = std::min(age[k] + 1, 2 * fc);
            } else if (++stale[k] > 4 * fc) {
                mean[k] = fresh[k];
                square[k] = 2 * mean[k] * mean[k];
                stale[k] = samples[k] = age[k] = 0;
                level[k] = static_cast<double>(station.factor[kFactorSteps / 2]) * station.few_samples[1] * mean[k];
                continue;
            }
            double spread = square[k] / (mean[k] * mean[k]) - 1;
            if (tail) spread = std::max(spread, 1.0);
            const double young = std::max(0.0, 1 - static_cast<double>(age[k]) / fc);
            if (spread < 1) spread += (1 - spread) * young;
            const double x = std::clamp(spread, 0.0, static_cast<double>(kMaxSpread)) * (kFactorSteps / kMaxSpread);
            const int i = std::min(static_cast<int>(x), kFactorSteps - 1);
            const double f = station.factor[i] + (x - i) * (station.factor[i + 1] - static_cast<double>(station.factor[i]));
            const int powers = std::clamp(age[k] * samples[k] / 2, 1, kMaxSamples);
            level[k] = f * station.few_samples[powers] * mean[k];
        }
    }
};

// Single precision against the double reference: each bin's floor, its
// spread and its threshold within a few parts in a million of the
// reference's, through bursts over part of the band, carriers, a floor that
// rises and falls by 30 dB, peak hold, and bands far louder and far quieter
// than full scale's (whose squares float could not hold unscaled).
TEST(NoiseFloor, SinglePrecisionStaysWithinAFewPartsInAMillionOfDouble) {
    for (const double loudness : {1.0, 1e-18, 1e15})
        for (const bool tail : {false, true}) {
            std::mt19937 random(13);
            NoiseFloor floor;
            floor.floor_columns = 24;
            set_false_alarm(floor, 1e-5);
            ReferenceFloor reference;
            std::vector<double> mean = sloped(301);
            for (double& m : mean) m *= loudness;
            double worst_mean = 0, worst_spread = 0, worst_level = 0;
            // The largest relative error so far; a NaN stays.
            const auto worse = [](double& worst, double ratio) {
                const double error = std::abs(ratio - 1);
                if (!(error <= worst)) worst = error;
            };
            for (int column = 0; column < 400; ++column) {
                const std::vector<float> p = hard_case_column(random, mean, column);
                track_noise_floor(floor, p, tail);
                reference.track(floor, p, tail);
                for (size_t k = 0; k < p.size(); ++k) {
                    const double spread = reference.square[k] / (reference.mean[k] * reference.mean[k]);
                    worse(worst_mean, floor.mean[k] / reference.mean[k]);
                    worse(worst_spread, floor.moment[k] / spread);
                    worse(worst_level, floor.held_threshold[k] / reference.level[k]);
                }
            }
            EXPECT_LT(worst_mean, 5e-6) << loudness << " tail " << tail;
            EXPECT_LT(worst_spread, 5e-6) << loudness << " tail " << tail;
            EXPECT_LT(worst_level, 5e-6) << loudness << " tail " << tail;
        }
}

TEST(NoiseFloor, PeakHoldTakesAtLeastOneChannelsTail) {
    std::mt19937 random(9);
    NoiseFloor two, held;
    set_false_alarm(two, 1e-5);
    set_false_alarm(held, 1e-5);
    const std::vector<double> mean(200, 1e-9);
    for (int column = 0; column < 200; ++column) {
        const std::vector<float> p = noise_column(random, mean, 4);
        track_noise_floor(two, p, false);
        track_noise_floor(held, p, true);
    }
    // Four channels' noise has a light tail; peak hold does not lean on it.
    EXPECT_GT(held.threshold[100], 1.3 * two.threshold[100]);
    EXPECT_NEAR(held.threshold[100], std::log(1e5) * held.mean[100], 0.1 * held.threshold[100]);
}

}  // namespace

TEST(NoiseFloor, ItsMedianOverABandIsTheStationsNoiseInDecibels) {
    NoiseFloor floor;
    EXPECT_TRUE(std::isnan(median_floor_db(floor, 0, 399))) << "nothing tracked yet";
    std::mt19937 random(9);
    const std::vector<double> mean = sloped(400);  // -90 dB rising to -80 dB
    set_false_alarm(floor, 1e-5);
    for (int column = 0; column < 300; ++column) {
        std::vector<float> p = noise_column(random, mean, 2);
        // Carriers in a tenth of the bins: they stay out of the floor, so out of its median.
        for (size_t k = 5; k < p.size(); k += 10) p[k] += static_cast<float>(1e4 * mean[k]);
        track_noise_floor(floor, p, false);
    }
    struct Case {
        int32_t first, last;
        double db;  // the median of the true floor over the rows
    } cases[] = {
        {0, 399, -85.0},   // the middle of the slope
        {0, 199, -87.5},   // its lower half
        {300, 300, -82.5}, // one row
        {-50, 999, -85.0}, // clipped to the rows there are
    };
    for (const Case& c : cases) EXPECT_NEAR(median_floor_db(floor, c.first, c.last), c.db, 0.4) << c.first << ".." << c.last;
    EXPECT_TRUE(std::isnan(median_floor_db(floor, 500, 600))) << "no row left";
}
