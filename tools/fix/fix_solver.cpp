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
// A quarter of the circumference [km].
constexpr double kMaxRangeKm = 0.5 * std::numbers::pi * kEarthRadiusKm;

// The crossing of two stations' great circles in front of both, or why there is none.
struct Crossing {
    std::optional<Vec3> point;
    std::string reason;
};

Crossing cross_lines(const StationLine& a, const StationLine& b, double min_crossing_deg) {
    const Vec3 na = great_circle_normal(a.place, a.mean_deg), nb = great_circle_normal(b.place, b.mean_deg);
    const Vec3 c = cross(na, nb);
    // The circles cross at the angle between their normals.
    const double angle = std::atan2(norm(c), std::fabs(dot(na, nb))) / kRad;
    if (angle < min_crossing_deg)
        return {std::nullopt, "the bearings of " + a.station + " and " + b.station + " are parallel (they cross at " +
                                  fixed_text(angle, 1) + " deg)"};
    // Beyond a quarter of the circumference a great circle comes back towards
    // the station from behind: such a crossing is not a place in front of it.
    auto ahead = [](const StationLine& s, const Vec3& q) {
        const LatLon ql = to_latlon(q);
        return std::fabs(bearing_diff_deg(initial_bearing_deg(s.place, ql), s.mean_deg)) < 90 &&
               distance_km(s.place, ql) < kMaxRangeKm;
    };
    // The circles meet at p and its antipode; the nearer one to a is the one to name.
    Vec3 p = normalized(c);
    const Vec3 q = {-p[0], -p[1], -p[2]};
    for (const Vec3& x : {p, q})
        if (ahead(a, x) && ahead(b, x)) return {x, ""};
    const Vec3& near = dot(p, to_vector(a.place)) > 0 ? p : q;
    const bool a_behind = !ahead(a, near), b_behind = !ahead(b, near);
    const std::string who = a_behind && b_behind ? a.station + " and " + b.station : a_behind ? a.station : b.station;
    return {std::nullopt, "the bearings of " + a.station + " and " + b.station + " meet behind " + who};
}

double sigma_rad(const StationLine& l, const FixSettings& s) {
    const double random = l.count > 0 ? l.spread_deg / std::sqrt(static_cast<double>(l.count)) : 0;
    const double sd = std::sqrt(random * random + s.systematic_deg * s.systematic_deg);
    return std::max(sd, 1e-3) * kRad;
}

}  // namespace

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
    Vec3 sum{0, 0, 0};
    int crossings = 0;
    std::string why;
    for (size_t i = 0; i < lines.size(); ++i)
        for (size_t j = i + 1; j < lines.size(); ++j) {
            Crossing c = cross_lines(lines[i], lines[j], settings.min_crossing_deg);
            if (c.point) {
                for (int k = 0; k < 3; ++k) sum[k] += (*c.point)[k];
                ++crossings;
            } else if (why.empty()) {
                why = c.reason;
            }
        }
    if (crossings == 0 || norm(sum) < 1e-9) {
        out.reason = crossings == 0 ? why : "the crossings of the bearings cancel out";
        return out;
    }
    LatLon p = to_latlon(normalized(sum));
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
    // sigma, in the tangent plane at the current estimate [km].
    const size_t m = lines.size();
    std::vector<double> r(m), je(m), jn(m);
    auto residuals = [&](LatLon q, std::vector<double>& res) {
        for (size_t i = 0; i < m; ++i)
            res[i] = bearing_diff_deg(initial_bearing_deg(lines[i].place, q), lines[i].mean_deg) * kRad /
                     sigma_rad(lines[i], settings);
    };
    double a11 = 0, a12 = 0, a22 = 0;
    bool converged = false;
    for (int iter = 0; iter < 60; ++iter) {
        residuals(p, r);
        double nearest = 1e9;
        for (const auto& l : lines) nearest = std::min(nearest, distance_km(l.place, p));
        const double h = std::max(1e-3, 1e-6 * nearest);
        std::vector<double> re(m), rn(m);
        residuals(offset_km(p, h, 0), re);
        residuals(offset_km(p, 0, h), rn);
        a11 = a12 = a22 = 0;
        double b1 = 0, b2 = 0;
        for (size_t i = 0; i < m; ++i) {
            je[i] = (re[i] - r[i]) / h;
            jn[i] = (rn[i] - r[i]) / h;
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
        if (std::hypot(de, dn) < 1e-5) {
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
    residuals(p, r);
    for (const auto& l : lines) {
        if (distance_km(l.place, p) < 1e-3) {
            out.reason = "the fix lies on " + l.station + " itself";
            return out;
        }
    }

    // Covariance of (east, north) is the inverse of the normal matrix; with
    // more lines than unknowns the residuals tell whether the sigmas were
    // too optimistic, and the ellipse grows accordingly (never shrinks).
    double scale = 1;
    if (m > 2) {
        double chi2 = 0;
        for (double v : r) chi2 += v * v;
        scale = std::max(1.0, chi2 / static_cast<double>(m - 2));
    }
    const double det = a11 * a22 - a12 * a12;
    const double cee = scale * a22 / det, cnn = scale * a11 / det, cen = -scale * a12 / det;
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
    out.fix = f;
    return out;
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

GroupResult fix_group(const SignalGroup& group, const StationTable& stations, const FixSettings& settings) {
    GroupResult res;
    res.group = group;
    std::map<std::string, std::vector<double>> by_station;
    for (const auto& b : group.bearings) by_station[b.station].push_back(b.bearing_deg);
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
        res.lines.push_back(line);
    }
    res.outcome = solve_fix(res.lines, settings);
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
