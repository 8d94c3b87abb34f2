// SPDX-License-Identifier: GPL-3.0-or-later
// The network's live map in a browser (moravine-fix --http): the page, the map
// library and the coastlines compiled into the tool; the stations, lines and
// fixes pushed to every browser as they change; each station's newest
// waterfall image as the stations publish it. Read only, like the station's page.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/http_address.h"
#include "tools/fix/fix_tool.h"
#include "web/column_feed.h"
#include "web/web_pages.h"
#include "web/web_server.h"

// The map page's files (web/map/ and the npm packages), compiled in.
const std::vector<WebPage>& map_pages();

// What the map saw of one station's messages: its missing count at the last
// push and when that count last grew.
struct StationSeen {
    long missing = 0;
    double missing_grew_s = -1e300;  // [s of wall time]
};

struct MapServer {
    ColumnFeed feed;       // before the server, which ends its streams when it stops
    WebServerPtr server;
    std::map<std::string, StationSeen> seen;
    std::map<std::string, long> grabs;  // stations with an image, and how many came
    double last_push_s = -1;            // [s] wall time of the last push
    size_t last_fixes = 0;              // fixes made by then
};

// Listens and serves the page; false with the reason.
bool start_map_server(MapServer& m, const HttpAddress& address, std::string& why);
// The map as it stands to every browser: at once after a new fix, else at most once a second.
void push_map(MapServer& m, const FixTool& t, double now_s);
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
std::string stations_health_json(MapServer& m, const FixTool& t, double now_s);
