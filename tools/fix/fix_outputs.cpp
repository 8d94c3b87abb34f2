// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/fix/fix_outputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep)) out.push_back(cur);
    if (!s.empty() && s.back() == sep) out.push_back("");
    return out;
}

// Degrees to 1e-7 (about a centimetre): every digit beyond is noise that
// makes a large network's map twice the size on the wire and in the file.
double seven_places(double deg) { return std::round(deg * 1e7) / 1e7; }

// A point as [lon, lat] with the longitude as given (it may lie beyond ±180 while a shape is unwrapped).
json xy(double lon, double lat) { return json::array({seven_places(lon), seven_places(lat)}); }

json lonlat(LatLon p) { return xy(p.lon, p.lat); }

const char* verdict_text(const Fix& f) { return f.confirmed ? "confirmed" : "unconfirmed"; }

// Longitudes made continuous along a path: each within 180 of the one before.
std::vector<LatLon> unwrapped(const std::vector<LatLon>& pts) {
    std::vector<LatLon> out = pts;
    for (size_t i = 1; i < out.size(); ++i) {
        while (out[i].lon - out[i - 1].lon > 180) out[i].lon -= 360;
        while (out[i].lon - out[i - 1].lon < -180) out[i].lon += 360;
    }
    return out;
}

// A line as a LineString, or where it crosses ±180 as a MultiLineString cut there.
json line_geometry(const std::vector<LatLon>& pts) {
    json parts = json::array(), part = json::array();
    const std::vector<LatLon> u = unwrapped(pts);
    double shift = 0;  // what brings the current stretch back into -180..180
    for (size_t i = 0; i < u.size(); ++i) {
        if (i > 0) {
            const double a = u[i - 1].lon + shift, b = u[i].lon + shift;
            if (b > 180 || b < -180) {
                const double edge = b > 180 ? 180 : -180;
                const double t = (edge - a) / (b - a);
                const double lat = u[i - 1].lat + t * (u[i].lat - u[i - 1].lat);
                part.push_back(xy(edge, lat));
                parts.push_back(part);
                part = json::array();
                shift += b > 180 ? -360 : 360;
                part.push_back(xy(-edge, lat));
            }
        }
        part.push_back(xy(u[i].lon + shift, u[i].lat));
    }
    parts.push_back(part);
    if (parts.size() == 1) return {{"type", "LineString"}, {"coordinates", parts[0]}};
    return {{"type", "MultiLineString"}, {"coordinates", parts}};
}

// The part of a ring on one side of the meridian x = edge (Sutherland and
// Hodgman against one half-plane), closed.
std::vector<LatLon> clip_ring(const std::vector<LatLon>& ring, double edge, bool keep_west) {
    std::vector<LatLon> out;
    auto inside = [&](const LatLon& p) { return keep_west ? p.lon <= edge : p.lon >= edge; };
    for (size_t i = 0; i + 1 < ring.size(); ++i) {
        const LatLon& a = ring[i];
        const LatLon& b = ring[i + 1];
        if (inside(a)) out.push_back(a);
        if (inside(a) != inside(b)) {
            const double t = (edge - a.lon) / (b.lon - a.lon);
            out.push_back({a.lat + t * (b.lat - a.lat), edge});
        }
    }
    if (!out.empty()) out.push_back(out.front());
    return out;
}

json ring_json(const std::vector<LatLon>& ring, double shift) {
    json r = json::array();
    for (const LatLon& p : ring) r.push_back(xy(p.lon + shift, p.lat));
    return r;
}

// A closed ring (anticlockwise) as a Polygon; one that crosses ±180 as a
// MultiPolygon of its two sides; one around a pole as a Polygon that runs
// along ±180 to the pole and back.
json polygon_geometry(const std::vector<LatLon>& ring) {
    const std::vector<LatLon> u = unwrapped(ring);
    const double turn = u.back().lon - u.front().lon;
    if (std::fabs(turn) > 180) {
        // Around a pole: cut where the ring crosses ±180 and close over the pole.
        const double pole = u.front().lat >= 0 ? 90 : -90;
        std::vector<LatLon> path;
        for (size_t i = 0; i + 1 < u.size(); ++i) {
            LatLon p = u[i];
            p.lon = std::remainder(p.lon, 360.0);
            path.push_back(p);
        }
        // Start right after the jump across ±180.
        size_t start = 0;
        for (size_t i = 1; i < path.size(); ++i)
            if (std::fabs(path[i].lon - path[i - 1].lon) > 180) start = i;
        std::rotate(path.begin(), path.begin() + static_cast<long>(start), path.end());
        const double s0 = std::copysign(180.0, path.front().lon), s1 = std::copysign(180.0, path.back().lon);
        // Where the ring crosses ±180, between its last point and its first.
        const double a = path.back().lon, b = path.front().lon + (s1 > 0 ? 360 : -360);
        const double lat = path.back().lat + (s1 - a) / (b - a) * (path.front().lat - path.back().lat);
        json r = json::array();
        r.push_back(xy(s0, lat));
        for (const LatLon& p : path) r.push_back(xy(p.lon, p.lat));
        r.push_back(xy(s1, lat));
        r.push_back(xy(s1, pole));
        r.push_back(xy(s0, pole));
        r.push_back(xy(s0, lat));
        // Anticlockwise on the map: eastwards under the north pole, westwards over the south pole.
        if ((pole > 0) != (s1 > 0)) {
            json rev = json::array();
            for (auto it = r.rbegin(); it != r.rend(); ++it) rev.push_back(*it);
            r = rev;
        }
        return {{"type", "Polygon"}, {"coordinates", json::array({r})}};
    }
    double lo = 1e9, hi = -1e9;
    for (const LatLon& p : u) {
        lo = std::min(lo, p.lon);
        hi = std::max(hi, p.lon);
    }
    if (hi <= 180 && lo >= -180) return {{"type", "Polygon"}, {"coordinates", json::array({ring_json(u, 0)})}};
    const double edge = hi > 180 ? 180 : -180;
    const std::vector<LatLon> west = clip_ring(u, edge, true), east = clip_ring(u, edge, false);
    const double west_shift = edge < 0 ? 360 : 0, east_shift = edge > 0 ? -360 : 0;
    return {{"type", "MultiPolygon"},
            {"coordinates", json::array({json::array({ring_json(west, west_shift)}),
                                         json::array({ring_json(east, east_shift)})})}};
}

}  // namespace

std::string parse_station_list(const std::string& text, const std::string& file_name, StationTable& out) {
    std::istringstream in(text);
    std::string line;
    int n = 0;
    bool header = false;
    auto err = [&](const std::string& why) { return file_name + ":" + std::to_string(n) + ": " + why; };
    while (std::getline(in, line)) {
        ++n;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (!header) {
            if (line != "station,lat,lon,bin_width_hz")
                return err("the first line must be the header \"station,lat,lon,bin_width_hz\"");
            header = true;
            continue;
        }
        const auto f = split(line, ',');
        if (f.size() != 4) return err(std::to_string(f.size()) + " fields, a station line has 4");
        StationInfo s;
        s.station = f[0];
        if (std::string p = station_name_problem(s.station); !p.empty()) return err("station name " + p);
        if (!parse_number(f[1], s.lat) || s.lat < -90 || s.lat > 90) return err("lat \"" + printable(f[1]) + "\" is not -90..90");
        if (!parse_number(f[2], s.lon) || s.lon < -180 || s.lon > 180)
            return err("lon \"" + printable(f[2]) + "\" is not -180..180");
        if (!parse_number(f[3], s.bin_width_hz) || s.bin_width_hz <= 0)
            return err("bin_width_hz \"" + printable(f[3]) + "\" is not a positive number");
        if (out.count(s.station)) return err("station " + s.station + " is listed twice");
        out[s.station] = s;
    }
    if (!header) return file_name + ": no header line \"station,lat,lon,bin_width_hz\"";
    return "";
}

std::string fix_csv_line(const Fix& f) {
    std::string names;
    for (const auto& s : f.stations) names += (names.empty() ? "" : ";") + s;
    return format_utc_ms(f.time_ms) + "," + fixed_text(f.freq_hz, 1) + "," + fixed_text(f.pos.lat, 5) + "," +
           fixed_text(f.pos.lon, 5) + "," + fixed_text(f.err_major_km, 3) + "," + fixed_text(f.err_minor_km, 3) + "," +
           fixed_text(f.err_azimuth_deg, 1) + "," + names + "," + std::to_string(f.stations.size()) + "," +
           fixed_text(f.crossing_min_deg, 1) + "," + fixed_text(f.crossing_max_deg, 1) + "," +
           (f.residual < 0 ? "" : fixed_text(f.residual, 2)) + "," + verdict_text(f);
}

std::vector<LatLon> line_points(const MapLine& l, int segments) {
    // A segment per 50 km at most: the chord then stays within some 60 m of
    // the geodesic on a latitude/longitude or Mercator map.
    if (segments <= 0) segments = std::clamp(static_cast<int>(std::ceil(l.length_km / 50)), 4, 32);
    std::vector<LatLon> pts;
    for (int i = 0; i <= segments; ++i)
        pts.push_back(destination(l.from, l.bearing_deg, l.length_km * i / segments));
    return pts;
}

std::vector<LatLon> ellipse_points(const Fix& f, int segments) {
    // Semi-axes along the major-axis azimuth and across it, in the tangent plane.
    const double az = f.err_azimuth_deg * M_PI / 180;
    std::vector<LatLon> pts;
    for (int i = 0; i <= segments; ++i) {
        const double t = 2 * M_PI * (i % segments) / segments;
        const double a = f.err_major_km * std::cos(t), b = f.err_minor_km * std::sin(t);
        const double east = a * std::sin(az) + b * std::cos(az), north = a * std::cos(az) - b * std::sin(az);
        pts.push_back(offset_km(f.pos, east, north));
    }
    return pts;
}

std::string map_geojson(const MapData& m, bool one_line) {
    json features = json::array();
    for (const auto& [name, s] : m.stations) {
        json props = {{"kind", "station"}, {"station", name}, {"bin_width_hz", s.bin_width_hz}};
        if (auto e = m.station_error_deg.find(name); e != m.station_error_deg.end()) props["bearing_error_deg"] = e->second;
        features.push_back({{"type", "Feature"},
                            {"geometry", {{"type", "Point"}, {"coordinates", lonlat({s.lat, s.lon})}}},
                            {"properties", props}});
    }
    for (const auto& l : m.lines) {
        features.push_back({{"type", "Feature"},
                            {"geometry", line_geometry(line_points(l))},
                            {"properties",
                             {{"kind", "bearing"}, {"station", l.station}, {"bearing_deg", l.bearing_deg},
                              {"freq_hz", l.freq_hz}, {"fixed", l.fixed}}}});
    }
    auto fix_props = [](const Fix& f, const char* kind) {
        return json{{"kind", kind},
                    {"time_utc", format_utc_ms(f.time_ms)},
                    {"freq_hz", f.freq_hz},
                    {"err_major_km", f.err_major_km},
                    {"err_minor_km", f.err_minor_km},
                    {"err_azimuth_deg", f.err_azimuth_deg},
                    {"stations", f.stations},
                    {"n_stations", f.stations.size()},
                    {"crossing_min_deg", f.crossing_min_deg},
                    {"crossing_max_deg", f.crossing_max_deg},
                    {"residual", f.residual < 0 ? json(nullptr) : json(f.residual)},
                    {"verdict", verdict_text(f)},
                    {"doubt", f.doubt}};
    };
    for (const auto* list : {&m.earlier, &m.fixes}) {
        for (const auto& f : *list) {
            features.push_back({{"type", "Feature"},
                                {"geometry", {{"type", "Point"}, {"coordinates", lonlat(f.pos)}}},
                                {"properties", fix_props(f, "fix")}});
            if (list != &m.fixes) continue;
            // GeoJSON rings run anticlockwise; the ellipse points run clockwise on the map.
            auto pts = ellipse_points(f);
            std::reverse(pts.begin(), pts.end());
            features.push_back({{"type", "Feature"},
                                {"geometry", polygon_geometry(pts)},
                                {"properties", fix_props(f, "ellipse95")}});
        }
    }
    const json collection = {{"type", "FeatureCollection"}, {"features", features}};
    return one_line ? collection.dump() : collection.dump(1) + "\n";
}

std::string write_file_atomically(const std::string& path, const std::string& content) {
    const std::string tmp = path + ".part";
    // A fresh file of our own: whatever a crash or someone else left at the
    // temporary name (a link, a FIFO) is not written through.
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return std::strerror(errno);
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        const int e = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::strerror(e);
    }
    const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    const int werr = errno;
    if (std::fclose(f) != 0 || !ok) {
        std::remove(tmp.c_str());
        return std::strerror(ok ? errno : werr);
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        std::remove(tmp.c_str());
        return std::strerror(e);
    }
    return "";
}
