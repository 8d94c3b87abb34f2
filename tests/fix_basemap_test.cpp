// SPDX-License-Identifier: GPL-3.0-or-later
// The coastlines and borders of the PNG maps: TopoJSON arcs decoded (quantised,
// delta-coded, reversed), borders as the arcs two countries share, and the
// compiled-in Natural Earth data under a map of the network.
#include <gtest/gtest.h>

#include <cairo.h>

#include <string>

#include "tools/fix/basemap.h"
#include "tools/fix/fix_map.h"

namespace {

// Two square countries side by side sharing arc 1 (x = 1), and the land around both.
const char* kTopology = R"({"type":"Topology","transform":{"scale":[0.5,0.25],"translate":[10,40]},
  "objects":{
    "countries":{"type":"GeometryCollection","geometries":[
      {"type":"Polygon","arcs":[[0,1]]},
      {"type":"Polygon","arcs":[[~1,2]]}]},
    "land":{"type":"GeometryCollection","geometries":[{"type":"Polygon","arcs":[[0,2]]}]}},
  "arcs":[[[2,0],[-2,0],[0,4],[2,0]],
          [[2,4],[0,-4]],
          [[2,0],[2,0],[0,4],[-2,0]]]})";

TEST(Basemap, ArcsDecodedAndBordersAreTheArcsTwoCountriesShare) {
    Basemap b;
    std::string why;
    std::string topo = kTopology;
    // JSON has no ~: arc ~1 is written -2.
    topo.replace(topo.find("~1"), 2, "-2");
    ASSERT_TRUE(read_basemap(topo, b, why)) << why;
    ASSERT_EQ(b.borders.size(), 1u);
    // Arc 1: from quantised (2,4) down to (2,0): lon 11, lat 41 -> 40.
    ASSERT_EQ(b.borders[0].size(), 2u);
    EXPECT_DOUBLE_EQ(b.borders[0][0].lon, 11);
    EXPECT_DOUBLE_EQ(b.borders[0][0].lat, 41);
    EXPECT_DOUBLE_EQ(b.borders[0][1].lat, 40);
    ASSERT_EQ(b.land.size(), 1u);
    // Arcs 0 and 2 joined at their shared end point: 4 + 4 - 1 points.
    EXPECT_EQ(b.land[0].size(), 7u);
    EXPECT_DOUBLE_EQ(b.land[0].front().lon, 11);
    EXPECT_DOUBLE_EQ(b.land[0][1].lon, 10);

    for (const char* bad : {"", "{}", R"({"type":"Topology","arcs":[]})", "[1,2]",
                            R"({"type":"Topology","arcs":[],"objects":{"land":{"type":"Polygon","arcs":[[5]]},"countries":{"geometries":[]}}})"}) {
        Basemap none;
        EXPECT_FALSE(read_basemap(bad, none, why)) << bad;
    }
}

TEST(Basemap, TheNetworkMapShowsLandAndSeaWhereTheyAre) {
    const Basemap& ne = natural_earth();
    EXPECT_GT(ne.land.size(), 1000u);
    EXPECT_GT(ne.borders.size(), 300u);

    // A view of the Netherlands' coast: the North Sea west of 4 E, land east of 6 E at 52 N.
    MapData m;
    StationInfo a, c;
    a.lat = 51.0, a.lon = 2.0, c.lat = 53.0, c.lon = 8.0;
    m.stations["a"] = a;
    m.stations["c"] = c;
    const MapView v = fit_view(m, 1000, 800);
    const std::string png = map_png(m, v, "test");
    struct Reader {
        const std::string& data;
        size_t at = 0;
    } r{png};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* out, unsigned int n) {
            auto& rd = *static_cast<Reader*>(closure);
            if (rd.at + n > rd.data.size()) return CAIRO_STATUS_READ_ERROR;
            std::copy(rd.data.begin() + static_cast<long>(rd.at), rd.data.begin() + static_cast<long>(rd.at + n), out);
            rd.at += n;
            return CAIRO_STATUS_SUCCESS;
        },
        &r);
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    auto pixel = [&](double lat, double lon) {
        double x, y;
        view_xy(v, {lat, lon}, x, y);
        const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                             static_cast<int>(y) * cairo_image_surface_get_stride(s));
        return row[static_cast<int>(x)] & 0xFFFFFF;
    };
    // Points off the grid lines (whole and half degrees).
    const uint32_t sea = pixel(53.3, 3.3), land = pixel(52.2, 6.7);
    EXPECT_NE(sea, land);
    EXPECT_GT(sea & 0xFF, (sea >> 16) & 0xFF) << "the sea is blue";
    EXPECT_EQ(pixel(51.7, 7.7), land) << "Germany is land too";
    EXPECT_EQ(pixel(52.7, 3.7), sea) << "the North Sea off Holland";
    cairo_surface_destroy(s);
}

}  // namespace
