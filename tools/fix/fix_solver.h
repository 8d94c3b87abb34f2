// From the bearings of several stations to positions: the bearings of one
// signal are grouped (same frequency, same time window), each station's
// bearings are reduced to a mean and a spread, and the great circles are
// crossed on the sphere with a 95 % error ellipse.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "net/messages.h"
#include "tools/fix/geodesy.h"

struct FixSettings {
    double window_s = 10;          // length of the grouping windows [s]
    double systematic_deg = 2.0;   // per-station systematic bearing error, one sigma [deg]
    double min_crossing_deg = 3;   // two great circles crossing at a smaller angle are parallel [deg]
    int min_bearings = 3;          // a station takes part in a fix with at least this many bearings
    double max_spread_deg = 10;    // ... whose standard deviation is at most this [deg]: noise points anywhere
};

// One station's bearings of one signal in one window.
struct StationLine {
    std::string station;
    LatLon place;
    double mean_deg = 0;    // circular mean of the bearings [deg]
    double spread_deg = 0;  // sample standard deviation around the mean [deg]; 0 for one bearing
    int count = 0;          // bearings behind the mean
};

StationLine reduce_bearings(const std::string& station, LatLon place, const std::vector<double>& bearings_deg);

struct Fix {
    int64_t time_ms = 0;          // mean time of the bearings [ms since 1970, UTC]
    double freq_hz = 0;           // mean frequency of the bearings [Hz]
    LatLon pos;
    double err_major_km = 0;      // 95 % error ellipse: semi-major axis [km]
    double err_minor_km = 0;      // semi-minor axis [km]
    double err_azimuth_deg = 0;   // direction of the major axis [deg from north, 0..180)
    std::vector<std::string> stations;
};

struct FixOutcome {
    std::optional<Fix> fix;  // the position, or nothing and
    std::string reason;      // why not
};

// The position where the lines meet (time and frequency are left for the caller).
FixOutcome solve_fix(const std::vector<StationLine>& lines, const FixSettings& settings);

// The bearings of one signal in one window.
struct SignalGroup {
    int64_t window_start_ms = 0;
    double freq_hz = 0;          // mean over the group [Hz]
    int64_t time_ms = 0;         // mean time [ms]
    std::vector<BearingRecord> bearings;
};

// Splits one window's bearings into signals: sorted by frequency, a new signal
// starts where the gap to the previous bearing exceeds tolerance_hz.
std::vector<SignalGroup> group_by_frequency(int64_t window_start_ms, std::vector<BearingRecord> bearings,
                                            double tolerance_hz);

// What the fix tool knows of the stations.
using StationTable = std::map<std::string, StationInfo>;

// The coarsest bin width among the stations of the bearings (0 when none is known).
double coarsest_bin_width(const StationTable& stations, const std::vector<BearingRecord>& bearings);

struct GroupResult {
    SignalGroup group;
    std::vector<StationLine> lines;  // the stations that took part
    FixOutcome outcome;
};

// One group through reduction and solving; outcome.reason also names the
// stations left out (no position known, too few bearings).
GroupResult fix_group(const SignalGroup& group, const StationTable& stations, const FixSettings& settings);

// Bearings collected into windows of settings.window_s aligned to 1970. A
// window is finished when every station that is sending has sent a bearing
// from after its end (the stations' own clocks), or when it has waited
// hold_s of wall time since its first bearing arrived (a station that fell
// silent); bearings for a finished window are late and counted. Each window
// is finished for itself: a bearing dated far ahead finishes its own window
// and no other, so that no station's clock holds back another's fixes.
struct WindowCollector {
    double window_s = 10;
    double hold_s = 60;     // longest wait for a silent station [s of wall time]

    struct Window {
        std::vector<BearingRecord> bearings;
        double first_arrival_s = 0;  // wall time of the first bearing [s]
    };
    std::map<int64_t, Window> open;           // by window start [ms]
    std::map<std::string, int64_t> latest;    // newest bearing time per station [ms]
    std::map<std::string, double> heard;      // wall time each station was last heard [s]
    std::set<int64_t> finished;               // starts of the finished windows, the newest kFinishedKept [ms]
    int64_t forgotten_before = INT64_MIN;     // windows starting earlier count as finished [ms]
    static constexpr size_t kFinishedKept = 100000;
    long late = 0;                            // bearings that came after their window was finished
};

int64_t window_start_ms(int64_t time_ms, double window_s);
// Adds a bearing that arrived at wall time now_s; false when it is late.
bool collect_bearing(WindowCollector& c, const BearingRecord& b, double now_s);
// The windows that are finished at wall time now_s (all of them when flush),
// oldest first, removed from the collector.
std::vector<std::pair<int64_t, std::vector<BearingRecord>>> finished_windows(WindowCollector& c, double now_s,
                                                                             bool flush);
// Wall time at which the first open window will be finished by waiting; nullopt when none is open.
std::optional<double> next_deadline_s(const WindowCollector& c);
