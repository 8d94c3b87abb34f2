// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cairo.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "tools/fix/fix_map.h"
#include "tools/fix/fix_outputs.h"

namespace {

using nlohmann::json;

// Each error must start with the file name and, where a line is at fault, its number, so that the
// user can find it.
TEST(FixStationList, ParsesAndNamesTheBadLine) {
    StationTable st;
    // The good input mixes a comment, a line holding only a carriage return, and both kinds of
    // line ending. The trailing \r must not end up in the last field, or 10.77 would not parse as
    // a plain number.
    EXPECT_EQ(parse_station_list("# the network\nstation,lat,lon,bin_width_hz\nnorth,51.5,-0.12,5.38\n\r\nsouth,50,-1,10.77\r\n",
                                 "st.csv", st),
              "");
    ASSERT_EQ(st.size(), 2u);
    EXPECT_DOUBLE_EQ(st["north"].lon, -0.12);
    EXPECT_DOUBLE_EQ(st["south"].bin_width_hz, 10.77);
    struct Case {
        const char* text;
        const char* error;
    };
    // Line numbers count every physical line, blank ones included: in the last case the header is
    // 1, the first n is 2, the blank is 3, so the duplicate is reported at 4.
    const Case cases[] = {
        {"", "st.csv: no header"},
        {"name,lat,lon\n", "st.csv:1: the first line must be the header"},
        {"station,lat,lon,bin_width_hz\nn,91,0,5\n", "st.csv:2: lat \"91\""},
        {"station,lat,lon,bin_width_hz\nn,1,0\n", "st.csv:2: 3 fields"},
        {"station,lat,lon,bin_width_hz\nn,1,0,0\n", "st.csv:2: bin_width_hz"},
        {"station,lat,lon,bin_width_hz\nn/1,1,0,5\n", "st.csv:2: station name"},
        {"station,lat,lon,bin_width_hz\nn,1,0,5\n\nn,2,0,5\n", "st.csv:4: station n is listed twice"},
    };
    for (const auto& c : cases) {
        // A fresh table for each case: several cases use the name n, and an entry left from an
        // earlier one could turn up as a duplicate.
        StationTable t;
        const std::string e = parse_station_list(c.text, "st.csv", t);
        // rfind with position 0 can match only at the very start, so this is a prefix test; the
        // message may go on with more detail than the table lists.
        EXPECT_EQ(e.rfind(c.error, 0), 0u) << c.text << " -> " << e;
    }
}

// The base that the tests vary. It sets no crossing angles, residual or confirmed flag, so a test
// that depends on those sets them itself.
Fix sample_fix() {
    Fix f;
    f.time_ms = 1798068600125LL;
    f.freq_hz = 137100.04;
    f.pos = {50.1, 8.6};
    f.err_major_km = 2.5;
    f.err_minor_km = 0.75;
    f.err_azimuth_deg = 30;
    f.stations = {"a", "b", "c"};
    return f;
}

TEST(FixOutputs, CsvLine) {
    Fix f = sample_fix();
    // The values have more digits than the CSV keeps, so the line shows the rounding: 41.26
    // becomes 41.3, 88.04 becomes 88.0 and 0.734 becomes 0.73.
    f.crossing_min_deg = 41.26;
    f.crossing_max_deg = 88.04;
    f.residual = 0.734;
    f.confirmed = true;
    EXPECT_EQ(fix_csv_line(f),
              "2026-12-23T23:30:00.125Z,137100.0,50.10000,8.60000,2.500,0.750,30.0,a;b;c,3,41.3,88.0,0.73,confirmed");
    // Two stations: no residual to give, and never confirmed.
    f.stations = {"a", "b"};
    // A negative residual stands for none. It is written as an empty field, seen as the two commas
    // after 88.0, so the number of columns stays the same.
    f.residual = -1;
    f.confirmed = false;
    EXPECT_EQ(fix_csv_line(f),
              "2026-12-23T23:30:00.125Z,137100.0,50.10000,8.60000,2.500,0.750,30.0,a;b,2,41.3,88.0,,unconfirmed");
}

TEST(FixOutputs, EllipsePointsLieOnTheEllipse) {
    const Fix f = sample_fix();
    // Eight steps give nine points, the last repeating the first to close the ring. Index 2 is a
    // quarter of the way round, hence the minor axis at 30 + 90 = 120 degrees.
    const auto pts = ellipse_points(f, 8);
    ASSERT_EQ(pts.size(), 9u);
    EXPECT_NEAR(distance_km(f.pos, pts[0]), 2.5, 1e-9);
    EXPECT_NEAR(initial_bearing_deg(f.pos, pts[0]), 30, 1e-6);  // the major axis
    EXPECT_NEAR(distance_km(f.pos, pts[2]), 0.75, 1e-9);
    EXPECT_NEAR(initial_bearing_deg(f.pos, pts[2]), 120, 1e-6);  // clockwise to the minor axis
    EXPECT_NEAR(distance_km(pts[0], pts[8]), 0, 1e-9);
}

// A bearing line gets a point per 50 km of its length (4 to 32 segments):
// drawn straight between them on a latitude/longitude map, it stays within
// 0.3 km of the geodesic; GeoJSON holds its points to 1e-7 degrees.
TEST(FixOutputs, BearingLinesHoldTheGeodesicWithFewPoints) {
    struct Case {
        double lat, bearing_deg, length_km;
        size_t points;
    };
    // The count is segments plus one: 1000 km / 50 = 20 segments, so 21 points. 10 km is raised to
    // 4 segments, and 3000 km, which would need 60, is held to 32.
    const Case cases[] = {
        {50, 45, 10, 5},     {50, 45, 200, 5},    {50, 90, 1000, 21},  {70, 45, 1000, 21},
        {0, 45, 1000, 21},   {-35, 300, 1600, 33}, {50, 45, 3000, 33},
    };
    for (const Case& c : cases) {
        const MapLine l{"a", {c.lat, 10.123456789}, c.bearing_deg, c.length_km, 137100};
        const auto pts = line_points(l);
        ASSERT_EQ(pts.size(), c.points) << c.length_km << " km";
        const double step = c.length_km / static_cast<double>(pts.size() - 1);
        for (size_t i = 0; i + 1 < pts.size(); ++i) {
            // A map that draws straight between two points passes through the mean of their
            // coordinates. The gap to the geodesic is largest near the middle of a segment, so it
            // is measured there. Plain averaging of longitudes works because no case comes near
            // 180 degrees.
            const LatLon chord{(pts[i].lat + pts[i + 1].lat) / 2, (pts[i].lon + pts[i + 1].lon) / 2};
            const LatLon on_line = destination(l.from, l.bearing_deg, step * (static_cast<double>(i) + 0.5));
            // At the cap of 32 segments a 3000 km line has steps of about 94 km instead of 50, so
            // it bends further from the geodesic and gets the wider limit.
            EXPECT_LT(distance_km(chord, on_line), c.length_km <= 1600 ? 0.3 : 0.5)
                << c.lat << " " << c.bearing_deg << " " << c.length_km << " km, segment " << i;
        }
    }
    MapData m;
    m.lines.push_back({"a", {50.123456789, 10.987654321}, 45, 300, 137100});
    const json g = json::parse(map_geojson(m))["features"][0]["geometry"]["coordinates"];
    EXPECT_DOUBLE_EQ(g[0][0].get<double>(), 10.9876543);
    EXPECT_DOUBLE_EQ(g[0][1].get<double>(), 50.1234568);
    // Twelve characters fit the longest coordinate with seven decimals: a sign, three digits, the
    // point and seven more. A value rounded badly would print a long binary tail and fail here.
    for (const auto& p : g)
        for (const auto& x : p) EXPECT_LE(x.dump().size(), 12u) << x.dump();
}

// Two stations whose lines cross at the fix, plus one earlier fix close by. The fix itself names
// three stations, so its station list and the map's station table differ in size on purpose of
// neither being derived from the other.
MapData sample_map() {
    MapData m;
    m.stations["a"] = StationInfo{"a", 49.2, 7.9, 5.38};
    m.stations["b"] = StationInfo{"b", 50.8, 9.9, 5.38};
    const Fix f = sample_fix();
    for (const auto& [n, s] : m.stations) {
        const LatLon from{s.lat, s.lon};
        // The line is aimed at the fix and runs a quarter of the distance beyond it, so that the
        // lines visibly cross there instead of ending at it.
        m.lines.push_back({n, from, initial_bearing_deg(from, f.pos), 1.25 * distance_km(from, f.pos), f.freq_hz});
    }
    m.fixes.push_back(f);
    Fix old = f;
    old.pos = {50.11, 8.61};
    m.earlier.push_back(old);
    return m;
}

TEST(FixOutputs, GeoJsonHoldsStationsLinesFixesAndEllipses) {
    const MapData m = sample_map();
    const json j = json::parse(map_geojson(m));
    EXPECT_EQ(j["type"], "FeatureCollection");
    std::map<std::string, int> kinds;
    for (const auto& f : j["features"]) {
        ASSERT_EQ(f["type"], "Feature");
        const auto& g = f["geometry"];
        const std::string kind = f["properties"]["kind"];
        ++kinds[kind];
        if (kind == "station") {
            EXPECT_EQ(g["type"], "Point");
        } else if (kind == "bearing") {
            ASSERT_EQ(g["type"], "LineString");
            // Longitude first; the line starts at its station.
            const std::string st = f["properties"]["station"];
            const auto& s = m.stations.at(st);
            EXPECT_NEAR(g["coordinates"][0][0].get<double>(), s.lon, 1e-9);
            EXPECT_NEAR(g["coordinates"][0][1].get<double>(), s.lat, 1e-9);
        } else if (kind == "fix") {
            EXPECT_EQ(g["type"], "Point");
            EXPECT_EQ(f["properties"]["stations"].size(), 3u);
        } else if (kind == "ellipse95") {
            ASSERT_EQ(g["type"], "Polygon");
            const auto& ring = g["coordinates"][0];
            EXPECT_EQ(ring.front(), ring.back());  // closed
            // Anticlockwise: positive signed area in lon/lat.
            double area = 0;
            // The shoelace sum, which is twice the signed area; only its sign matters. It pairs
            // each point with the next, so it relies on the ring being closed, as checked above.
            for (size_t i = 0; i + 1 < ring.size(); ++i)
                area += ring[i][0].get<double>() * ring[i + 1][1].get<double>() -
                        ring[i + 1][0].get<double>() * ring[i][1].get<double>();
            EXPECT_GT(area, 0);
        }
    }
    // Comparing the whole map also catches a kind that should not be there. The two fixes are the
    // current and the earlier one, yet only one ellipse is expected.
    EXPECT_EQ(kinds, (std::map<std::string, int>{{"bearing", 2}, {"ellipse95", 1}, {"fix", 2}, {"station", 2}}));
}

// Owns the surface and releases it when the test ends, also when an ASSERT returns early. It must
// not be copied, since both copies would release the same reference.
struct Png {
    cairo_surface_t* s = nullptr;
    ~Png() { cairo_surface_destroy(s); }
    // The stride is in bytes, so the row is found on the byte pointer before the cast to 32-bit
    // pixels. The mask drops the top byte, leaving 0xRRGGBB. x and y must lie within the image, as
    // nothing here checks them.
    uint32_t pixel(int x, int y) const {
        const unsigned char* d = cairo_image_surface_get_data(s);
        return reinterpret_cast<const uint32_t*>(d + y * cairo_image_surface_get_stride(s))[x] & 0xFFFFFF;
    }
};

// Cairo calls this repeatedly for pieces of the PNG; the stream passed as closure keeps the
// position between calls. Cairo needs exactly the length it asks for, so a short read is reported
// as an error.
cairo_status_t read_from_string(void* closure, unsigned char* data, unsigned int length) {
    auto* in = static_cast<std::istringstream*>(closure);
    in->read(reinterpret_cast<char*>(data), length);
    return in->gcount() == static_cast<std::streamsize>(length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_READ_ERROR;
}

TEST(FixMap, DrawsStationsFixesAndGrid) {
    const MapData m = sample_map();
    const MapView v = fit_view(m, 800, 600);
    // Everything of interest is in view, with equal kilometres both ways.
    for (const auto& [n, s] : m.stations) {
        double x, y;
        view_xy(v, {s.lat, s.lon}, x, y);
        EXPECT_GT(x, 60);
        EXPECT_LT(x, 740);
        EXPECT_GT(y, 60);
        EXPECT_LT(y, 540);
    }
    // One degree of latitude is about 111.195 km, and one of longitude is shorter by the cosine of
    // the latitude, taken here as 50 degrees. The 120 pixels are the two margins of 60 around the
    // frame.
    const double km_per_px_ns = (v.lat_max - v.lat_min) * 111.195 / (600 - 120);
    const double km_per_px_ew = (v.lon_max - v.lon_min) * 111.195 * std::cos(50.0 * M_PI / 180) / (800 - 120);
    EXPECT_NEAR(km_per_px_ns / km_per_px_ew, 1, 0.01);

    const std::string png = map_png(m, v, "test");
    ASSERT_GT(png.size(), 8u);
    // The first byte of the PNG signature is not a letter, so the name starts at index 1.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    std::istringstream in(png);
    Png img;
    img.s = cairo_image_surface_create_from_png_stream(read_from_string, &in);
    ASSERT_EQ(cairo_surface_status(img.s), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(img.s), 800);
    EXPECT_EQ(cairo_image_surface_get_height(img.s), 600);
    // A station is a black triangle just above its point, a fix a coloured dot.
    double x, y;
    view_xy(v, {m.stations.at("a").lat, m.stations.at("a").lon}, x, y);
    EXPECT_EQ(img.pixel(static_cast<int>(x), static_cast<int>(y)), 0u);
    view_xy(v, m.fixes[0].pos, x, y);
    const uint32_t dot = img.pixel(static_cast<int>(x), static_cast<int>(y));
    EXPECT_NE(dot, 0xFFFFFFu);
    EXPECT_NE(dot, 0u);
    // A grid line of whole or half degrees crosses the frame.
    const double step = grid_step_deg(std::max(v.lat_max - v.lat_min, (v.lon_max - v.lon_min) / 2));
    // The first multiple of the step at or above the lower edge: with a step of 0.5 and an edge at
    // 48.9, ceil(97.8) * 0.5 gives 49.0.
    const double g = std::ceil(v.lat_min / step) * step;
    view_xy(v, {g, v.lon_min}, x, y);
    EXPECT_EQ(img.pixel(100, static_cast<int>(std::floor(y))) & 0xFF, 0xD9u);  // light grey
}

// Under the frame: a scale bar of a round length and the key of the symbols,
// so that neither covers the network.
TEST(FixMap, ScaleBarAndKeyStandUnderTheFrame) {
    struct Case {
        double km_per_px, frame_px, km;
    };
    // Each expected length is the largest 1, 2 or 5 times a power of ten that fits in a fifth of
    // the frame: 0.3 km/px over 880 px is 264 km, a fifth of that is 52.8, so the bar is 50 km.
    for (const Case& c : {Case{1, 880, 100}, Case{0.3, 880, 50}, Case{12.5, 880, 2000}, Case{0.001, 880, 0.1},
                          Case{2.3, 500, 200}})
        EXPECT_DOUBLE_EQ(scale_bar_km(c.km_per_px, c.frame_px), c.km) << c.km_per_px << " km/px";

    const MapData m = sample_map();
    const MapView v = fit_view(m, 1000, 800);
    const double mid_lat = 0.5 * (v.lat_min + v.lat_max);
    // Worked out independently of map_km_per_px, along the middle latitude; 880 is the width of
    // 1000 less the two margins.
    const double km_per_px = (v.lon_max - v.lon_min) * 111.195 * std::cos(mid_lat * M_PI / 180) / 880;
    EXPECT_NEAR(map_km_per_px(v) / km_per_px, 1, 1e-3);
    std::istringstream in(map_png(m, v, "test"));
    Png img;
    img.s = cairo_image_surface_create_from_png_stream(read_from_string, &in);
    ASSERT_EQ(cairo_surface_status(img.s), CAIRO_STATUS_SUCCESS);
    // The scale bar: the longest run of black in a row under the frame.
    int longest = 0, bar_row = -1, red_under = 0;
    // The frame's lower edge is at 800 - 60 = 740. Starting one row below keeps its line from
    // being taken for the scale bar.
    for (int y = 741; y < 800; ++y) {
        int run = 0;
        for (int x = 0; x < 1000; ++x) {
            const uint32_t p = img.pixel(x, y);
            // Any pixel that is not pure black ends the run, and each row starts afresh, so the
            // letters of the labels give only short runs against the bar.
            run = p == 0 ? run + 1 : 0;
            if (run > longest) longest = run, bar_row = y;
            if (p == 0xCC0000u) ++red_under;
        }
    }
    const double bar_px = scale_bar_km(km_per_px, 880) / km_per_px;
    EXPECT_NEAR(longest, bar_px, 3) << "row " << bar_row;
    EXPECT_GT(bar_px, 880 / 10.0);
    EXPECT_GT(red_under, 10);  // the key's bearing line and fix
    // Inside the frame only the network is black: nothing of the key, whose
    // station symbol stands under the frame.
    int black_far = 0;
    for (int y = 61; y < 740; ++y)
        for (int x = 61; x < 940; ++x) {
            if (img.pixel(x, y) != 0) continue;
            bool near_station = false;
            for (const auto& [n, s] : m.stations) {
                double sx, sy;
                view_xy(v, {s.lat, s.lon}, sx, sy);
                // The box leaves room for the symbol and the label beside it. The flag is shared
                // with the loop over fixes below, which has a wider box.
                near_station = near_station || (std::abs(x - sx) < 80 && std::abs(y - sy) < 30);
            }
            for (const Fix& f : m.fixes) {
                double fx, fy;
                view_xy(v, f.pos, fx, fy);
                near_station = near_station || (std::abs(x - fx) < 100 && std::abs(y - fy) < 30);
            }
            if (!near_station) ++black_far;
        }
    EXPECT_EQ(black_far, 0);
}

// The second write goes over an existing file, and the temporary name with .part must be gone
// afterwards. Failure is reported as a non-empty message, here for a directory that does not
// exist.
TEST(FixOutputs, FilesAreReplacedWhole) {
    TempDir dir;
    const std::string path = dir.file("map.geojson");
    EXPECT_EQ(write_file_atomically(path, "one"), "");
    EXPECT_EQ(write_file_atomically(path, "two"), "");
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    EXPECT_EQ(s, "two");
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
    EXPECT_NE(write_file_atomically(dir.file("no/such/dir/map.png"), "x"), "");
}

}  // namespace

// The lines of a group that gave no fix are drawn apart from the bearings of
// fixes: grey and dashed on the map, "fixed": false in GeoJSON.
TEST(FixMap, LinesOfAGroupWithoutAFixAreDrawnApart) {
    MapData m = sample_map();
    const StationInfo& a = m.stations.at("a");
    // The final false marks the line as belonging to no fix. The lines from sample_map leave that
    // member out and are expected to count as fixed. The reference to the station stays valid, as
    // only the list of lines grows.
    MapLine noise{"a", {a.lat, a.lon}, 110, 100, 136000, false};
    m.lines.push_back(noise);

    const json j = json::parse(map_geojson(m));
    int fixed = 0, apart = 0;
    for (const auto& f : j["features"]) {
        if (f["properties"]["kind"] != "bearing") continue;
        const bool is_fixed = f["properties"]["fixed"];
        (is_fixed ? fixed : apart)++;
        if (!is_fixed) {
            EXPECT_EQ(f["properties"]["bearing_deg"], 110.0);
        }
    }
    EXPECT_EQ(fixed, 2);
    EXPECT_EQ(apart, 1);

    const MapView v = fit_view(m, 800, 600);
    std::istringstream in(map_png(m, v, "test"));
    Png img;
    img.s = cairo_image_surface_create_from_png_stream(read_from_string, &in);
    ASSERT_EQ(cairo_surface_status(img.s), CAIRO_STATUS_SUCCESS);
    // The same map without the line: what shows through the dashes' gaps (land, sea, borders).
    MapData without = m;
    // The noise line was added last, so this removes exactly that one. Both images are drawn with
    // the same view, fitted with the line present; otherwise their pixels could not be compared
    // one to one.
    without.lines.pop_back();
    std::istringstream in_without(map_png(without, v, "test"));
    Png under;
    under.s = cairo_image_surface_create_from_png_stream(read_from_string, &in_without);
    ASSERT_EQ(cairo_surface_status(under.s), CAIRO_STATUS_SUCCESS);
    int grey = 0, white = 0, coloured = 0;  // white: the map beneath, unchanged
    // By its length this 100 km line would get only 5 points. Asking for 400 puts the samples
    // close enough together to meet both dashes and gaps.
    const auto pts = line_points(noise, 400);
    for (size_t i = 40; i < pts.size(); ++i) {  // away from the station's triangle and label
        double x, y;
        view_xy(v, pts[i], x, y);
        // This also keeps the coordinates inside the image, which pixel() requires.
        if (x < 60 || x >= 740 || y < 60 || y >= 540) continue;  // inside the frame only
        const uint32_t p = img.pixel(static_cast<int>(x), static_cast<int>(y));
        const uint32_t u = under.pixel(static_cast<int>(x), static_cast<int>(y));
        if (p == u) {
            ++white;
            continue;
        }
        // The line's grey laid over the map beneath: one coverage for all three
        // channels (antialiased edges blend it with the land or sea colour).
        const int grey_level = 153;  // 0.6
        // The limits start reversed so that the first coverage between 0 and 1 sets both. If no
        // channel can be measured, hi - lo stays at -1 and the decision rests on plain alone.
        double lo = 1, hi = 0;
        bool plain = true;
        for (int shift : {16, 8, 0}) {
            const int pc = p >> shift & 0xFF, uc = u >> shift & 0xFF;
            // Where the map beneath is almost the line's own grey, the divisor below would be near
            // or equal to zero. Such a channel can only be asked to have hardly changed.
            if (std::abs(uc - grey_level) <= 24) {
                plain = plain && std::abs(pc - uc) <= 24;
                continue;
            }
            // The share of the line's grey in the pixel: over white, 255, a result of 204 gives 51
            // / 102 = 0.5. Grey gives nearly the same share in all three channels, while a
            // coloured line would not.
            const double coverage = static_cast<double>(uc - pc) / (uc - grey_level);
            lo = std::min(lo, coverage);
            hi = std::max(hi, coverage);
        }
        if (plain && hi - lo <= 0.08) ++grey;
        else ++coloured;
    }
    EXPECT_EQ(coloured, 0);
    EXPECT_GT(grey, 50) << white;
    EXPECT_GT(white, 20);  // the gaps of the dashes
}

// Around 180 deg: a bearing line and an ellipse that cross it are cut there,
// an ellipse around a pole runs along +-180 to the pole, and the map view
// keeps the network together.
TEST(FixOutputs, ShapesAreCutAtTheAntimeridian) {
    MapData m;
    // The two stations are 2.76 degrees apart across the antimeridian, though their longitudes
    // differ by 357.24 when simply subtracted.
    m.stations["suva"] = StationInfo{"suva", -18.14, 178.44, 5.383};
    m.stations["lakeba"] = StationInfo{"lakeba", -18.23, -178.80, 5.383};
    m.lines.push_back({"suva", {-18.14, 178.44}, 80, 600, 137100, true});
    Fix across = sample_fix();
    // The centre lies about 5 km from the antimeridian, less than the minor half-axis of 10 km, so
    // the ellipse crosses it whatever its azimuth.
    across.pos = {-17.0, 179.95};
    across.err_major_km = 30;
    across.err_minor_km = 10;
    Fix polar = sample_fix();
    // Half a degree from the pole is about 56 km, well within both half-axes, so the pole lies
    // inside this ellipse.
    polar.pos = {89.5, 10};
    polar.err_major_km = 200;
    polar.err_minor_km = 150;
    m.fixes = {across, polar};
    const json g = json::parse(map_geojson(m));
    std::map<std::string, std::vector<json>> by_kind;
    for (const auto& f : g["features"]) by_kind[f["properties"]["kind"]].push_back(f["geometry"]);
    // Every coordinate within -180..180, and no step of a line across the map.
    std::function<void(const json&)> within = [&](const json& c) {
        if (c.is_array() && !c.empty() && c[0].is_number()) {
            EXPECT_LE(std::fabs(c[0].get<double>()), 180.0);
            EXPECT_LE(std::fabs(c[1].get<double>()), 90.0);
        } else if (c.is_array()) {
            for (const auto& x : c) within(x);
        }
    };
    for (const auto& f : g["features"]) within(f["geometry"]["coordinates"]);
    const json& line = by_kind["bearing"].at(0);
    ASSERT_EQ(line["type"], "MultiLineString");
    ASSERT_EQ(line["coordinates"].size(), 2u);
    // The cut is one place on the globe written twice, once as +180 and once as -180, so both
    // parts must have the same latitude there.
    EXPECT_DOUBLE_EQ(line["coordinates"][0].back()[0].get<double>(), 180.0);
    EXPECT_DOUBLE_EQ(line["coordinates"][1].front()[0].get<double>(), -180.0);
    EXPECT_DOUBLE_EQ(line["coordinates"][0].back()[1].get<double>(), line["coordinates"][1].front()[1].get<double>());
    for (const auto& part : line["coordinates"])
        for (size_t i = 1; i < part.size(); ++i)
            EXPECT_LT(std::fabs(part[i][0].get<double>() - part[i - 1][0].get<double>()), 10);
    const auto& ellipses = by_kind["ellipse95"];
    // The ellipses are expected in the order of m.fixes: the one across the antimeridian first,
    // then the polar one.
    ASSERT_EQ(ellipses.size(), 2u);
    EXPECT_EQ(ellipses[0]["type"], "MultiPolygon");
    for (const auto& poly : ellipses[0]["coordinates"]) {
        const json& ring = poly[0];
        EXPECT_EQ(ring.front(), ring.back());
        // A closed GeoJSON ring needs at least four positions, the last repeating the first; a cut
        // must not leave a thinner sliver.
        EXPECT_GE(ring.size(), 4u);
    }
    ASSERT_EQ(ellipses[1]["type"], "Polygon");
    double top = 0;
    for (const auto& p : ellipses[1]["coordinates"][0]) top = std::max(top, p[1].get<double>());
    EXPECT_DOUBLE_EQ(top, 90.0) << "the ring around the pole is closed over it";

    // The view: the network and its fixes in a few degrees, not the whole world.
    m.fixes = {across};
    const MapView v = fit_view(m, 1000, 800);
    EXPECT_LT(v.lon_max - v.lon_min, 20);
    for (const auto& [name, s] : m.stations) {
        double x, y;
        // The stations are passed with their longitudes as stored, one positive and one negative,
        // so view_xy has to place both on the same side of the seam for them to land inside the
        // frame.
        view_xy(v, {s.lat, s.lon}, x, y);
        EXPECT_GT(x, 60);
        EXPECT_LT(x, 940);
    }
}
