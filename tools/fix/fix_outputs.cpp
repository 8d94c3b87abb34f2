#include "tools/fix/fix_outputs.h"

#include <fcntl.h>
#include <unistd.h>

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

json lonlat(LatLon p) { return json::array({p.lon, p.lat}); }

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
           fixed_text(f.err_azimuth_deg, 1) + "," + names;
}

std::vector<LatLon> line_points(const MapLine& l, int segments) {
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

std::string map_geojson(const MapData& m) {
    json features = json::array();
    for (const auto& [name, s] : m.stations)
        features.push_back({{"type", "Feature"},
                            {"geometry", {{"type", "Point"}, {"coordinates", lonlat({s.lat, s.lon})}}},
                            {"properties", {{"kind", "station"}, {"station", name}, {"bin_width_hz", s.bin_width_hz}}}});
    for (const auto& l : m.lines) {
        json coords = json::array();
        for (LatLon p : line_points(l)) coords.push_back(lonlat(p));
        features.push_back({{"type", "Feature"},
                            {"geometry", {{"type", "LineString"}, {"coordinates", coords}}},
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
                    {"stations", f.stations}};
    };
    for (const auto* list : {&m.earlier, &m.fixes}) {
        for (const auto& f : *list) {
            features.push_back({{"type", "Feature"},
                                {"geometry", {{"type", "Point"}, {"coordinates", lonlat(f.pos)}}},
                                {"properties", fix_props(f, "fix")}});
            if (list != &m.fixes) continue;
            json ring = json::array();
            // GeoJSON rings run anticlockwise; the ellipse points run clockwise on the map.
            auto pts = ellipse_points(f);
            for (auto it = pts.rbegin(); it != pts.rend(); ++it) ring.push_back(lonlat(*it));
            features.push_back({{"type", "Feature"},
                                {"geometry", {{"type", "Polygon"}, {"coordinates", json::array({ring})}}},
                                {"properties", fix_props(f, "ellipse95")}});
        }
    }
    return json{{"type", "FeatureCollection"}, {"features", features}}.dump(1) + "\n";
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
