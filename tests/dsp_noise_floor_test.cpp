// SPDX-License-Identifier: GPL-3.0-or-later
// The per-bin noise floor of the bearing log's detector, on columns of
// synthetic powers: noise of known mean and distribution, steady carriers,
// bursts and a floor that rises for good.
#include <gtest/gtest.h>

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

// Eight bins at a time on the vector unit or one by one: the same floor and
// thresholds to the bit, through a first column that is a burst, carriers,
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
            if (column == 200 || column == 300)
                for (double& m : mean) m *= column == 200 ? 1e3 : 1e-3;
            std::vector<float> p = noise_column(random, mean, 2);
            if (column == 0 || column % 7 == 3)
                for (size_t k = 40; k < 200; ++k) p[k] *= 1e3f;
            for (int k : {60, 61, 150, 290}) p[static_cast<size_t>(k)] += static_cast<float>(1e4 * mean[static_cast<size_t>(k)]);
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
