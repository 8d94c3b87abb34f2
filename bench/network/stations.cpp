// SPDX-License-Identifier: GPL-3.0-or-later
// Many synthetic stations on one broker, for bench/network_scale.py: each
// station its own MQTT client, announcing its place and then sending one
// column message COLUMNS times a second, each of BEARINGS bearings of the
// transmitters nearest to it (true geodesic bearings plus noise), stamped
// with this machine's clock. A few threads each drive their share of the
// clients through one poll(). At the end, once the broker has acknowledged
// every message, one JSON line on stdout: what was sent, and the count and
// sum of the CRC-32 of every bearing-log line, which the receiver's record
// must match.
//
//   network_stations --broker HOST:PORT [--stations N] [--columns PER_S] [--bearings N]
//                    [--transmitters N] [--seconds S] [--threads N] [--seed N]
#include <poll.h>

#include <algorithm>
#include <barrier>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <mosquitto.h>
#include <zlib.h>

#include "base/bearing_text.h"
#include "base/geodesy.h"
#include "net/messages.h"

namespace {

// The defaults ask for 1000 stations x 11 columns x 8 bearings = 88,000 bearing lines a second,
// about 5.3 million in 60 s, with 125 clients to a thread.
struct Settings {
    std::string host = "127.0.0.1";
    int port = 1883;
    int stations = 1000;
    double columns = 11;      // per second and station
    int bearings = 8;         // per column
    int transmitters = 125;
    double seconds = 60;
    int threads = 8;
    unsigned seed = 1;
};

struct Transmitter {
    LatLon place;
    double freq_hz = 0;
};

// The atomic member makes this type neither copyable nor movable, so the vector of stations is
// built at its final size. Its elements then stay put, which the pointers held by the MQTT clients
// and by the worker threads rely on.
struct SimStation {
    std::string name;
    LatLon place;
    // Indices into the transmitter list, nearest first; bearing_deg[k] is the bearing to heard[k].
    std::vector<int> heard;          // the transmitters it hears
    std::vector<double> bearing_deg; // their true bearings
    double bias_deg = 0;             // its own systematic error
    mosquitto* client = nullptr;
    long published = 0;
    // Counts acknowledgements: first that of the place message, then, after drive() sets it back
    // to 0, those of the columns, so that it can be compared with published.
    std::atomic<long> acked{0};
    double next_s = 0;               // [s from the start] its next column
    std::mt19937 rng;
};

// The steady clock paces the sending, so a step of the system clock cannot bunch or stall the
// columns; unix_ms_now serves the time stamps only.
double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int64_t unix_ms_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// For a QoS 1 message the library calls this when the broker's acknowledgement has arrived, here
// from within mosquitto_loop_read in pump(). obj is the SimStation given to mosquitto_new.
void on_publish(mosquitto*, void* obj, int) { ++static_cast<SimStation*>(obj)->acked; }

// Takes the arguments as flag and value pairs; returns false on an unknown flag, a broker without
// a colon, or counts out of range.
bool read_settings(int argc, char** argv, Settings& s) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--broker") {
            // The last colon splits host from port: "localhost:1883" gives "localhost" and 1883.
            const size_t colon = v.rfind(':');
            if (colon == std::string::npos) return false;
            s.host = v.substr(0, colon);
            s.port = std::atoi(v.c_str() + colon + 1);
        } else if (a == "--stations") {
            s.stations = std::atoi(v.c_str());
        } else if (a == "--columns") {
            s.columns = std::atof(v.c_str());
        } else if (a == "--bearings") {
            s.bearings = std::atoi(v.c_str());
        } else if (a == "--transmitters") {
            s.transmitters = std::atoi(v.c_str());
        } else if (a == "--seconds") {
            s.seconds = std::atof(v.c_str());
        } else if (a == "--threads") {
            s.threads = std::atoi(v.c_str());
        } else if (a == "--seed") {
            s.seed = static_cast<unsigned>(std::atoi(v.c_str()));
        } else {
            return false;
        }
    }
    // With the program's name, complete pairs make argc odd; a flag left without its value is
    // passed over by the loop and refused here. atoi and atof give 0 for text that is no number,
    // which the > 0 tests refuse. lay_out needs at least as many transmitters as bearings for its
    // partial sort.
    return (argc % 2) == 1 && s.stations > 0 && s.columns > 0 && s.bearings > 0 && s.transmitters >= s.bearings &&
           s.seconds > 0 && s.threads > 0;
}

// Stations on a jittered grid over central Europe (about 1,800 by 1,900 km),
// transmitters spread over the same area, 37.5 Hz apart.
void lay_out(const Settings& s, std::vector<SimStation>& stations, std::vector<Transmitter>& tx) {
    std::mt19937 rng(s.seed);
    std::uniform_real_distribution<double> u(0, 1);
    for (int i = 0; i < s.transmitters; ++i) tx.push_back({{43 + 14 * u(rng), -3 + 26 * u(rng)}, 20000 + 37.5 * i});
    // A grid wider than high: 1000 stations give ceil(sqrt(1400)) = 38 columns and, rounded up, 27
    // rows, so 1026 cells hold them.
    const int cols = static_cast<int>(std::ceil(std::sqrt(s.stations * 1.4)));
    const int rows = (s.stations + cols - 1) / cols;
    std::normal_distribution<double> bias(0, 0.5);
    for (int i = 0; i < s.stations; ++i) {
        SimStation& st = stations[static_cast<size_t>(i)];
        char name[32];
        std::snprintf(name, sizeof name, "s%04d", i);
        st.name = name;
        // i / cols is a whole-number division giving the row, i % cols the column: with 38 columns
        // station 40 sits in row 1, column 2. The jitter covers at most 0.8 of a cell, so
        // neighbours keep a gap.
        st.place = {42 + 17.0 * (i / cols + u(rng) * 0.8) / rows, -5 + 30.0 * (i % cols + u(rng) * 0.8) / cols};
        std::vector<std::pair<double, int>> by_distance;
        for (int t = 0; t < s.transmitters; ++t) by_distance.push_back({distance_km(st.place, tx[t].place), t});
        // Only the nearest s.bearings entries are put in order; pairs compare by distance first,
        // then by index.
        std::partial_sort(by_distance.begin(), by_distance.begin() + s.bearings, by_distance.end());
        for (int k = 0; k < s.bearings; ++k) {
            st.heard.push_back(by_distance[static_cast<size_t>(k)].second);
            st.bearing_deg.push_back(initial_bearing_deg(st.place, tx[by_distance[static_cast<size_t>(k)].second].place));
        }
        st.bias_deg = bias(rng);
        st.rng.seed(s.seed * 7919u + static_cast<unsigned>(i));
        // Columns of the stations spread evenly over one column's time.
        st.next_s = u(rng) / s.columns;
    }
}

// One poll over the clients, then what their sockets are ready for.
void pump(std::vector<SimStation*>& mine, std::vector<pollfd>& fds, int timeout_ms) {
    // fds[i] always belongs to mine[i]. The sockets are asked for afresh on each call because a
    // reconnect can change them; a client without one gives -1, which poll() passes over.
    for (size_t i = 0; i < mine.size(); ++i) {
        fds[i].fd = mosquitto_socket(mine[i]->client);
        // POLLOUT is asked for only while the library has data to write; an idle socket is nearly
        // always writable, and poll() would return at once instead of waiting.
        fds[i].events = static_cast<short>(POLLIN | (mosquitto_want_write(mine[i]->client) ? POLLOUT : 0));
        fds[i].revents = 0;
    }
    poll(fds.data(), fds.size(), timeout_ms);
    for (size_t i = 0; i < mine.size(); ++i) {
        // Errors and hang-ups go to the read call too, so that the library meets the failure and
        // can drop the connection; drive() then reconnects.
        if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) mosquitto_loop_read(mine[i]->client, 1);
        if (fds[i].revents & POLLOUT) mosquitto_loop_write(mine[i]->client, 1);
    }
}

// Guards the two totals below, to which each worker adds once, at its end.
std::mutex sums_lock;
uint64_t crc_sum = 0;
long lines_sent = 0;

// The start of the columns, set once every station's place is on the broker.
double start_s = 0;
// The same instant as start_s on the system clock, in milliseconds.
int64_t start_ms = 0;

// A template because the barrier's type contains that of the lambda in main, which has no name to
// write here.
template <class Barrier>
void drive(const Settings& s, std::vector<SimStation*> mine, const std::vector<Transmitter>& tx, Barrier& ready) {
    std::vector<pollfd> fds(mine.size());
    // Connected, and the places retained, before the first column.
    for (;;) {
        bool all = true;
        // A thread without stations, when there are more threads than stations, passes at once and
        // still arrives at the barrier, which counts on every thread.
        for (SimStation* st : mine) all = all && st->acked.load() >= 1;
        if (all) break;
        pump(mine, fds, 100);
    }
    // The place messages are acknowledged and no column is sent yet, so from here acked counts
    // columns alone.
    for (SimStation* st : mine) st->acked = 0;
    // start_s and start_ms are set by the barrier's completion step before any thread is let go,
    // so they may be read below without a lock.
    ready.arrive_and_wait();
    std::normal_distribution<double> noise(0, 1.0), jitter(0, 0.3);
    uint64_t my_sum = 0;
    long my_lines = 0;
    double next_misc = start_s;
    std::vector<BearingRecord> column(static_cast<size_t>(s.bearings));
    for (;;) {
        const double t = now_s();
        double next_due = 1e300;
        bool sending = false;
        for (SimStation* st : mine) {
            // A late thread sends each column that has fallen due, one after another, so delay
            // does not lower the number sent.
            while (st->next_s < s.seconds && start_s + st->next_s <= t) {
                // The stamp is the time the column was due, not when it went out: next_s = 1.5
                // gives start_ms + 1500 however late the thread is. A receiver's delay figure thus
                // includes lateness here.
                const int64_t ms = start_ms + static_cast<int64_t>(std::llround(st->next_s * 1000));
                for (int k = 0; k < s.bearings; ++k) {
                    BearingRecord& b = column[static_cast<size_t>(k)];
                    b.time_utc_ms = ms;
                    b.station = st->name;
                    b.freq_hz = tx[static_cast<size_t>(st->heard[static_cast<size_t>(k)])].freq_hz + jitter(st->rng);
                    b.level_db = -40 + 0.1 * k;
                    // The 720 keeps the sum positive, since fmod keeps the sign of its argument:
                    // 0.4 true, -0.5 bias and -1.2 noise make 718.7, hence 358.7 degrees.
                    b.bearing_deg = std::fmod(st->bearing_deg[static_cast<size_t>(k)] + st->bias_deg +
                                                  noise(st->rng) + 720,
                                              360);
                    b.clarity = 0.9;
                    b.snr_db = 30;
                    const std::string line = bearing_csv_line(b);
                    // A sum of CRCs does not depend on the order of the lines, so threads can add
                    // up separately and the receiver may record in any order.
                    my_sum += crc32(0, reinterpret_cast<const Bytef*>(line.data()), static_cast<uInt>(line.size()));
                    ++my_lines;
                }
                // published is passed before it is raised, so a station's first column carries 0.
                const std::string payload = column_json(column, start_ms, st->published);
                const std::string topic = bearing_topic(st->name);
                // QoS 1, because the end of the run waits for the acknowledgements; not retained,
                // unlike the places.
                if (mosquitto_publish(st->client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                      payload.data(), 1, false) != MOSQ_ERR_SUCCESS) {
                    std::fprintf(stderr, "network_stations: %s: publish failed\n", st->name.c_str());
                    std::exit(1);
                }
                ++st->published;
                // Advances from the due time rather than from now, so lateness does not build up.
                st->next_s += 1 / s.columns;
            }
            if (st->next_s < s.seconds) {
                sending = true;
                next_due = std::min(next_due, start_s + st->next_s);
            }
        }
        // After its last column a thread keeps pumping until the acknowledgements have caught up
        // with what it published.
        bool waiting = false;
        for (SimStation* st : mine) waiting = waiting || st->acked.load() < st->published;
        if (!sending && !waiting) break;
        const double wait = std::min(next_due, next_misc) - now_s();
        // The wait is cut to whole milliseconds, 12.6 ms to 12, so poll() does not oversleep the
        // due time; an overdue one gives 0, as a negative timeout would block without limit.
        pump(mine, fds, sending ? std::max(0, static_cast<int>(wait * 1000)) : 100);
        if (now_s() >= next_misc) {
            for (SimStation* st : mine) {
                // Sends the keep-alive pings when due, and is where a lost connection is noticed,
                // within about a second.
                if (mosquitto_loop_misc(st->client) == MOSQ_ERR_NO_CONN) mosquitto_reconnect(st->client);
            }
            next_misc = now_s() + 1;
        }
    }
    std::lock_guard<std::mutex> g(sums_lock);
    crc_sum += my_sum;
    lines_sent += my_lines;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    if (!read_settings(argc, argv, s)) {
        std::fprintf(stderr,
                     "usage: network_stations --broker HOST:PORT [--stations N] [--columns PER_S] [--bearings N] "
                     "[--transmitters N] [--seconds S] [--threads N] [--seed N]\n");
        return 2;
    }
    mosquitto_lib_init();
    std::vector<SimStation> stations(static_cast<size_t>(s.stations));
    std::vector<Transmitter> tx;
    lay_out(s, stations, tx);
    for (SimStation& st : stations) {
        st.client = mosquitto_new(("bench-" + st.name).c_str(), true, &st);
        mosquitto_publish_callback_set(st.client, on_publish);
        if (mosquitto_connect(st.client, s.host.c_str(), s.port, 60) != MOSQ_ERR_SUCCESS) {
            std::fprintf(stderr, "network_stations: cannot connect %s to %s:%d\n", st.name.c_str(), s.host.c_str(),
                         s.port);
            return 1;
        }
        // Sent once connected.
        const std::string info = info_json({st.name, st.place.lat, st.place.lon, 5.383, 0, 0});
        mosquitto_publish(st.client, nullptr, info_topic(st.name).c_str(), static_cast<int>(info.size()), info.data(),
                          1, true);
    }
    // Runs once, in one thread, when the last has arrived. The start lies 0.2 s ahead on both
    // clocks, giving the workers time to get under way before the first column is due.
    std::barrier ready(s.threads, [&]() noexcept {
        std::fprintf(stderr, "network_stations: %d stations connected\n", s.stations);
        start_s = now_s() + 0.2;
        start_ms = unix_ms_now() + 200;
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < s.threads; ++w) {
        std::vector<SimStation*> mine;
        // Dealt out in turn: with 8 threads, worker 1 gets stations 1, 9, 17 and so on, so the
        // shares differ by one at most.
        for (size_t i = static_cast<size_t>(w); i < stations.size(); i += static_cast<size_t>(s.threads))
            mine.push_back(&stations[i]);
        // mine is captured by copy because it ends with this pass of the loop; the rest outlives
        // the threads, which are joined below.
        workers.emplace_back([&, mine] { drive(s, mine, tx, ready); });
    }
    for (auto& w : workers) w.join();
    // Includes the wait for the last acknowledgements, so it runs somewhat over s.seconds on a
    // slow broker. The workers are joined, so the totals need no lock from here on.
    const double wall = now_s() - start_s;
    long messages = 0;
    for (SimStation& st : stations) {
        messages += st.published;
        mosquitto_disconnect(st.client);
        mosquitto_destroy(st.client);
    }
    std::printf("{\"stations\": %d, \"messages\": %ld, \"bearings\": %ld, \"seconds\": %.3f, \"crc_sum\": %llu, "
                "\"start_ms\": %lld}\n",
                s.stations, messages, lines_sent, wall, static_cast<unsigned long long>(crc_sum),
                static_cast<long long>(start_ms));
    mosquitto_lib_cleanup();
    return 0;
}
