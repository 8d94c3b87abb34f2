// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/fix/basemap.h"

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "tools/fix/map_server.h"

namespace {

using json = nlohmann::json;

// The arcs decoded: quantised and delta-coded positions to degrees.
std::vector<std::vector<LatLon>> decode_arcs(const json& topo) {
    double sx = 1, sy = 1, tx = 0, ty = 0;
    const bool quantised = topo.contains("transform");
    if (quantised) {
        const json& t = topo.at("transform");
        sx = t.at("scale").at(0).get<double>();
        sy = t.at("scale").at(1).get<double>();
        tx = t.at("translate").at(0).get<double>();
        ty = t.at("translate").at(1).get<double>();
    }
    std::vector<std::vector<LatLon>> arcs;
    for (const json& arc : topo.at("arcs")) {
        std::vector<LatLon> pts;
        // The running sum starts again at zero for each arc, because the first position of a
        // quantised arc is absolute and only the later ones are differences.
        double x = 0, y = 0;
        for (const json& p : arc) {
            if (quantised) {
                x += p.at(0).get<double>();
                y += p.at(1).get<double>();
                // TopoJSON positions are x then y, LatLon is latitude first, hence the swap. With
                // scale 0.01 and translate -180, x steps of 100 and 5 add up to 100 and 105, which
                // give longitudes -179 and -178.95.
                pts.push_back({y * sy + ty, x * sx + tx});
            } else {
                pts.push_back({p.at(1).get<double>(), p.at(0).get<double>()});
            }
        }
        arcs.push_back(std::move(pts));
    }
    return arcs;
}

// Arc index i, or ~i for arc i reversed.
void append_arc(const std::vector<std::vector<LatLon>>& arcs, long index, std::vector<LatLon>& ring) {
    const bool reversed = index < 0;
    // ~index undoes the reversal mark: -1 means arc 0 backwards, -3 means arc 2 backwards. Plain
    // negation could not mark arc 0.
    const size_t i = static_cast<size_t>(reversed ? ~index : index);
    // The exception ends in read_basemap's catch, which turns it into false with a reason.
    if (i >= arcs.size()) throw std::out_of_range("arc index");
    const auto& a = arcs[i];
    std::vector<LatLon> pts(a.begin(), a.end());
    if (reversed) pts.assign(a.rbegin(), a.rend());
    // Consecutive arcs share their end point.
    ring.insert(ring.end(), pts.begin() + (ring.empty() ? 0 : 1), pts.end());
}

// Calls f(ring) for every ring (a list of arc indices) of a geometry.
template <class F>
void each_ring(const json& g, F f) {
    // Any other type yields no rings and no error. Collections are walked recursively, so f sees
    // the rings of nested geometries too.
    const std::string type = g.value("type", "");
    if (type == "Polygon") {
        for (const json& ring : g.at("arcs")) f(ring);
    } else if (type == "MultiPolygon") {
        for (const json& poly : g.at("arcs"))
            for (const json& ring : poly) f(ring);
    } else if (type == "GeometryCollection") {
        for (const json& sub : g.at("geometries")) each_ring(sub, f);
    }
}

}  // namespace

bool read_basemap(const std::string& text, Basemap& out, std::string& why) {
    try {
        const json topo = json::parse(text);
        if (topo.value("type", "") != "Topology") {
            why = "not a TopoJSON topology";
            return false;
        }
        const auto arcs = decode_arcs(topo);
        const json& objects = topo.at("objects");
        // Cleared only once the arcs are decoded: an earlier failure leaves the caller's map as it
        // was, a later one can leave it partly filled, so the result counts only when true is
        // returned.
        out = Basemap{};
        each_ring(objects.at("land"), [&](const json& ring) {
            std::vector<LatLon> pts;
            for (const json& i : ring) append_arc(arcs, i.get<long>(), pts);
            out.land.push_back(std::move(pts));
        });
        // A border is an arc two countries share.
        std::map<size_t, std::set<size_t>> users;
        const json& countries = objects.at("countries").at("geometries");
        for (size_t c = 0; c < countries.size(); ++c)
            each_ring(countries[c], [&](const json& ring) {
                for (const json& i : ring) {
                    const long k = i.get<long>();
                    // Both directions of an arc count as one key: 7 in one country and ~7 = -8 in
                    // its neighbour both land in users[7]. The set keeps a country that uses an
                    // arc twice from passing for two.
                    users[static_cast<size_t>(k < 0 ? ~k : k)].insert(c);
                }
            });
        // Coast arcs have a single user and drop out. Indices were not checked while counting, so
        // one beyond the arcs is passed over here.
        for (const auto& [arc, who] : users)
            if (who.size() >= 2 && arc < arcs.size()) out.borders.push_back(arcs[arc]);
        return true;
    } catch (const std::exception& e) {
        why = std::string("not a world-atlas topology: ") + e.what();
        return false;
    }
}

const Basemap& natural_earth() {
    // A function-local static: the first call parses the page, and later calls return the same
    // object.
    static const Basemap map = [] {
        Basemap m;
        std::string why;
        read_basemap(web_page("countries-50m.json", map_pages()), m, why);
        return m;
    }();
    return map;
}
