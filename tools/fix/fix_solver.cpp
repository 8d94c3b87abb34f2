// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/fix/fix_solver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <set>

namespace {

constexpr double kRad = std::numbers::pi / 180.0;
// sqrt of the 95 % point of chi-square with two degrees of freedom.
constexpr double kEllipse95 = 2.447746830680816;
// A quarter of the meridian [km].
constexpr double kMaxRangeKm = 10001.966;

// The crossing of two stations' geodesics in front of both, or why there is none.
struct Crossing {
    std::optional<LatLon> point;
    std::string reason;
};

// Lines whose pairwise crossings start the fit, at most.
constexpr size_t kStartLines = 12;

Crossing cross_lines(const StationLine& a, const StationLine& b, double min_crossing_deg) {
    const auto x = cross_geodesics(a.place, a.mean_deg, b.place, b.mean_deg);
    if (!x || x->angle_deg < min_crossing_deg)
        return {std::nullopt, "the bearings of " + a.station + " and " + b.station + " are parallel (they cross at " +
                                  fixed_text(x ? x->angle_deg : 0.0, 1) + " deg)"};
    // Beyond a quarter of the circumference a geodesic comes back towards
    // the station from behind: such a crossing is not a place in front of it.
    const bool a_ok = x->ahead_a && distance_km(a.place, x->point) < kMaxRangeKm;
    const bool b_ok = x->ahead_b && distance_km(b.place, x->point) < kMaxRangeKm;
    if (a_ok && b_ok) return {x->point, ""};
    const std::string who = !a_ok && !b_ok ? a.station + " and " + b.station : !a_ok ? a.station : b.station;
    return {std::nullopt, "the bearings of " + a.station + " and " + b.station + " meet behind " + who};
}

// The variance of a mean of n bearings of this spread [deg^2]. A spread of a
// few bearings is itself uncertain: taken at face value it is too small as
// often as too large, and the ellipse then covers too little; the factor is
// the variance of Student's t for n - 1 degrees of freedom.
double random_variance(double spread_deg, int n) {
    if (n < 2) return 0;
    const double dof = n - 1;
    const double small_sample = dof > 2 ? dof / (dof - 2) : 3.0;
    return spread_deg * spread_deg * small_sample / n;
}

double random_variance(const StationLine& l) {
    return l.random_var >= 0 ? l.random_var : random_variance(l.spread_deg, l.count);
}

// Unwidened: the expected square of the mean's random error. Taking the
// widened one off a squared residual learnt errors too small, the more so
// the fewer the bearings (a first window of 3 bearings a station left a
// network of biased stations unconfirmed for good: the fixes that would
// have taught the bias were refused by the errors learnt too small).
double unbiased_variance(const StationLine& l) {
    if (l.mean_var >= 0) return l.mean_var;
    return l.count >= 2 ? l.spread_deg * l.spread_deg / l.count : 0;
}

double sigma_rad(const StationLine& l, const FixSettings& s) {
    const double sd = l.sigma_deg > 0 ? l.sigma_deg
                                      : std::sqrt(random_variance(l) + s.systematic_deg * s.systematic_deg);
    return std::max(sd, 1e-3) * kRad;
}

}  // namespace

bool fixes_agree(const Fix& a, const Fix& b, double widen) {
    // The sum of the two covariances of (east, north) [km^2].
    double cee = 0, cnn = 0, cen = 0;
    for (const Fix* f : {&a, &b}) {
        const double az = f->err_azimuth_deg * kRad, ue = std::sin(az), un = std::cos(az);
        const double l1 = std::pow(f->err_major_km / kEllipse95, 2), l2 = std::pow(f->err_minor_km / kEllipse95, 2);
        cee += l1 * ue * ue + l2 * un * un;
        cnn += l1 * un * un + l2 * ue * ue;
        cen += (l1 - l2) * ue * un;
    }
    const Geodesic2 g = geodesic_between(a.pos, b.pos);
    const double de = g.s12_km * std::sin(g.azi1_deg * kRad), dn = g.s12_km * std::cos(g.azi1_deg * kRad);
    const double det = cee * cnn - cen * cen;
    if (!(det > 0)) return g.s12_km < 1e-6;
    constexpr double kChi2Two999 = 13.8155;  // -2 ln(0.001)
    return (cnn * de * de - 2 * cen * de * dn + cee * dn * dn) / det <= kChi2Two999 * widen;
}

StationLine reduce_bearings(const std::string& station, LatLon place, const std::vector<double>& bearings_deg) {
    StationLine l;
    l.station = station;
    l.place = place;
    l.count = static_cast<int>(bearings_deg.size());
    double s = 0, c = 0;
    for (double b : bearings_deg) {
        s += std::sin(b * kRad);
        c += std::cos(b * kRad);
    }
    l.mean_deg = wrap_bearing_deg(std::atan2(s, c) / kRad);
    if (l.count > 1) {
        double ss = 0;
        for (double b : bearings_deg) {
            const double d = bearing_diff_deg(b, l.mean_deg);
            ss += d * d;
        }
        l.spread_deg = std::sqrt(ss / (l.count - 1));
    }
    return l;
}

FixOutcome solve_fix(const std::vector<StationLine>& lines, const FixSettings& settings) {
    FixOutcome out;
    if (lines.size() < 2) {
        out.reason = "bearings from fewer than two stations";
        return out;
    }
    // Start from the mean of the pairwise crossings in front of both stations.
    // Of many stations, the pairs of a dozen spread evenly over the bearings
    // (so that they cross at wide angles) start it as well: the pairs of
    // all would cost the square of the stations, and the fit uses every line.
    std::vector<size_t> starters(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) starters[i] = i;
    if (lines.size() > kStartLines) {
        std::sort(starters.begin(), starters.end(),
                  [&](size_t a, size_t b) { return lines[a].mean_deg < lines[b].mean_deg; });
        std::vector<size_t> spread;
        for (size_t k = 0; k < kStartLines; ++k) spread.push_back(starters[k * lines.size() / kStartLines]);
        starters = spread;
    }
    std::vector<LatLon> crossings;
    std::string why;
    for (size_t si = 0; si < starters.size(); ++si)
        for (size_t sj = si + 1; sj < starters.size(); ++sj) {
            const size_t i = std::min(starters[si], starters[sj]), j = std::max(starters[si], starters[sj]);
            Crossing c = cross_lines(lines[i], lines[j], settings.min_crossing_deg);
            if (c.point) {
                crossings.push_back(*c.point);
            } else if (why.empty()) {
                why = c.reason;
            }
        }
    const auto start = mean_place(crossings);
    if (!start) {
        out.reason = crossings.empty() ? why : "the crossings of the bearings cancel out";
        return out;
    }
    LatLon p = *start;
    auto behind = [&](LatLon q) -> std::string {
        for (const auto& l : lines) {
            const double off = bearing_diff_deg(initial_bearing_deg(l.place, q), l.mean_deg);
            if (std::fabs(off) >= 90) return "the fix lies behind " + l.station + " (" + fixed_text(off, 1) + " deg off its bearing)";
            if (distance_km(l.place, q) >= kMaxRangeKm) return "the fix lies over a quarter of the Earth away from " + l.station;
        }
        return "";
    };
    // A station whose bearing points away from where the others meet has no
    // say in a least-squares fix; there is no fix.
    if (std::string b = behind(p); !b.empty()) {
        out.reason = b;
        return out;
    }

    // Gauss-Newton on the bearing residuals, weighted by each station's
    // sigma, in the tangent plane at the current estimate [km]. Moving the
    // point by d km across the geodesic from a station turns that station's
    // azimuth by d / m12 rad (m12 the geodesic's reduced length).
    const size_t m = lines.size();
    std::vector<double> r(m), je(m), jn(m);
    auto linearise = [&](LatLon q) {
        double nearest = 1e18;
        for (size_t i = 0; i < m; ++i) {
            const Geodesic2 g = geodesic_between(lines[i].place, q);
            const double sigma = sigma_rad(lines[i], settings);
            r[i] = bearing_diff_deg(g.azi1_deg, lines[i].mean_deg) * kRad / sigma;
            const double m12 = std::max(g.m12_km, 1e-6), b = g.azi2_deg * kRad;
            je[i] = std::cos(b) / m12 / sigma;
            jn[i] = -std::sin(b) / m12 / sigma;
            nearest = std::min(nearest, g.s12_km);
        }
        return nearest;
    };
    double a11 = 0, a12 = 0, a22 = 0;
    bool converged = false;
    for (int iter = 0; iter < 60; ++iter) {
        const double nearest = linearise(p);
        a11 = a12 = a22 = 0;
        double b1 = 0, b2 = 0;
        for (size_t i = 0; i < m; ++i) {
            a11 += je[i] * je[i];
            a12 += je[i] * jn[i];
            a22 += jn[i] * jn[i];
            b1 -= je[i] * r[i];
            b2 -= jn[i] * r[i];
        }
        const double det = a11 * a22 - a12 * a12;
        if (!(det > 1e-12 * (a11 * a22))) {
            out.reason = "the bearings are parallel: their crossing is undetermined";
            return out;
        }
        double de = (a22 * b1 - a12 * b2) / det, dn = (a11 * b2 - a12 * b1) / det;
        const double step = std::hypot(de, dn);
        const double limit = 0.25 * std::max(nearest, 1.0);  // stay on the near side of every station
        if (step > limit) {
            de *= limit / step;
            dn *= limit / step;
        }
        p = offset_km(p, de, dn);
        if (std::hypot(de, dn) < 1e-6) {
            converged = true;
            break;
        }
    }
    if (std::string b = behind(p); !b.empty()) {
        out.reason = b;
        return out;
    }
    if (!converged) {
        out.reason = "the least-squares fix does not settle";
        return out;
    }
    linearise(p);
    // The normal matrix at the solution itself.
    a11 = a12 = a22 = 0;
    for (size_t i = 0; i < m; ++i) {
        a11 += je[i] * je[i];
        a12 += je[i] * jn[i];
        a22 += jn[i] * jn[i];
    }
    for (const auto& l : lines) {
        if (distance_km(l.place, p) < 1e-3) {
            out.reason = "the fix lies on " + l.station + " itself";
            return out;
        }
    }

    // Covariance of (east, north) is the inverse of the normal matrix, with
    // each station's sigma its own learnt error: the ellipse is what the
    // errors say, neither stretched nor shrunk by this window's residuals.
    const double det = a11 * a22 - a12 * a12;
    const double cee = a22 / det, cnn = a11 / det, cen = -a12 / det;
    const double mean = 0.5 * (cee + cnn), diff = 0.5 * (cee - cnn);
    const double root = std::sqrt(diff * diff + cen * cen);
    const double l1 = mean + root, l2 = std::max(0.0, mean - root);
    // Major axis direction (east = x, north = y) as an azimuth from north.
    const double angle_from_east = 0.5 * std::atan2(2 * cen, cee - cnn);
    double az = 90.0 - angle_from_east / kRad;
    az = std::fmod(std::fmod(az, 180.0) + 180.0, 180.0);

    Fix f;
    f.pos = p;
    f.err_major_km = kEllipse95 * std::sqrt(l1);
    f.err_minor_km = kEllipse95 * std::sqrt(l2);
    f.err_azimuth_deg = az;
    for (const auto& l : lines) f.stations.push_back(l.station);

    // Quality: the crossing angles at the fix, the residuals against the
    // bearing errors, and each bearing's leverage on the fix.
    std::vector<double> arrive(m);
    double chi2 = 0, nearest = 1e18;
    for (size_t i = 0; i < m; ++i) {
        const Geodesic2 g = geodesic_between(lines[i].place, p);
        arrive[i] = g.azi2_deg;
        nearest = std::min(nearest, g.s12_km);
        chi2 += r[i] * r[i];
        const double to_deg = sigma_rad(lines[i], settings) / kRad;
        out.residual_deg.push_back(r[i] * to_deg);
        out.slope_east.push_back(je[i] * to_deg);
        out.slope_north.push_back(jn[i] * to_deg);
        out.leverage.push_back(std::clamp(je[i] * (cee * je[i] + cen * jn[i]) + jn[i] * (cen * je[i] + cnn * jn[i]), 0.0, 1.0));
    }
    f.crossing_min_deg = 90;
    f.crossing_max_deg = 0;
    for (size_t i = 0; i < m; ++i)
        for (size_t j = i + 1; j < m; ++j) {
            const double a = line_angle_deg(arrive[i], arrive[j]);
            f.crossing_min_deg = std::min(f.crossing_min_deg, a);
            f.crossing_max_deg = std::max(f.crossing_max_deg, a);
        }
    const int dof = static_cast<int>(m) - 2;
    f.residual = dof > 0 ? chi2 / dof : -1;

    // The verdict: a fix that no check can contradict, or that fails one, is
    // reported but not confirmed.
    std::vector<std::string> doubts;
    if (nearest > settings.max_range_km)
        doubts.push_back("beyond the useful range: " + fixed_text(nearest, 0) + " km from the nearest station (limit " +
                         fixed_text(settings.max_range_km, 0) + " km)");
    if (f.err_major_km > settings.max_ellipse * nearest)
        doubts.push_back("the ellipse (" + fixed_text(f.err_major_km, 1) + " km) is more than " +
                         fixed_text(settings.max_ellipse, 2) + " of the distance to the nearest station (" +
                         fixed_text(nearest, 1) + " km)");
    if (dof > 0 && chi2 > chi2_limit(dof))
        doubts.push_back("the bearings disagree more than their errors explain (chi-square " +
                         fixed_text(f.residual, 1) + " per degree of freedom, limit " +
                         fixed_text(chi2_limit(dof) / dof, 1) + ")");
    if (dof == 0) doubts.push_back("two stations: nothing to check the crossing against");
    if (dof > 0 && static_cast<int>(m) < settings.confirm_stations)
        doubts.push_back(std::to_string(m) + " stations: --confirm-stations asks for " +
                         std::to_string(settings.confirm_stations));
    for (const auto& d : doubts) f.doubt += (f.doubt.empty() ? "" : "; ") + d;
    f.confirmed = doubts.empty();
    out.fix = f;
    return out;
}

double reweighted_chi2(const FixOutcome& outcome, const std::vector<double>& residual_deg,
                       const std::vector<double>& var) {
    const size_t m = residual_deg.size();
    const bool slopes = outcome.slope_east.size() == m && outcome.slope_north.size() == m;
    double chi2 = 0, n11 = 0, n12 = 0, n22 = 0, g1 = 0, g2 = 0;
    for (size_t i = 0; i < m; ++i) {
        const double w = 1 / std::max(var[i], 1e-6), r = residual_deg[i];
        chi2 += r * r * w;
        if (!slopes) continue;
        const double ae = outcome.slope_east[i], an = outcome.slope_north[i];
        n11 += ae * ae * w;
        n12 += ae * an * w;
        n22 += an * an * w;
        g1 += ae * r * w;
        g2 += an * r * w;
    }
    // Moving the fix by d changes the residuals by slope . d: the least of
    // the sum is chi2 - g' N^-1 g.
    const double det = n11 * n22 - n12 * n12;
    if (slopes && det > 1e-12 * n11 * n22) chi2 -= (n22 * g1 * g1 - 2 * n12 * g1 * g2 + n11 * g2 * g2) / det;
    return std::max(chi2, 0.0);
}

double chi2_limit(int dof) {
    // Wilson and Hilferty's cube-root normal approximation at z = 2.3263 (99 %).
    const double k = std::max(dof, 1), c = 2.0 / (9.0 * k);
    return k * std::pow(1 - c + 2.3263 * std::sqrt(c), 3);
}

double station_scatter_deg(const StationError& e) {
    return e.scatter_dof > 0 ? std::sqrt(e.scatter_ss / e.scatter_dof) : 0;
}

namespace {

// The prior until the station is known, then its own error alone, widened
// for the few windows behind it (Student's t again) [deg^2].
double shown_variance(double ss, double n, double prior) {
    return n < kKnownWindows ? (kPriorWindows * prior + ss) / (kPriorWindows + n) : ss / (n - 2);
}

// Changes between successive windows share a window: n of them are worth
// about 2n/3 independent ones (von Neumann's successive differences).
constexpr double kDriftDof = 2.0 / 3.0;

// How much larger than the learnt variance it may still be (its 99 % upper
// bound, from the windows behind it). The checks that keep lines from
// anywhere out of the learning take it so: checked against an estimate that
// came out low from its first few windows, the changes that would correct it
// were shut out (a station of 5 deg learnt 1.2 deg so and stayed below 4 deg
// for a hundred windows).
double learnt_doubt(const StationError& e) {
    if (e.drift_n + e.excess_n < kKnownWindows) return 1;
    const double n = kDriftDof * e.drift_n + e.excess_n;
    const double c = 2 / (9 * n);
    const double low = n * std::pow(1 - c - 2.3263 * std::sqrt(c), 3);  // the 1 % point of chi-square, n dof
    return std::max(1.0, (n - 2) / std::max(low, 0.1));
}

}  // namespace

double station_systematic_deg(const StationError& e, const FixSettings& settings) {
    const double prior = settings.systematic_deg * settings.systematic_deg;
    // Residuals against other stations see every error, a bias too; the
    // movement between windows only what changes, but it is there for a
    // station that no third one checks. Where both are known and differ
    // beyond their sampling, the larger holds.
    double v = prior;
    if (e.excess_n >= 1 && e.drift_n >= 1) {
        const double a = shown_variance(e.excess_ss, e.excess_n, prior), b = shown_variance(e.drift_ss, e.drift_n, prior);
        // Two estimates of one error differ by their sampling alone within
        // this ratio (95 %): then both are pooled, once each has 10 windows
        // behind it (the larger of two such estimates drew the ellipses of six
        // stations too large; in the first windows it holds off estimates
        // that came out low). Each is a difference of squares that also hold
        // the scatter of the station's means, and scatters as much as they do.
        double scatter = 0, signals = 0;
        for (const auto& [key, last] : e.last) scatter += last.random_var, ++signals;
        if (signals > 0) scatter /= signals;
        const double spread = std::exp(1.645 * std::sqrt(2 / e.excess_n + 2 / (kDriftDof * e.drift_n)));
        const bool alike = e.excess_n >= 10 && e.drift_n >= 10 &&
                           std::max(a, b) + scatter <= (std::min(a, b) + scatter) * spread;
        v = alike ? shown_variance(e.excess_ss + e.drift_ss, e.excess_n + e.drift_n, prior) : std::max(a, b);
    } else if (e.excess_n >= 1)
        v = shown_variance(e.excess_ss, e.excess_n, prior);
    else if (e.drift_n >= 1)
        v = shown_variance(e.drift_ss, e.drift_n, prior);
    return std::clamp(std::sqrt(std::max(v, 0.0)), kRoundingDeg, std::max(kMaxStationErrorDeg, settings.systematic_deg));
}

double station_sigma_deg(const StationError* e, double random_var, const FixSettings& settings) {
    const double sys = e ? station_systematic_deg(*e, settings) : settings.systematic_deg;
    return std::max(std::sqrt(random_var + sys * sys), 1e-3);
}

double line_random_variance(const StationLine& l, const StationError* e, double freq_hz, double tolerance_hz,
                            double* unbiased) {
    if (unbiased) *unbiased = 0;
    if (l.count < 2) return 0;
    double ss = (l.count - 1) * l.spread_deg * l.spread_deg, dof = l.count - 1;
    if (e)
        for (const auto& [key, last] : e->last)
            if (std::fabs(key / 10.0 - freq_hz) <= tolerance_hz && last.scatter_dof > 0) {
                ss += last.scatter_ss;
                dof += last.scatter_dof;
            }
    // Student's t for the degrees of freedom behind the scatter, as above.
    const double small_sample = dof > 2 ? dof / (dof - 2) : 3.0;
    if (unbiased) *unbiased = ss / dof / l.count;
    return ss / dof * small_sample / l.count;
}

void learn_station_errors(StationErrors& errors, const SignalGroup& group, double tolerance_hz,
                          const std::vector<StationLine>& lines, const FixOutcome& outcome, const Fix* previous,
                          const FixSettings& settings) {
    const int64_t len = std::max<int64_t>(1, std::llround(settings.window_s * 1000));
    // A station's bearing of a transmitter moves between windows by its
    // errors alone; one that jumps by more than 4 sigma of the change (the
    // prior at least) points anywhere: lines of local noise, whose crossings
    // teach the stations nothing of their errors (they taught ever larger
    // ones, up to the limit, and at those no check is left). A signal new to
    // a station has nothing to jump from.
    bool jumped = false;
    std::vector<double> doubts(lines.size(), 1.0);  // how much too small each station's learnt variance may be
    double most_doubt = 1;
    for (size_t i = 0; i < lines.size(); ++i) {
        const StationLine& l = lines[i];
        const auto e = errors.find(l.station);
        if (e == errors.end()) continue;
        doubts[i] = learnt_doubt(e->second);
        most_doubt = std::max(most_doubt, doubts[i]);
        const auto last = signal_near(e->second.last, group.freq_hz, tolerance_hz);
        if (last == e->second.last.end() || last->second.window_start_ms + len != group.window_start_ms) continue;
        const double sys = std::max(station_systematic_deg(e->second, settings) * std::sqrt(doubts[i]), settings.systematic_deg);
        const double change = std::sqrt(2 * sys * sys + random_variance(l) + last->second.random_var);
        jumped = jumped || std::fabs(bearing_diff_deg(l.mean_deg, last->second.mean_deg)) > 4 * change;
    }
    // Two windows' fixes of one transmitter agree; noise that points anywhere
    // moves much farther. (A looser test let lines from anywhere teach the
    // stations ever larger errors, which then let them pass.)
    const bool steady = outcome.fix && previous && fixes_agree(*outcome.fix, *previous, most_doubt);
    for (size_t i = 0; i < lines.size(); ++i) {
        const StationLine& l = lines[i];
        StationError& e = errors[l.station];
        if (l.count >= 2) {
            e.scatter_ss += (l.count - 1) * l.spread_deg * l.spread_deg;
            e.scatter_dof += l.count - 1;
        }
        // The same signal in the window before: the change is two windows' errors.
        const double random = unbiased_variance(l);
        const auto it = signal_near(e.last, group.freq_hz, tolerance_hz);
        double pooled_ss = 0, pooled_dof = 0;
        if (it != e.last.end()) pooled_ss = it->second.scatter_ss, pooled_dof = it->second.scatter_dof;
        if (l.count >= 2) {
            pooled_ss += (l.count - 1) * l.spread_deg * l.spread_deg;
            pooled_dof += l.count - 1;
        }
        if (pooled_dof > kPooledDof) {  // the newest windows count: a fading signal scatters more
            pooled_ss *= kPooledDof / pooled_dof;
            pooled_dof = kPooledDof;
        }
        if (steady && !jumped && it != e.last.end() && it->second.window_start_ms + len == group.window_start_ms) {
            const double sys = station_systematic_deg(e, settings);
            const double d = bearing_diff_deg(l.mean_deg, it->second.mean_deg);
            const double half = std::min(0.5 * d * d, 16 * (sys * sys * doubts[i] + random));
            e.drift_ss += half - 0.5 * (random + it->second.random_var);
            e.drift_n += 1;
        }
        if (it != e.last.end()) e.last.erase(it);
        e.last[std::llround(group.freq_hz * 10)] = {group.window_start_ms, l.mean_deg, random, pooled_ss, pooled_dof};
        // Signals not heard for a while are forgotten.
        for (auto j = e.last.begin(); j != e.last.end();)
            j = j->second.window_start_ms + 10 * len < group.window_start_ms ? e.last.erase(j) : std::next(j);
    }
    // Only a fix of three or more stations tells a station's error apart from
    // the others', and only one that the errors explain (two transmitters on
    // one frequency teach nothing about a station).
    if (jumped || !outcome.fix || lines.size() < 3 || outcome.residual_deg.size() != lines.size()) return;
    const Fix& f = *outcome.fix;
    const int dof = static_cast<int>(lines.size()) - 2;
    if (f.residual * dof > chi2_limit(dof) || f.doubt.find("beyond") != std::string::npos) return;
    for (size_t i = 0; i < lines.size(); ++i) {
        const StationLine& l = lines[i];
        const double sigma = sigma_rad(l, settings) / kRad;
        // The residual of a bearing that helped make the fix is smaller than
        // its error: its variance is sigma^2 (1 - leverage). Pooled over
        // windows as sum(r^2) / sum(1 - leverage), each window counts by what
        // the others could check of it.
        const double redundancy = std::max(1.0 - outcome.leverage[i], 0.0);
        const double r2 = std::min(outcome.residual_deg[i] * outcome.residual_deg[i], 16 * sigma * sigma * redundancy);
        StationError& e = errors[l.station];
        e.excess_ss += r2 - redundancy * unbiased_variance(l);
        e.excess_n += redundancy;
        StationError::Share& mine = signal_share(e, group.freq_hz, tolerance_hz);
        mine.ss += r2 - redundancy * unbiased_variance(l);
        mine.n += redundancy;
    }
}

StationError::Share& signal_share(StationError& e, double freq_hz, double tolerance_hz) {
    if (const auto it = signal_near(e.excess_by_signal, freq_hz, tolerance_hz); it != e.excess_by_signal.end())
        return it->second;
    if (e.excess_by_signal.size() >= 64) e.excess_by_signal.erase(e.excess_by_signal.begin());
    return e.excess_by_signal[std::llround(freq_hz * 10)];
}

double unexplained_chi2(const std::vector<StationLine>& lines, const FixOutcome& outcome, const StationErrors& errors,
                        double freq_hz, double tolerance_hz, const FixSettings& settings) {
    // Three lines are a single check, which chance meetings pass as often as
    // the errors are wide: there only what the stations have shown counts,
    // no prior error where few windows are behind them. Four lines or more
    // that meet by chance are rare beyond measure; there the prior counts.
    const bool single_check = lines.size() == 3;
    FixSettings shown = settings;
    if (single_check) shown.systematic_deg = 0;
    std::vector<double> vars;
    for (size_t i = 0; i < lines.size() && i < outcome.residual_deg.size(); ++i) {
        const StationLine& l = lines[i];
        double var = random_variance(l);
        const auto it = errors.find(l.station);
        if (it != errors.end()) {
            StationError e = it->second;  // what the station has shown beyond this signal
            const StationError::Share own = signal_share(e, freq_hz, tolerance_hz);
            e.excess_ss -= own.ss;
            e.excess_n -= own.n;
            if (e.excess_n < 1) e.excess_n = e.excess_ss = 0;
            if (!single_check && e.drift_n < 1 && e.excess_n < 1)
                e.drift_n = kKnownWindows, e.drift_ss = 0;  // nothing shown: no offset
            const double sys = station_systematic_deg(e, shown);
            var += sys * sys;
        }
        vars.push_back(var);
    }
    return reweighted_chi2(outcome, {outcome.residual_deg.begin(), outcome.residual_deg.begin() + vars.size()}, vars);
}

double run_chi2(SignalRuns& runs, const SignalGroup& group, double tolerance_hz, const std::vector<StationLine>& lines,
                const FixOutcome& outcome, const StationErrors& errors, const FixSettings& settings, int& windows) {
    const int64_t len = std::max<int64_t>(1, std::llround(settings.window_s * 1000));
    if (runs.size() > 256)  // signals not fixed for a while are forgotten
        for (auto it = runs.begin(); it != runs.end();)
            it = it->second.window_start_ms + 10 * len < group.window_start_ms ? runs.erase(it) : std::next(it);
    auto it = signal_near(runs, group.freq_hz, tolerance_hz);
    std::vector<std::string> names;
    for (const auto& l : lines) names.push_back(l.station);
    const Fix& f = *outcome.fix;
    const bool follows = it != runs.end() && it->second.window_start_ms + len == group.window_start_ms &&
                         it->second.stations == names &&
                         fixes_agree(it->second.fix, f);
    if (it != runs.end() && !follows) {
        runs.erase(it);
        it = runs.end();
    }
    if (it == runs.end()) {
        it = runs.emplace(std::llround(group.freq_hz * 10), SignalRun{}).first;
        it->second.stations = names;
        it->second.residual_sum.assign(lines.size(), 0.0);
        it->second.random_sum.assign(lines.size(), 0.0);
    }
    SignalRun& run = it->second;
    run.window_start_ms = group.window_start_ms;
    run.fix = f;
    windows = ++run.windows;
    const double k = run.windows;
    std::vector<double> means, vars;
    for (size_t i = 0; i < lines.size() && i < outcome.residual_deg.size(); ++i) {
        const StationLine& l = lines[i];
        run.residual_sum[i] += outcome.residual_deg[i];
        run.random_sum[i] += random_variance(l);
        // The scatter of a station's bearings and their movement between
        // windows average out over the run, the rounding stays. A station
        // whose other signals show offsets may have a bias of its own, which
        // stays too, and how it falls on this signal's geometry is known only
        // roughly: it keeps the slack of a single window.
        const double random = run.random_sum[i] / k;
        double drift = 0, other = 0;
        bool others = false;  // other signals have checked the station
        if (const auto e = errors.find(l.station); e != errors.end()) {
            const StationError::Share* own = nullptr;
            for (const auto& [key, share] : e->second.excess_by_signal) {
                if (std::fabs(key / 10.0 - group.freq_hz) <= tolerance_hz)
                    own = &share;
                else
                    others = others || share.n > 0;
            }
            others = others || e->second.peers.excess_n > 0;
            const double other_n = e->second.excess_n - (own ? own->n : 0);
            if (other_n >= 1) other = shown_variance(e->second.excess_ss - (own ? own->ss : 0), other_n, 0);
            if (e->second.drift_n >= 1) drift = shown_variance(e->second.drift_ss, e->second.drift_n, 0);
        }
        const double rounding = kRoundingDeg * kRoundingDeg;
        drift = std::max(drift, 0.0);
        vars.push_back(others ? std::max({other, drift, rounding}) + random : rounding + (random + drift) / k);
        means.push_back(run.residual_sum[i] / k);
    }
    return reweighted_chi2(outcome, means, vars);
}

std::vector<SignalGroup> group_by_frequency(int64_t window_start_ms, std::vector<BearingRecord> bearings,
                                            double tolerance_hz) {
    std::sort(bearings.begin(), bearings.end(), [](const BearingRecord& a, const BearingRecord& b) {
        return a.freq_hz < b.freq_hz;
    });
    std::vector<SignalGroup> groups;
    for (size_t i = 0; i < bearings.size(); ++i) {
        if (i == 0 || bearings[i].freq_hz - bearings[i - 1].freq_hz > tolerance_hz) {
            groups.emplace_back();
            groups.back().window_start_ms = window_start_ms;
        }
        groups.back().bearings.push_back(bearings[i]);
    }
    for (auto& g : groups) {
        double f = 0, t = 0;
        const int64_t t0 = g.bearings.front().time_utc_ms;
        for (const auto& b : g.bearings) {
            f += b.freq_hz;
            t += static_cast<double>(b.time_utc_ms - t0);
        }
        g.freq_hz = f / static_cast<double>(g.bearings.size());
        g.time_ms = t0 + static_cast<int64_t>(std::llround(t / static_cast<double>(g.bearings.size())));
    }
    return groups;
}

double coarsest_bin_width(const StationTable& stations, const std::vector<BearingRecord>& bearings) {
    double w = 0;
    std::set<std::string> seen;
    for (const auto& b : bearings) {
        if (!seen.insert(b.station).second) continue;
        auto it = stations.find(b.station);
        if (it != stations.end()) w = std::max(w, it->second.bin_width_hz);
    }
    return w;
}

GroupResult fix_group(const SignalGroup& group, const StationTable& stations, const FixSettings& settings,
                      const StationErrors* errors, SignalRuns* runs) {
    GroupResult res;
    res.group = group;
    std::map<std::string, std::vector<double>> by_station;
    for (const auto& b : group.bearings) by_station[b.station].push_back(b.bearing_deg);
    const double bin = coarsest_bin_width(stations, group.bearings), tolerance = bin > 0 ? bin : 1;
    std::string left_out;
    for (const auto& [name, bearings] : by_station) {
        auto it = stations.find(name);
        if (it == stations.end()) {
            left_out += "; " + name + " left out: its position is not known";
            continue;
        }
        if (static_cast<int>(bearings.size()) < settings.min_bearings) {
            left_out += "; " + name + " left out: " + std::to_string(bearings.size()) + " bearing(s), fewer than " +
                        std::to_string(settings.min_bearings);
            continue;
        }
        StationLine line = reduce_bearings(name, {it->second.lat, it->second.lon}, bearings);
        if (line.spread_deg > settings.max_spread_deg) {
            left_out += "; " + name + " left out: its bearings spread over " + fixed_text(line.spread_deg, 1) +
                        " deg, more than " + fixed_text(settings.max_spread_deg, 1);
            continue;
        }
        if (errors) {
            auto e = errors->find(name);
            const StationError* known = e == errors->end() ? nullptr : &e->second;
            line.random_var = line_random_variance(line, known, group.freq_hz, tolerance, &line.mean_var);
            line.sigma_deg = station_sigma_deg(known, line.random_var, settings);
        }
        res.lines.push_back(line);
    }
    res.outcome = solve_fix(res.lines, settings);
    // A station's error is a prior until a few windows have shown it: until
    // then nothing tells a chance meeting of its line with the others from a
    // transmitter.
    if (errors && res.outcome.fix) {
        Fix& f = *res.outcome.fix;
        for (const auto& l : res.lines) {
            auto e = errors->find(l.station);
            const double seen = e == errors->end() ? 0 : e->second.excess_n + e->second.drift_n;
            if (seen >= kKnownWindows) continue;
            f.doubt += std::string(f.doubt.empty() ? "" : "; ") + "the bearing error of " + l.station + " is not known yet";
            f.confirmed = false;
        }
        // Lines that meet only within offsets this signal alone has taught
        // the stations: steady lines of local noise can meet so by chance,
        // a transmitter's bearings move with the stations' errors.
        const int dof = static_cast<int>(res.lines.size()) - 2;
        if (f.confirmed && dof > 0) {
            const double chi2 = unexplained_chi2(res.lines, res.outcome, *errors, group.freq_hz, tolerance, settings);
            if (chi2 > chi2_limit(dof)) {
                f.doubt = "the bearings meet only within offsets no other signal shows (chi-square " +
                          fixed_text(chi2 / dof, 1) + " per degree of freedom without them, limit " +
                          fixed_text(chi2_limit(dof) / dof, 1) + ")";
                f.confirmed = false;
            }
        }
        // Three lines are a single check: one window's meeting within the
        // errors is no proof, a run of windows meeting in one place and its
        // mean residual are.
        if (runs && dof == 1) {
            int windows = 0;
            const double chi2 = run_chi2(*runs, group, tolerance, res.lines, res.outcome, *errors, settings, windows);
            if (f.confirmed && chi2 > chi2_limit(1)) {
                f.doubt = "the bearings meet only within offsets no other signal shows (chi-square " +
                          fixed_text(chi2, 1) + " over " + std::to_string(windows) +
                          " windows without them, limit " + fixed_text(chi2_limit(1), 1) + ")";
                f.confirmed = false;
            }
            if (f.confirmed && windows < kThreeStationRun) {
                f.doubt = "three stations: the crossing has held for " + std::to_string(windows) + " of the " +
                          std::to_string(kThreeStationRun) + " windows one after another it needs";
                f.confirmed = false;
            }
        }
    }
    if (res.outcome.fix) {
        res.outcome.fix->time_ms = group.time_ms;
        res.outcome.fix->freq_hz = group.freq_hz;
    }
    if (!left_out.empty()) res.outcome.reason += left_out.substr(res.outcome.reason.empty() ? 2 : 0);
    return res;
}

int64_t window_start_ms(int64_t time_ms, double window_s) {
    const int64_t w = std::max<int64_t>(1, std::llround(window_s * 1000));
    const int64_t k = time_ms >= 0 ? time_ms / w : (time_ms - w + 1) / w;
    return k * w;
}

bool collect_bearing(WindowCollector& c, const BearingRecord& b, double now_s) {
    const int64_t t = b.time_utc_ms;
    c.heard[b.station] = now_s;
    auto [it, fresh] = c.latest.emplace(b.station, t);
    if (!fresh) it->second = std::max(it->second, t);
    const int64_t start = window_start_ms(t, c.window_s);
    if (start < c.forgotten_before || c.finished.count(start)) {
        ++c.late;
        return false;
    }
    auto [w, made] = c.open.try_emplace(start);
    if (made) w->second.first_arrival_s = now_s;
    w->second.bearings.push_back(b);
    return true;
}

std::vector<std::pair<int64_t, std::vector<BearingRecord>>> finished_windows(WindowCollector& c, double now_s,
                                                                             bool flush) {
    std::vector<std::pair<int64_t, std::vector<BearingRecord>>> done;
    const int64_t len = std::max<int64_t>(1, std::llround(c.window_s * 1000));
    // Stations silent for longer than the hold hold back nothing and are forgotten.
    for (auto it = c.heard.begin(); it != c.heard.end();) {
        if (now_s - it->second < c.hold_s) {
            ++it;
            continue;
        }
        c.latest.erase(it->first);
        it = c.heard.erase(it);
    }
    // The oldest time a sending station has not yet passed: windows ending
    // by then have all their bearings.
    int64_t passed = INT64_MAX;
    for (const auto& [station, t] : c.latest) passed = std::min(passed, t);
    for (auto it = c.open.begin(); it != c.open.end();) {
        const int64_t end = it->first + len;
        const bool ready = flush || now_s >= it->second.first_arrival_s + c.window_s + c.hold_s || end <= passed;
        if (!ready) {
            ++it;
            continue;
        }
        c.finished.insert(it->first);
        done.emplace_back(it->first, std::move(it->second.bearings));
        it = c.open.erase(it);
    }
    while (c.finished.size() > WindowCollector::kFinishedKept) {
        c.forgotten_before = *c.finished.begin() + 1;
        c.finished.erase(c.finished.begin());
    }
    return done;
}

std::optional<double> next_deadline_s(const WindowCollector& c) {
    if (c.open.empty()) return std::nullopt;
    double first = c.open.begin()->second.first_arrival_s;
    for (const auto& [start, w] : c.open) first = std::min(first, w.first_arrival_s);
    return first + c.window_s + c.hold_s;
}
