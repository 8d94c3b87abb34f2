// SPDX-License-Identifier: GPL-3.0-or-later
// moravine: the direction-finding spectrogram.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "app/main_flow.h"
#include "base/options.h"
#include "app/station.h"
#include "base/version.h"
#include "files/waterfall_grab.h"
#include "net/mosquitto/mqtt_link.h"
#include "platform/headless/headless_platform.h"
#include "platform/sdl/sdl_platform.h"
#include "web/web_pages.h"
#include "web/web_server.h"

namespace {

// [s] longest wait at the end for the broker to take what is still queued.
constexpr double kDrainSeconds = 10;

// The live waterfall page for --http: listening before the run starts, so that
// an address that cannot work is refused at once.
WebServerPtr start_station_page(const RunArgs& args, ColumnFeed& feed) {
    HttpAddress address;
    parse_http_address(args.http, address);
    std::string why;
    WebServerPtr server = start_web_server(address, why);
    if (!server) {
        std::fprintf(stderr, "moravine: --http %s: %s\n", args.http.c_str(), why.c_str());
        return nullptr;
    }
    serve_fixed(*server, "/", web_content_type(".html"), web_page("station.html"));
    serve_fixed(*server, "/station.js", web_content_type(".js"), web_page("station.js"));
    serve_feed(*server, "/columns", feed);
    const bool v6 = address.host.find(':') != std::string::npos;
    std::fprintf(stderr, "moravine: the live waterfall is at http://%s%s%s:%d/\n", v6 ? "[" : "", address.host.c_str(),
                 v6 ? "]" : "", web_server_port(*server));
    return server;
}

int run_on(Platform& platform, const RunArgs& args, const std::string& tail) {
    Station station(platform);
    station.args = args;
    // Declared before the server, which ends its streams of the feed when it stops.
    ColumnFeed feed;
    WebServerPtr page;
    if (!args.grab_pattern.empty()) {
        // Loaded now, so that a missing module stops the start rather than the first image.
        std::string why;
        if (!load_grab_writer(why)) {
            std::fprintf(stderr, "moravine: --grab: %s\n", why.c_str());
            return 2;
        }
    }
    if (!args.http.empty()) {
        page = start_station_page(args, feed);
        if (!page) return 2;
        station.web_feed = &feed;
    }
    std::unique_ptr<StationLink> link;
    if (!args.mqtt.empty()) {
        const std::string name = station_name(args);
        if (std::string why = station_name_problem(name); !why.empty()) {
            std::fprintf(stderr, "moravine: the station name \"%s\" %s (give --station NAME)\n", name.c_str(), why.c_str());
            return 2;
        }
        BrokerAddress broker;
        parse_broker(args.mqtt, broker);
        std::string error;
        if (std::string w = login_warning(args.login, broker.host); !w.empty()) std::fprintf(stderr, "moravine: %s\n", w.c_str());
        link = start_station_link(broker, args.login, name, error);
        if (!link) {
            std::fprintf(stderr, "moravine: --mqtt %s: %s\n", args.mqtt.c_str(), error.c_str());
            return 2;
        }
        station.link = link.get();
    }
    const int status = run_station(station, tail);
    if (link) {
        // The bearings of the last columns are still on their way.
        if (!link->drain(kDrainSeconds))
            std::fprintf(stderr, "moravine: the broker did not take every queued bearing within %.0f s\n", kDrainSeconds);
        const long dropped = (station.publisher ? station.publisher->dropped : 0) + link->new_drops();
        if (dropped > 0) std::fprintf(stderr, "moravine: %ld bearings did not fit in the broker outbox\n", dropped);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    RunArgs args;
    std::string tail, error, config_path;
    std::vector<SettingOrigin> shown;
    if (!parse_settings(std::vector<std::string>(argv + 1, argv + argc), args, tail, shown, config_path, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    if (args.help) {
        std::fputs((options_help() + command_line_help()).c_str(), stdout);
        return 0;
    }
    if (args.version) {
        std::fputs(version_text("moravine").c_str(), stdout);
        return 0;
    }
    if (args.print_config) {
        std::fputs(print_config_text(config_path, shown).c_str(), stdout);
        return 0;
    }
    // Headless, nothing of the window is made: no video subsystem, no display needed.
    if (args.headless) {
        HeadlessPlatform platform;
        return run_on(platform, args, tail);
    }
    SdlPlatform platform;
    return run_on(platform, args, tail);
}
