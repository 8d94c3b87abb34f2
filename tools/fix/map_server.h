// SPDX-License-Identifier: GPL-3.0-or-later
// The network's live map in a browser (moravine-fix --http): the page, the map
// library and the coastlines compiled into the tool; the stations, lines and
// fixes pushed to every browser as they change, built by a thread of its own
// from a copy so that a large network's map never holds up the messages; each
// station's newest waterfall image as the stations publish it. Read only,
// like the station's page.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/http_address.h"
#include "tools/fix/fix_tool.h"
#include "tools/fix/newest_copy.h"
#include "web/column_feed.h"
#include "web/web_pages.h"
#include "web/web_server.h"

// The map page's files (web/map/ and the npm packages), compiled in.
const std::vector<WebPage>& map_pages();

// What the map saw of one station's messages: its missing count at the last
// push and when that count last grew. The map thread's own.
struct StationSeen {
    long missing = 0;
    double missing_grew_s = -1e300;  // [s of wall time]
};

// One station as the map's health table takes it from the tool, copied on
// the loop that takes the messages so that the map thread never reads the
// tool's own records.
struct StationCounts {
    long bearings = 0;                         // accepted of it
    long missing = 0;                          // messages missing in its numbering
    std::optional<double> heard_s;             // wall time it was last heard [s]; nullopt = never
    bool stale = false;                        // told as stale
    std::optional<HeardHealth> own;            // its own health message, the newest
    std::optional<double> bearing_error_deg;   // learnt [deg], once fixes have checked it
};

// Everything one push of the map shows, as it stood on the loop.
struct MapCopy {
    std::shared_ptr<const MapData> map;         // shared with the map files' drawing
    std::map<std::string, StationCounts> stations;
    std::map<std::string, long> grabs;          // stations with an image, and how many came
    double stale_s = 60;                        // --stale [s]
    double now_s = 0;                           // [s of wall time]
};

struct MapServer {
    ColumnFeed feed;       // before the server, which ends its streams when it stops
    WebServerPtr server;
    // The loop's: the images, and what it handed last.
    std::map<std::string, long> grabs;  // stations with an image, and how many came
    double last_hand_s = -1;            // [s] wall time of the last copy handed
    long last_fixes = 0;                // fixes made by then
    // The map thread builds each push from the newest copy, off the loop.
    NewestCopy<MapCopy> copies;
    std::map<std::string, StationSeen> seen;  // the map thread's
    std::thread pusher;
    ~MapServer();
};

// Listens, serves the page and starts the map thread; false with the reason.
bool start_map_server(MapServer& m, const HttpAddress& address, std::string& why);
// Whether the loop should hand the map a copy now: at once after a new fix,
// else at most once a second (the stations' health ages).
bool map_due(const MapServer& m, long fixes, double now_s);
// The copy of what the map shows now: map (map_data of the tool, shared),
// every station's counts and its own word; the images are added by hand_map.
MapCopy map_copy(const FixTool& t, std::shared_ptr<const MapData> map, double now_s);
// From the loop: the map as it stands, to every browser once the map thread
// has built it; never waits for that.
void hand_map(MapServer& m, MapCopy copy, long fixes);
// A station's newest waterfall image (moravine/<station>/grab); names that
// are no station name are ignored.
void take_grab(MapServer& m, const std::string& station, const std::string& png);
// The state the map colours a station by: "stale" while the tool counts it
// as stale (nothing heard for --stale seconds), "silent" before anything of
// it (a bearing or its own health message) was heard, "warning" while it has
// warnings or for --stale seconds after messages of it went missing, else
// "live".
std::string station_state(long bearings, bool heard, bool stale, bool warned, const StationSeen& seen, double now_s,
                          double stale_s);
// What the station's own health message warns of: its clock not synchronised,
// its outbox dropping, its log held.
std::vector<std::string> station_warnings(const HeardHealth& h);
// Every station's health as the map shows it: its state and warnings,
// bearings, missing messages, seconds since it was last heard, its learnt
// bearing error and, from its own health message, its lines per minute,
// noise floor, outbox depth and clock.
// Updates the record of what was seen.
std::string stations_health_json(std::map<std::string, StationSeen>& seen, const MapCopy& c);
// The data of one "map" event: the GeoJSON, the health and the images.
std::string map_event_data(std::map<std::string, StationSeen>& seen, const MapCopy& c);
