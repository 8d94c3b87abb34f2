// SPDX-License-Identifier: GPL-3.0-or-later
// What a fix is worth: the verdict that keeps phantoms from passing as fixes,
// and the station errors learnt from the data that keep the ellipses honest.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "support/fix_ellipse.h"
#include "tools/fix/fix_tool.h"

namespace {


StationLine line_at(const std::string& name, LatLon place, double bearing_deg, int count = 10, double spread = 0.3) {
    StationLine l;
    l.station = name;
    l.place = place;
    l.mean_deg = wrap_bearing_deg(bearing_deg);
    l.count = count;
    l.spread_deg = spread;
    return l;
}


const LatLon kHamburg{53.55, 9.99}, kKoeln{50.94, 6.96}, kMuenchen{48.14, 11.58}, kBerlin{52.52, 13.40};

// Crossings that are no transmitter: a carrier seen at one bearing everywhere,
// two transmitters on one frequency. Each may give a position, never a confirmed one.
TEST(FixVerdict, PhantomsAreNeverConfirmed) {
    const LatLon tx1{51.3, 9.5}, tx2{49.2, 8.4};
    struct Case {
        const char* what;
        std::vector<StationLine> lines;
        const char* doubt;  // what the verdict says, when there is a fix at all
    };
    const Case cases[] = {
        {"77 deg at three stations",
         {line_at("hamburg", kHamburg, 77), line_at("koeln", kKoeln, 77), line_at("muenchen", kMuenchen, 77)},
         "beyond the useful range"},
        {"77 deg at two stations", {line_at("koeln", kKoeln, 77), line_at("muenchen", kMuenchen, 77)}, "two stations"},
        {"two transmitters, three stations",
         {line_at("hamburg", kHamburg, initial_bearing_deg(kHamburg, tx1)),
          line_at("koeln", kKoeln, initial_bearing_deg(kKoeln, tx1)),
          line_at("muenchen", kMuenchen, initial_bearing_deg(kMuenchen, tx2))},
         "disagree"},
        {"two transmitters, four stations",
         {line_at("hamburg", kHamburg, initial_bearing_deg(kHamburg, tx1)),
          line_at("berlin", kBerlin, initial_bearing_deg(kBerlin, tx1)),
          line_at("koeln", kKoeln, initial_bearing_deg(kKoeln, tx2)),
          line_at("muenchen", kMuenchen, initial_bearing_deg(kMuenchen, tx2))},
         "disagree"},
        {"two transmitters, two stations",
         {line_at("koeln", kKoeln, initial_bearing_deg(kKoeln, tx1)),
          line_at("muenchen", kMuenchen, initial_bearing_deg(kMuenchen, tx2))},
         "two stations"},
    };
    for (const auto& c : cases) {
        const FixOutcome o = solve_fix(c.lines, FixSettings{});
        if (!o.fix) continue;
        EXPECT_FALSE(o.fix->confirmed) << c.what << " at " << o.fix->pos.lat << " " << o.fix->pos.lon;
        EXPECT_NE(o.fix->doubt.find(c.doubt), std::string::npos) << c.what << ": " << o.fix->doubt;
    }
}

// The geometries of real networks: short and long baselines, transmitters
// inside and outside, stations nearly on one line. Accurate bearings fix
// within 1 km, confirmed, with the truth inside the ellipse.
TEST(FixVerdict, HonestGeometriesAreConfirmed) {
    struct Case {
        const char* what;
        std::vector<LatLon> stations;
        LatLon tx;
    };
    const Case cases[] = {
        {"30 km network, inside", {{50.00, 8.00}, {50.25, 8.05}, {50.10, 8.40}}, {50.12, 8.15}},
        {"250 km network, outside", {kHamburg, kBerlin, {52.37, 9.73}}, {54.9, 12.0}},
        {"600 km network, inside", {kHamburg, kKoeln, kMuenchen}, {51.0, 10.0}},
        {"1,340 km network, outside", {{55.7, 12.6}, {48.9, 2.35}, {45.4, 12.3}}, {41.9, 20.0}},
        {"1,340 km network, inside", {{55.7, 12.6}, {48.9, 2.35}, {45.4, 12.3}, {50.1, 19.9}}, {50.5, 10.0}},
        {"near-collinear, transmitter abreast", {{50.0, 6.0}, {50.2, 9.0}, {50.35, 12.0}}, {52.8, 9.2}},
        {"near-collinear, transmitter far off", {{48.0, 7.0}, {48.1, 10.0}, {48.25, 13.0}}, {44.0, 11.5}},
    };
    std::mt19937 rng(4);
    std::normal_distribution<double> jitter(0, 0.01);
    for (const auto& c : cases) {
        std::vector<StationLine> lines;
        for (size_t i = 0; i < c.stations.size(); ++i)
            lines.push_back(line_at("s" + std::to_string(i), c.stations[i],
                                    initial_bearing_deg(c.stations[i], c.tx) + jitter(rng), 20, 0.1));
        const FixOutcome o = solve_fix(lines, FixSettings{});
        ASSERT_TRUE(o.fix) << c.what << ": " << o.reason;
        EXPECT_LT(distance_km(o.fix->pos, c.tx), 1.0) << c.what;
        EXPECT_TRUE(o.fix->confirmed) << c.what << ": " << o.fix->doubt;
        EXPECT_TRUE(inside_ellipse(*o.fix, c.tx)) << c.what;
        EXPECT_EQ(o.fix->stations.size(), c.stations.size());
        EXPECT_GT(o.fix->crossing_max_deg, o.fix->crossing_min_deg - 1e-9);
        EXPECT_GE(o.fix->residual, 0) << c.what;
        // Asked for four stations, three are told so and four still pass.
        FixSettings four;
        four.confirm_stations = 4;
        const FixOutcome asked = solve_fix(lines, four);
        ASSERT_TRUE(asked.fix) << c.what;
        EXPECT_EQ(asked.fix->confirmed, c.stations.size() >= 4) << c.what << ": " << asked.fix->doubt;
        if (c.stations.size() < 4) {
            EXPECT_EQ(asked.fix->doubt, "3 stations: --confirm-stations asks for 4") << c.what;
        }
    }
}

// A network's stations run through the fix tool window after window.
struct Network {
    FixTool tool;
    std::vector<std::pair<std::string, LatLon>> stations;
    int64_t t0 = 1798070400000;  // a whole window
    int window = 0;

    Network() {
        tool.options.settings = FixSettings{};
        tool.collector.window_s = tool.options.settings.window_s;
        tool.collector.hold_s = 60;
    }
    void add(const std::string& name, LatLon p) {
        stations.push_back({name, p});
        tool.stations[name] = StationInfo{name, p.lat, p.lon, 5.383};
    }
    // One window: each station's bearings of each signal (frequencies 137100,
    // 137300, ... Hz), as the caller makes them; bearing(name, place, k, signal).
    template <class Bearing>
    std::vector<Fix> run_signals(int signals, int per_station, Bearing&& bearing) {
        const int64_t start = t0 + 10000LL * window++;
        for (int s = 0; s < signals; ++s)
            for (const auto& [name, p] : stations)
                for (int k = 0; k < per_station; ++k) {
                    BearingRecord b;
                    b.time_utc_ms = start + 500 + 9000LL * k / per_station;
                    b.station = name;
                    b.freq_hz = 137100.0 + 200 * s;
                    b.bearing_deg = wrap_bearing_deg(bearing(name, p, k, s));
                    receive_bearing(tool, b, 0);
                }
        return process_windows(tool, 0, true);
    }
    template <class Bearing>
    std::vector<Fix> run_window(int per_station, Bearing&& bearing) {
        return run_signals(1, per_station,
                           [&](const std::string& name, LatLon p, int k, int) { return bearing(name, p, k); });
    }
};

int signal_of(const Fix& f) { return static_cast<int>(std::lround((f.freq_hz - 137100.0) / 200)); }

// Each station's own error is learnt: with true errors of 1, 2 and 5 deg and
// the default settings, the ellipse covers 93-97 % of the truths, whether the
// error is common to a window's bearings (an error that moves from window to
// window) or each bearing's own (the scatter of five bearings a window, which
// taken window by window gives the stations that happen to scatter least too
// much say: 87-92 % with 6 stations before the signal's scatter was pooled).
// An error per window over a network's first 500 windows, its learning
// included, four networks a case so that the band is some four standard
// errors wide (two stations of 5 deg covered 92 % of such windows while the
// changes that teach them were checked against estimates of few windows
// taken at face value).
TEST(FixStationErrors, EllipsesCoverNinetyFivePercentOfTheTruths) {
    const LatLon tx{50.6, 9.4};
    struct Model {
        const char* what;
        bool per_window;
        int networks, windows;
    };
    for (const Model m : {Model{"per window", true, 4, 500}, Model{"per bearing", false, 1, 1000}}) {
        for (double truth_deg : {1.0, 2.0, 5.0}) {
            for (int n : {2, 3, 6}) {
                const std::string what = std::string(m.what) + ", " + std::to_string(static_cast<int>(truth_deg)) + " deg, " +
                                         std::to_string(n) + " stations";
                int covered = 0, fixes = 0;
                for (int k = 0; k < m.networks; ++k) {
                    Network net;
                    for (int i = 0; i < n; ++i)
                        net.add("s" + std::to_string(i),
                                destination(tx, n == 2 ? 95.0 * i : 360.0 * i / n + 25 * (i % 2), 150 + 60 * i));
                    std::mt19937 rng(100 + n + static_cast<int>(10 * truth_deg) + (m.per_window ? 0 : 1000) + 10000 * k);
                    std::normal_distribution<double> window_error(0, m.per_window ? truth_deg : 0),
                        jitter(0, m.per_window ? 0.2 : truth_deg);
                    for (int w = 0; w < m.windows; ++w) {
                        std::map<std::string, double> offset;
                        for (const auto& [name, p] : net.stations) offset[name] = window_error(rng);
                        for (const Fix& f : net.run_window(5, [&](const std::string& name, LatLon p, int) {
                                 return initial_bearing_deg(p, tx) + offset[name] + jitter(rng);
                             })) {
                            ++fixes;
                            covered += inside_ellipse(f, tx);
                        }
                    }
                    // The learnt error beyond the scatter is the true one.
                    if (n > 2) {
                        const double learnt = station_systematic_deg(net.tool.errors.at("s0"), net.tool.options.settings);
                        if (m.per_window)
                            EXPECT_NEAR(learnt, truth_deg, 0.25 * truth_deg) << what;
                        else
                            EXPECT_LT(learnt, 0.25 * truth_deg) << what;
                    }
                }
                ASSERT_GT(fixes, m.networks * (m.windows - 20)) << what;
                const double coverage = static_cast<double>(covered) / fixes;
                EXPECT_GE(coverage, 0.93) << what;
                EXPECT_LE(coverage, 0.97) << what;
            }
        }
    }
}

// Stations that each see a steady line of their own from a random direction
// (local interference on one frequency), trials of ten windows each: the
// line alone (2, 3 and 4 stations), moving by a degree from window to window
// (per-window noise), and five such lines on five frequencies at once. Two
// and four stations never give a confirmed fix. Three lines are a single
// check, which lines from anywhere pass as often as their errors are wide:
// they must meet within how the stations' bearings move and their other
// signals show, and the mean of their residuals over the signal's run
// within what averages out. That leaves (measured over 5,000 trials, three
// seeds) about one trial in 1,700 of the steady line and one in 280 of the
// moving one, and one in 200 of the five lines: lines that meet so well
// cannot be told from a transmitter. (Without the run's mean, the seeds here
// give 3 and 25.) A network that must never confirm them asks for four
// stations; its fixes of four still pass.
TEST(FixVerdict, SteadyNoiseLinesRarelyPassAsFixes) {
    const LatLon places[] = {kHamburg, kKoeln, kMuenchen, kBerlin};
    struct Case {
        const char* what;
        int stations, signals, trials;
        double per_window_deg, jitter_deg;
        int most;  // trials with a confirmed fix, at most
        int confirm_stations = 3;
    };
    const Case cases[] = {
        {"one line, 2 stations", 2, 1, 500, 0, 0.5, 0},   {"one line, 3 stations", 3, 1, 2000, 0, 0.5, 2},
        {"one line, 4 stations", 4, 1, 500, 0, 0.5, 0},   {"moving line, 3 stations", 3, 1, 2000, 1.0, 0.2, 16},
        {"five lines, 3 stations", 3, 5, 200, 0, 0.5, 5}, {"five lines, 3 of 4 stations asked", 3, 5, 200, 0, 0.5, 0, 4},
    };
    for (const Case& c : cases) {
        std::mt19937 rng(7 + c.stations + 10 * c.signals);
        std::uniform_real_distribution<double> anywhere(0, 360);
        std::normal_distribution<double> normal(0, 1);
        int fooled = 0, fixes = 0;
        for (int trial = 0; trial < c.trials; ++trial) {
            Network net;
            net.tool.options.settings.confirm_stations = c.confirm_stations;
            for (int i = 0; i < c.stations; ++i) net.add("s" + std::to_string(i), places[i]);
            std::map<std::pair<std::string, int>, double> direction;
            for (const auto& [name, p] : net.stations)
                for (int s = 0; s < c.signals; ++s) direction[{name, s}] = anywhere(rng);
            bool confirmed = false;
            for (int w = 0; w < 10; ++w) {
                std::map<std::pair<std::string, int>, double> moved;
                for (const auto& [key, d] : direction) moved[key] = d + c.per_window_deg * normal(rng);
                for (const Fix& f : net.run_signals(c.signals, 6, [&](const std::string& name, LatLon, int, int s) {
                         return moved[{name, s}] + c.jitter_deg * normal(rng);
                     })) {
                    ++fixes;
                    confirmed = confirmed || f.confirmed;
                }
            }
            fooled += confirmed;
        }
        EXPECT_GT(fixes, c.trials / 5) << c.what;
        EXPECT_LE(fooled, c.most) << c.what << ": trials with a confirmed fix of " << c.trials;
    }
}

// Lines of local noise whose directions change from window to window meet
// now and then within the stations' errors, never in the same place window
// after window. Alone or beside transmitters, none of their fixes is
// confirmed, they teach the stations no error, and the transmitters' fixes
// are still confirmed.
TEST(FixVerdict, LinesFromAnywhereEachWindowAreNeverConfirmed) {
    const LatLon tx[] = {{51.3, 9.5}, {49.6, 8.2}, {52.4, 11.8}};
    for (const int transmitters : {0, 3}) {
        Network net;
        net.add("hamburg", kHamburg);
        net.add("koeln", kKoeln);
        net.add("muenchen", kMuenchen);
        std::mt19937 rng(6 + transmitters);
        std::uniform_real_distribution<double> anywhere(0, 360);
        std::normal_distribution<double> jitter(0, 0.5);
        const int noise = 5, windows = 300;
        int noise_fixes = 0, noise_confirmed = 0, late = 0, late_confirmed = 0;
        for (int w = 0; w < windows; ++w) {
            std::map<std::pair<std::string, int>, double> direction;
            for (const auto& [name, p] : net.stations)
                for (int s = transmitters; s < transmitters + noise; ++s) direction[{name, s}] = anywhere(rng);
            for (const Fix& f : net.run_signals(transmitters + noise, 6, [&](const std::string& name, LatLon p, int, int s) {
                     return (s < transmitters ? initial_bearing_deg(p, tx[s]) : direction[{name, s}]) + jitter(rng);
                 })) {
                if (signal_of(f) >= transmitters) {
                    ++noise_fixes;
                    noise_confirmed += f.confirmed;
                } else if (w >= 5) {
                    ++late;
                    late_confirmed += f.confirmed;
                }
            }
        }
        EXPECT_GT(noise_fixes, windows / 2) << transmitters << " transmitters";
        EXPECT_EQ(noise_confirmed, 0) << transmitters << " transmitters, of " << noise_fixes << " noise fixes";
        // Nor do they teach the stations errors: heard alone, the stations keep the prior.
        if (transmitters == 0) {
            for (const auto& [name, e] : net.tool.errors)
                EXPECT_LE(station_systematic_deg(e, net.tool.options.settings), 1.25 * net.tool.options.settings.systematic_deg)
                    << name;
        }
        if (transmitters > 0) {
            ASSERT_GT(late, (windows - 10) * transmitters);
            EXPECT_GE(late_confirmed, 0.9 * late) << late_confirmed << " of " << late;
        }
    }
}

// What the tool writes does not change what it learns of the stations.
TEST(FixStationErrors, LearntAlikeWhetherUnconfirmedFixesAreWrittenOrNot) {
    const LatLon tx{51.3, 9.5}, places[] = {kHamburg, kKoeln, kMuenchen};
    for (int n : {2, 3}) {
        Network all, confirmed;
        confirmed.tool.options.confirmed_only = true;
        for (int i = 0; i < n; ++i) {
            all.add("s" + std::to_string(i), places[i]);
            confirmed.add("s" + std::to_string(i), places[i]);
        }
        std::mt19937 rng(3);
        std::normal_distribution<double> window_error(0, 1.5), jitter(0, 0.3);
        for (int w = 0; w < 12; ++w) {
            std::map<std::string, double> offset;
            for (const auto& [name, p] : all.stations) offset[name] = window_error(rng);
            std::vector<double> bearings;
            all.run_window(6, [&](const std::string& name, LatLon p, int) {
                bearings.push_back(initial_bearing_deg(p, tx) + offset[name] + jitter(rng));
                return bearings.back();
            });
            size_t k = 0;
            confirmed.run_window(6, [&](const std::string&, LatLon, int) { return bearings[k++]; });
        }
        for (const auto& [name, e] : all.tool.errors) {
            const StationError& c = confirmed.tool.errors.at(name);
            EXPECT_GT(e.drift_n, 5) << n << " stations, " << name;
            EXPECT_EQ(c.drift_n, e.drift_n) << n << " stations, " << name;
            EXPECT_DOUBLE_EQ(station_systematic_deg(c, FixSettings{}), station_systematic_deg(e, FixSettings{}))
                << n << " stations, " << name;
        }
    }
}

// A network that starts within a window has a first window of a few
// bearings a station. What it teaches of biased stations must not leave
// their errors too small: the fixes that would show the biases would then
// be refused for good.
TEST(FixStationErrors, AFirstWindowOfFewBearingsLeavesNoErrorTooSmall) {
    for (const int first : {3, 20}) {
        int late = 0, confirmed = 0;
        for (int trial = 0; trial < 3; ++trial) {
            std::mt19937 rng(1 + trial);
            std::normal_distribution<double> normal(0, 1);
            std::uniform_real_distribution<double> u(0, 1);
            Network net;
            std::map<std::string, double> bias;
            for (int i = 0; i < 16; ++i) {
                const std::string name = "s" + std::to_string(i);
                net.add(name, {46 + 8 * u(rng), 2 + 14 * u(rng)});
                bias[name] = 0.5 * normal(rng);
            }
            std::vector<LatLon> tx;
            for (int s = 0; s < 6; ++s) tx.push_back({47 + 6 * u(rng), 4 + 10 * u(rng)});
            for (int w = 0; w < 12; ++w)
                for (const Fix& f : net.run_signals(6, w == 0 ? first : 20, [&](const std::string& name, LatLon p, int, int s) {
                         return initial_bearing_deg(p, tx[s]) + bias[name] + normal(rng);
                     }))
                    if (w >= 4) {
                        ++late;
                        confirmed += f.confirmed;
                    }
        }
        ASSERT_GT(late, 120);
        EXPECT_GE(confirmed, 0.95 * late) << "first window of " << first << " bearings: " << confirmed << " of " << late;
    }
}

// Bearings truer than the one decimal they travel with keep the rounding as
// a steady offset: a transmitter seen so is confirmed all the same, after
// the first windows, with the truth inside its ellipse.
TEST(FixVerdict, NoiseFreeBearingsAtOneDecimalAreConfirmed) {
    const LatLon places[] = {kHamburg, kKoeln, kMuenchen, kBerlin, {50.11, 8.68}, {51.05, 13.74}};
    for (const LatLon tx : {LatLon{51.5, 9.5}, LatLon{49.2, 8.4}, LatLon{52.9, 11.1}}) {
        for (int n : {3, 4, 6}) {
            Network net;
            for (int i = 0; i < n; ++i) net.add("s" + std::to_string(i), places[i]);
            int late = 0, confirmed = 0, covered = 0;
            for (int w = 0; w < 12; ++w)
                for (const Fix& f : net.run_window(6, [&](const std::string&, LatLon p, int) {
                         return std::round(initial_bearing_deg(p, tx) * 10) / 10;
                     })) {
                    EXPECT_LT(distance_km(f.pos, tx), 1.0) << n << " stations";
                    if (w < 4) continue;
                    ++late;
                    confirmed += f.confirmed;
                    covered += inside_ellipse(f, tx);
                }
            EXPECT_EQ(late, 8) << n << " stations";
            EXPECT_EQ(confirmed, late) << n << " stations, transmitter at " << tx.lat << " " << tx.lon;
            EXPECT_EQ(covered, late) << n << " stations, transmitter at " << tx.lat << " " << tx.lon;
        }
    }
}

// Three stations confirm a transmitter after its first windows, whether it
// is all they see or one of three, with errors that move from window to
// window or, beside other transmitters, a steady bias of each station's own.
TEST(FixVerdict, ThreeStationsConfirmATransmitterAfterTheFirstWindows) {
    const LatLon tx[] = {{51.3, 9.5}, {49.6, 8.2}, {52.4, 11.8}};
    const std::map<std::string, double> biased = {{"hamburg", 0.6}, {"koeln", -0.5}, {"muenchen", 0.4}};
    struct Case {
        int signals;
        double per_window;
        bool bias;
    };
    for (const Case c : {Case{1, 0.0, false}, Case{1, 1.0, false}, Case{3, 0.0, false}, Case{3, 1.0, false},
                         Case{3, 0.0, true}}) {
        const int signals = c.signals;
        const double per_window = c.per_window;
        {
            Network net;
            net.add("hamburg", kHamburg);
            net.add("koeln", kKoeln);
            net.add("muenchen", kMuenchen);
            std::mt19937 rng(11);
            std::normal_distribution<double> window_error(0, per_window), jitter(0, per_window > 0 ? 0.2 : 0.5);
            int late = 0, late_confirmed = 0;
            for (int w = 0; w < 20; ++w) {
                std::map<std::pair<std::string, int>, double> offset;
                for (const auto& [name, p] : net.stations)
                    for (int s = 0; s < signals; ++s) offset[{name, s}] = window_error(rng);
                for (const Fix& f : net.run_signals(signals, 6, [&](const std::string& name, LatLon p, int, int s) {
                         return initial_bearing_deg(p, tx[s]) + offset[{name, s}] +
                                (c.bias ? biased.at(name) : 0.0) + jitter(rng);
                     })) {
                    EXPECT_LT(distance_km(f.pos, tx[signal_of(f)]), 60) << w;
                    if (w < 5) continue;
                    ++late;
                    late_confirmed += f.confirmed;
                }
            }
            ASSERT_GT(late, 14 * signals) << signals << " signals";
            EXPECT_GE(late_confirmed, 0.85 * late)
                << signals << " signals, " << per_window << " deg per window, bias " << c.bias << ": " << late_confirmed
                << " of " << late;
        }
    }
}

}  // namespace
