// SPDX-License-Identifier: GPL-3.0-or-later
// moravine-fix: the network's fix tool.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/version.h"
#include "net/mosquitto/mqtt_link.h"
#include "platform/service/service_notify.h"
#include "tools/fix/fix_tool.h"
#include "tools/fix/map_server.h"
#include "tools/fix/newest_copy.h"

namespace {

// A line that ends the run: in the journal at the error priority.
void error_line(const std::string& line) { std::fprintf(stderr, "%s\n", journal_line(Priority::error, line).c_str()); }

double wall_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int64_t unix_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What the client thread and the signal thread hand to the main loop.
struct Inbox {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Received> messages;
    std::deque<std::string> status;
    bool stop = false;
};

// Messages are taken in batches: the first of a batch wakes the main loop,
// which gathers the rest for this long [s] (a thousand stations send 11,000
// messages a second: one wake each would cost more than the messages).
constexpr double kBatchS = 0.05;

// The map files, drawn on a thread of their own from a copy of what they
// show, so that drawing a large network never holds up the messages. A copy
// that comes while one is drawn replaces any still waiting.
struct MapDrawer {
    NewestCopy<std::pair<std::shared_ptr<const MapData>, long>> copies;  // what to draw, and the count of fixes
    MapFiles files;
    std::thread thread;

    explicit MapDrawer(MapFiles f) : files(std::move(f)) {
        thread = std::thread([this] {
            while (auto c = copies.take()) draw_maps(files, *c->first, c->second);
        });
    }
    // Draws what is still waiting, then ends the thread.
    void finish() {
        copies.close();
        thread.join();
    }
};

// The broker takes one connection per client id: the instances of a --share get their own.
std::string default_client_id(const FixToolOptions& o) {
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    std::string id = std::string("moravine-fix-") + host;
    if (o.share_n > 1) id += "-" + std::to_string(o.share_k) + "-of-" + std::to_string(o.share_n);
    return id;
}

// What the tool has learnt of the stations: their quality topics (of a
// --share, by share 1, from what every share has learnt) and this share's
// own sums for the others.
void publish_learnt(MqttSubscriber& sub, const FixTool& t) {
    const int64_t now = unix_ms();
    if (t.options.share_k == 1)
        for (const auto& [topic, payload] : quality_messages(t, now)) publish_retained(sub, topic, payload);
    for (const auto& [topic, payload] : share_messages(t, now)) publish_retained(sub, topic, payload);
}

int run_live(FixTool& t, const BrokerAddress& broker) {
    Inbox inbox;
    // SIGINT and SIGTERM go to one thread that says stop; every other thread,
    // the client's too, has them blocked.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    std::thread signals([&] {
        int sig = 0;
        sigwait(&sigs, &sig);
        std::lock_guard<std::mutex> g(inbox.lock);
        inbox.stop = true;
        inbox.wake.notify_all();
    });
    signals.detach();

    // The map's threads start after the mask, so that they too leave the signals to that thread.
    MapServer map;
    if (!t.options.http.empty()) {
        HttpAddress address;
        parse_http_address(t.options.http, address);
        std::string why;
        if (!start_map_server(map, address, why)) {
            std::fprintf(stderr, "moravine-fix: --http %s: %s\n", t.options.http.c_str(), why.c_str());
            return 2;
        }
        const bool v6 = address.host.find(':') != std::string::npos;
        std::fprintf(stderr, "moravine-fix: the live map is at http://%s%s%s:%d/\n", v6 ? "[" : "", address.host.c_str(),
                     v6 ? "]" : "", web_server_port(*map.server));
    }

    std::string error;
    if (std::string w = login_warning(t.options.login, broker.host); !w.empty())
        std::fprintf(stderr, "moravine-fix: %s\n", w.c_str());
    auto sub = start_subscriber(
        broker, t.options.login, t.options.client_id.empty() ? default_client_id(t.options) : t.options.client_id,
        [&](Received m) {
            std::lock_guard<std::mutex> g(inbox.lock);
            inbox.messages.push_back(std::move(m));
            if (inbox.messages.size() == 1) inbox.wake.notify_all();  // the rest of a batch wakes nobody
        },
        [&](const std::string& s) {
            std::lock_guard<std::mutex> g(inbox.lock);
            inbox.status.push_back(s);
            inbox.wake.notify_all();
        },
        error);
    if (!sub) {
        error_line("moravine-fix: --mqtt " + broker.host + ":" + std::to_string(broker.port) + ": " + error);
        return 1;
    }
    const std::string health_topic =
        "moravine-fix/" + (t.options.client_id.empty() ? default_client_id(t.options) : t.options.client_id) + "/health";
    double next_health = wall_s();
    auto take = [&](std::deque<Received>& batch, double now, int64_t utc_now) {
        for (const auto& m : batch) {
            // The stations' newest waterfall images go to the map alone.
            static const std::string root = "moravine/", grab = "/grab";
            if (m.topic.size() > root.size() + grab.size() && m.topic.compare(0, root.size(), root) == 0 &&
                m.topic.compare(m.topic.size() - grab.size(), grab.size(), grab) == 0) {
                take_grab(map, m.topic.substr(root.size(), m.topic.size() - root.size() - grab.size()), m.payload);
                continue;
            }
            receive_message(t, m.topic, m.payload, now, utc_now, m.retained);
        }
        batch.clear();
        flush_record(t);
        if (std::string s = missing_report(t, now, false); !s.empty()) std::fprintf(stderr, "%s\n", s.c_str());
    };
    t.hold_record = true;
    t.defer_maps = true;
    std::optional<MapDrawer> drawer;
    if (!t.options.geojson.empty() || !t.options.png.empty())
        drawer.emplace(MapFiles{t.options.geojson, t.options.png, t.maps_failing, false});
    double next_map = wall_s();
    ServiceNotify service;
    service.ready();
    std::unique_lock<std::mutex> g(inbox.lock);
    for (;;) {
        // Sleeps until a message, a stop, the moment the oldest window has
        // waited long enough, the next health message, or the next map;
        // under a watchdog also until the next ping is due.
        double until = next_health;
        if (const auto deadline = next_deadline_s(t.collector)) until = std::min(until, *deadline + 0.01);
        if (const auto stale = next_stale_s(t)) until = std::min(until, *stale + 0.01);
        if (t.maps_changed) until = std::min(until, next_map);
        if (service.watchdog_on())
            until = std::min(until, wall_s() + std::chrono::duration<double>(service.ping_interval()).count());
        auto ready = [&] { return inbox.stop || !inbox.messages.empty() || !inbox.status.empty(); };
        inbox.wake.wait_for(g, std::chrono::duration<double>(std::max(0.0, until - wall_s())), ready);
        if (!inbox.stop && !inbox.messages.empty())
            inbox.wake.wait_for(g, std::chrono::duration<double>(kBatchS), [&] { return inbox.stop; });
        std::deque<Received> batch;
        batch.swap(inbox.messages);
        std::deque<std::string> status;
        status.swap(inbox.status);
        const bool stop = inbox.stop;
        g.unlock();
        for (const auto& s : status) std::fprintf(stderr, "moravine-fix: %s\n", s.c_str());
        const double now = wall_s();
        take(batch, now, unix_ms());
        for (const auto& line : stale_report(t, now)) std::fprintf(stderr, "%s\n", line.c_str());
        service.alive();
        if (stop) {
            service.stopping();
            break;
        }
        process_windows(t, now, false);
        // One copy of what the maps show serves the files and the browsers.
        std::shared_ptr<const MapData> shown;
        auto shown_now = [&] {
            if (!shown) shown = std::make_shared<const MapData>(map_data(t));
            return shown;
        };
        if (drawer && t.maps_changed && wall_s() >= next_map) {
            drawer->copies.put({shown_now(), t.counts.fixes});
            t.maps_changed = false;
            next_map = wall_s() + kMapIntervalS;
        }
        if (map_due(map, t.counts.fixes, now)) hand_map(map, map_copy(t, shown_now(), now), t.counts.fixes);
        if (now >= next_health) {
            publish_retained(*sub, health_topic, health_json(t, unix_ms()));
            publish_learnt(*sub, t);
            next_health = now + 10;
        }
        g.lock();
    }
    // The client acknowledged every message it handed over: once it has
    // disconnected, what is still in the inbox is all the broker delivered.
    publish_retained(*sub, health_topic, health_json(t, unix_ms()));
    publish_learnt(*sub, t);
    wait_published(*sub, 5);
    sub.reset();
    std::deque<Received> rest;
    {
        std::lock_guard<std::mutex> lock(inbox.lock);
        rest.swap(inbox.messages);
    }
    take(rest, wall_s(), unix_ms());
    process_windows(t, wall_s(), true);
    if (drawer) {
        // The last maps are drawn by main, from everything.
        drawer->finish();
        t.maps_failing = drawer->files.failing;
        t.output_lost = t.output_lost || drawer->files.lost;
    }
    t.defer_maps = false;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A FIFO whose reader went away and a file at its size limit are told as
    // failed writes (EPIPE, EFBIG), not as signals that end the run unsaid.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    FixTool t;
    bool help = false;
    std::vector<SettingOrigin> shown;
    std::string config_path;
    if (std::string e = parse_fix_settings(argc, argv, t.options, help, shown, config_path); !e.empty()) {
        error_line("moravine-fix: " + e + " (see --help)");
        return 2;
    }
    if (help) {
        std::fputs(fix_help().c_str(), stdout);
        return 0;
    }
    if (t.options.version) {
        std::fputs(version_text("moravine-fix").c_str(), stdout);
        return 0;
    }
    if (t.options.print_config) {
        std::fputs(print_config_text(config_path, shown).c_str(), stdout);
        return 0;
    }
    if (std::string e = open_fix_outputs(t); !e.empty()) {
        error_line("moravine-fix: " + e);
        return 2;
    }
    int status = 0;
    if (!t.options.mqtt.empty()) {
        BrokerAddress broker;
        parse_broker(t.options.mqtt, broker);
        if (!t.options.stations_file.empty()) {
            // Positions for stations that send no info message.
            FixToolOptions only_list = t.options;
            only_list.logs.clear();
            FixTool list;
            list.options = only_list;
            if (std::string e = read_offline_inputs(list); !e.empty()) {
                error_line("moravine-fix: " + e);
                return 2;
            }
            t.stations = list.stations;
        }
        status = run_live(t, broker);
    } else {
        if (std::string e = read_offline_inputs(t); !e.empty()) {
            error_line("moravine-fix: " + e);
            close_fix_outputs(t);
            return 2;
        }
        process_windows(t, 0, true);
    }
    refresh_maps(t);
    close_fix_outputs(t);
    if (std::string s = missing_report(t, wall_s(), true); !s.empty()) std::fprintf(stderr, "%s\n", s.c_str());
    std::fprintf(stderr, "%s\n", summary_line(t).c_str());
    if (status == 0 && t.output_lost) {
        std::fprintf(stderr, "moravine-fix: an output could not be written in full (see above)\n");
        status = 1;
    }
    return status;
}
