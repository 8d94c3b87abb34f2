// SPDX-License-Identifier: GPL-3.0-or-later
// moravine-fix's running state: what it knows of the stations, the bearings
// waiting in their windows, the fixes so far, the outputs and the counts.
// The broker connection and the log files both feed it through these
// functions, so that a test drives it without a broker.
#pragma once

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/broker_login.h"
#include "base/config_file.h"
#include "net/messages.h"
#include "net/station_health.h"
#include "tools/fix/fix_map.h"
#include "tools/fix/fix_solver.h"
#include "tools/fix/seq_gaps.h"
#include "tools/fix/line_output.h"

struct FixToolOptions {
    std::string mqtt;                  // HOST[:PORT], or "" for offline work
    std::string client_id;             // the broker session's client id
    BrokerLogin login;                 // the user, password and TLS of the broker
    std::vector<std::string> logs;     // offline: bearing logs
    std::string stations_file;         // offline: the station list
    std::string out, geojson, png, record;  // output files; "" = not written
    std::string http;                  // [ADDR:]PORT of the live map (with --mqtt); "" = none
    FixSettings settings;
    double hold_s = 60;                // longest wait for a silent station [s]
    bool confirmed_only = false;       // unconfirmed fixes are left out of the files and the map
    double stale_s = 60;               // a station silent this long is marked stale [s]
    bool verbose = false;
    bool version = false;              // --version: tell the version and end
    int share_k = 1, share_n = 1;      // --share K/N: this instance fixes share K of N
    std::string config_path;           // --config FILE; "" = the first file of the search path
    bool print_config = false;         // --print-config
};

// "" and the options, or the one-line error for a bad command line. help is set for --help.
std::string parse_fix_options(int argc, const char* const* argv, FixToolOptions& o, bool& help);
// The same in two steps: the arguments alone (each later one replacing an
// earlier value), then the checks across them.
std::string read_fix_arguments(int argc, const char* const* argv, FixToolOptions& o, bool& help);
std::string check_fix_options(FixToolOptions& o);
// The command line over the configuration file (--config FILE, else the first
// of ~/.config/moravine/moravine-fix.conf and /etc/moravine/moravine-fix.conf),
// then the checks. "" or the one-line error ("FILE:LINE: reason" for a bad line).
// shown: the settings in force and where each came from; config_path: the file read.
std::string parse_fix_settings(int argc, const char* const* argv, FixToolOptions& o, bool& help,
                               std::vector<SettingOrigin>& shown, std::string& config_path);
std::string fix_help();

// --share K/N cuts the frequency axis into bands of this width; band b
// belongs to share (b mod N) + 1. A signal belongs to the share of its mean
// frequency, taken after the window's bearings are grouped, so that its
// bearings are never split between shares.
inline constexpr double kShareBandHz = 100;
// The share (1..n) a frequency belongs to.
int share_of(double freq_hz, int n);

struct FixCounts {
    long bearings = 0;     // accepted
    long malformed = 0;    // messages or log lines ignored
    long duplicates = 0;   // bearings received twice (QoS 1 resends)
    long fixes = 0;
    long unconfirmed = 0;  // of the fixes, those that are not confirmed
    long no_fix = 0;       // groups of two or more stations without a fix
    long ahead = 0;        // bearings dated further ahead of our clock than kAheadToleranceMs, refused
};

// A bearing dated further ahead of the tool's own clock than this is refused:
// a station whose clock is wrong, or a forged time, would otherwise finish
// windows it has no bearings in.
inline constexpr int64_t kAheadToleranceMs = 10 * 60 * 1000;
// No clock to compare with (offline work, tests).
inline constexpr int64_t kNoClock = INT64_MIN;

// The message numbers seen of one run of a station's publisher, as a window of
// the newest kWindow numbers: a QoS 1 resend is of one of the few hundred the
// station holds unacknowledged, so older numbers need no memory.
struct RunSeen {
    static constexpr int64_t kWindow = 16384;
    int64_t top = -1;                  // the highest number seen
    std::vector<uint64_t> bits;        // [kWindow / 64] number n is bit n % kWindow
    double heard_s = 0;                // wall time of its last message [s]
};
// True when seq is new to the run (and now marked); false for a number seen before.
bool mark_seen(RunSeen& r, int64_t seq);
// Stations known at most: names beyond these (a flood of forged ones) are
// counted as malformed rather than remembered.
inline constexpr size_t kMaxStations = 10000;
// Runs remembered: per station (a new publisher run after a restart) and in all.
inline constexpr size_t kRunsPerStation = 8;
inline constexpr size_t kRunsKept = 4096;
inline constexpr double kRunAgeS = 3600;  // runs not heard for this long are forgotten first [s]

// What a station's own health message said last, and what of it was told.
struct HeardHealth {
    StationHealth health;        // the newest message (net/station_health.h)
    bool clock_unsynced = false; // told: its clock is not synchronised
    bool outbox_dropping = false;  // told: its outbox drops bearings (the count rose with the last message)
    bool log_held = false;       // told: its bearing log is held back
};

struct FixTool {
    FixToolOptions options;
    StationTable stations;
    WindowCollector collector;
    StationErrors errors;         // each station's own bearing error, learnt
    SignalRuns runs;              // each signal's run of fixes at three stations
    std::map<std::pair<std::string, int>, StationError::Sums> peer_sums;  // (station, share K): its newest sums
    FixCounts counts;
    LineOutput out;               // the fixes CSV
    LineOutput record;            // every bearing received
    std::map<std::string, long> per_station;                   // bearings accepted from each station
    SeqGaps seqs;                                 // which numbers of each station's runs came
    std::map<std::string, double> last_heard;     // wall time of each station's last bearing [s]
    std::set<std::string> stale;                  // stations told as stale
    std::map<std::string, HeardHealth> health;    // each station's health message, newest
    long missing_told = 0;                        // the missing count last told on stderr
    double missing_told_s = -1e9;                 // and when [s of wall time]
    std::map<std::pair<std::string, int64_t>, RunSeen> seen;   // (station, run) -> numbers received
    long runs_forgotten = 0;                      // runs whose numbers were dropped to bound the memory
    std::set<std::string> told_forgotten;         // stations whose dropped runs were told (once each)
    std::map<long long, Fix> newest_fix;          // by frequency [0.1 Hz]: the newest fix of each signal
    std::map<long long, Fix> learnt_fix;          // the same, unconfirmed ones too, whatever is written
    std::vector<Fix> earlier;                     // older fixes
    std::map<long long, std::vector<MapLine>> newest_lines;  // by frequency: the newest group's lines
    std::set<std::string> maps_failing;           // map files whose last write failed (told once)
    bool output_lost = false;                     // a line or a map could not be written: status 1
    // Live, the maps are drawn by a thread of their own at a bounded rate:
    // process_windows then only marks them changed.
    bool defer_maps = false;
    bool maps_changed = false;
    // Live, a batch of messages goes to --record in one write (flush_record).
    bool hold_record = false;
    std::string record_pending;
    size_t span_stations = 0;                     // the station count span_km was taken for
    double span_km = 0;                           // [km] the network's widest distance, for drawing lines
};

// Opens the output files; "" or one line naming the file and the reason.
std::string open_fix_outputs(FixTool& t);
void close_fix_outputs(FixTool& t);

// One message from the broker at wall time now_s; malformed ones are counted
// (and told with --verbose).
// utc_now_ms is the tool's own clock, against which a bearing far ahead is refused.
// A retained message is old news: a station's retained health tells how it
// was, not that it is there now.
void receive_message(FixTool& t, const std::string& topic, const std::string& payload, double now_s,
                     int64_t utc_now_ms = kNoClock, bool retained = false);
// A station's health message: kept, its changes told once each (lines
// returned), and, when it is news, the station counts as heard.
std::vector<std::string> receive_health(FixTool& t, const StationHealth& h, double now_s, bool retained);
// One bearing (from a message or a log line); false when it was a duplicate.
bool receive_bearing(FixTool& t, const BearingRecord& b, double now_s);
// Fixes every finished window (all when flush) and refreshes the map files;
// returns the fixes made.
std::vector<Fix> process_windows(FixTool& t, double now_s, bool flush);
// Reads the bearing logs and the station list of offline work; "" or the one-line error.
std::string read_offline_inputs(FixTool& t);
// The closing summary line.
std::string summary_line(const FixTool& t);
// A line telling the messages missing from the stations' numbering, when the
// count changed and the last such line is at least 10 s old (or force); "" otherwise.
std::string missing_report(FixTool& t, double now_s, bool force);
// The fix tool's health as JSON: what it received and what is missing, in
// all and per station. Up to kHealthStationsListed stations every one is
// listed; beyond, only the stations with something to report (stale, or
// messages missing), the worst first, at most that many, and the totals
// count the rest ("stations_not_listed"). So the message of any network stays
// under 64 KiB, within the packet limits brokers are commonly set to.
std::string health_json(const FixTool& t, int64_t now_ms);
inline constexpr size_t kHealthStationsListed = 250;
// Stations that fell silent for --stale seconds, or came back, as lines to tell (each change once).
std::vector<std::string> stale_report(FixTool& t, double now_s);
// When the next station becomes stale by waiting [s of wall time]; nullopt when none can.
std::optional<double> next_stale_s(const FixTool& t);
// With --share K/N each instance tells the others what it has learnt of
// each station from its own signals, one retained message per station on
// moravine-fix/share/K-of-N/<station>, and counts theirs in: every instance
// then knows a station's error from all the signals, as one tool alone.
inline constexpr const char* kShareTopicRoot = "moravine-fix/share/";
std::vector<std::pair<std::string, std::string>> share_messages(const FixTool& t, int64_t now_ms);
// Takes another share's message; "" or why it is ignored (its own come back
// silently, and a tool without --share takes none).
std::string receive_share_sums(FixTool& t, const std::string& topic, const std::string& payload);

// Each station's learnt bearing error as the JSON of its retained moravine/<station>/quality topic.
std::vector<std::pair<std::string, std::string>> quality_messages(const FixTool& t, int64_t now_ms);
// Rewrites the GeoJSON and PNG files from what is known now.
void refresh_maps(FixTool& t);
// Writes what --record holds back (hold_record).
void flush_record(FixTool& t);

// What the maps show, as it stands: a copy a drawing thread can take.
MapData map_data(const FixTool& t);
// The map files and what became of their writes.
struct MapFiles {
    std::string geojson, png;      // "" = not written
    std::set<std::string> failing; // files whose last write failed (told once until one succeeds)
    bool lost = false;             // a write failed
};
// Draws and writes the map files; fixes is the count for the PNG's title.
void draw_maps(MapFiles& files, const MapData& m, long fixes);
// The longest wait between two drawings of the live maps [s]: fixes come a
// window at a time, and a network of a thousand stations takes a while to draw.
inline constexpr double kMapIntervalS = 2;
