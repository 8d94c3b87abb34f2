// SPDX-License-Identifier: GPL-3.0-or-later
// From the bearings of several stations to positions: the bearings of one
// signal are grouped (same frequency, same time window), each station's
// bearings are reduced to a mean and a spread, and their geodesics on the
// WGS84 ellipsoid are crossed, with a 95 % error ellipse.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "net/messages.h"
#include "base/geodesy.h"

struct FixSettings {
    double window_s = 10;          // length of the grouping windows [s]
    double systematic_deg = 2.0;   // per-station systematic bearing error, one sigma [deg]
    double min_crossing_deg = 3;   // two geodesics crossing at a smaller angle are parallel [deg]
    int min_bearings = 3;          // a station takes part in a fix with at least this many bearings
    double max_spread_deg = 10;    // ... whose standard deviation is at most this [deg]: noise points anywhere
    double max_range_km = 3000;    // a fix farther from every station than this is unconfirmed [km]
    double max_ellipse = 0.5;      // ... and one whose semi-major axis exceeds this share of that distance
    int confirm_stations = 3;      // a fix of fewer stations is unconfirmed: three are a single check,
                                   // which steady lines of local noise pass now and then
};

// One station's bearings of one signal in one window.
struct StationLine {
    std::string station;
    LatLon place;
    double mean_deg = 0;    // circular mean of the bearings [deg]
    double spread_deg = 0;  // sample standard deviation around the mean [deg]; 0 for one bearing
    int count = 0;          // bearings behind the mean
    double sigma_deg = 0;   // error of the mean, one sigma [deg]; 0: from the spread and the settings
    double random_var = -1; // variance of the mean from the bearings' scatter [deg^2]; < 0: from the spread alone
    double mean_var = -1;   // the same without the widening for a scatter of few bearings; < 0: from the spread alone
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
    // What the fix is worth.
    double crossing_min_deg = 0;  // the narrowest and the widest angle at which two
    double crossing_max_deg = 0;  // of the bearings cross at the fix [deg, 0..90]
    double residual = -1;         // chi-square of the bearing residuals per degree of freedom; -1 for two stations
    bool confirmed = false;
    std::string doubt;            // why it is unconfirmed ("" when confirmed)
};

// Two fixes that one transmitter may give in two windows: their distance
// against the sum of their covariances (from the 95 % ellipses) within the
// 99.9 % point of chi-square with two degrees of freedom. Lines that meet
// by chance meet somewhere else each window. widen: the covariances taken so
// many times larger.
bool fixes_agree(const Fix& a, const Fix& b, double widen = 1);

struct FixOutcome {
    std::optional<Fix> fix;  // the position, or nothing and
    std::string reason;      // why not
    // Per line, at the fix: the bearing's residual [deg] and its leverage
    // (the share of the residual that its own pull on the fix hides, 0..1),
    // and how the residual changes as the fix moves 1 km east and north [deg].
    std::vector<double> residual_deg, leverage, slope_east, slope_north;
};

// Chi-square of residuals against other errors than the fix was weighted
// with: the least over the places near the fix (the fix those errors would
// give), so that a line the fix followed little is not blamed for the
// others' errors. var: each line's variance [deg^2].
double reweighted_chi2(const FixOutcome& outcome, const std::vector<double>& residual_deg,
                       const std::vector<double>& var);

// The position where the lines meet (time and frequency are left for the caller),
// with its quality and verdict.
FixOutcome solve_fix(const std::vector<StationLine>& lines, const FixSettings& settings);

struct SignalGroup;

// The entry of the signal a frequency belongs to, in a map by frequency
// [0.1 Hz]; m.end() when there is none.
template <class Map>
auto signal_near(Map& m, double freq_hz, double tolerance_hz) {
    for (auto it = m.begin(); it != m.end(); ++it)
        if (std::fabs(it->first / 10.0 - freq_hz) <= tolerance_hz) return it;
    return m.end();
}

// The 99 % point of chi-square with dof degrees of freedom.
double chi2_limit(int dof);

// Each station's own bearing error, learnt across windows: the scatter of its
// bearings within a window (pooled, for the record), and the error of its
// window means beyond that scatter, which is what the ellipse needs. That
// error shows in two ways: in its residuals in fixes of three or more
// stations (each corrected for the pull of its own bearing on the fix), and,
// where no third station checks it, in how its mean bearing of a steady
// signal moves from one window to the next (transmitters stand still). The
// --bearing-error setting is the prior, worth kPriorWindows windows.
struct StationError {
    double scatter_ss = 0;   // sum over windows of (n - 1) * spread^2 [deg^2]
    double scatter_dof = 0;  // sum of (n - 1)
    double excess_ss = 0;    // sum of the residual variance beyond the scatter [deg^2]
    double excess_n = 0;     // windows behind it
    double drift_ss = 0;     // sum of half the squared change between windows, beyond the scatter [deg^2]
    double drift_n = 0;
    // The residual part of excess_ss/excess_n by signal (frequency [0.1 Hz]):
    // an offset that one signal alone shows is no bias of the station's.
    struct Share {
        double ss = 0, n = 0;
    };
    std::map<long long, Share> excess_by_signal;
    // The last window's mean of each signal: by frequency [0.1 Hz], with the
    // signal's scatter pooled over its recent windows (sum of (n - 1) *
    // spread^2 and of n - 1, at most kPooledDof of them).
    struct Last {
        int64_t window_start_ms = 0;
        double mean_deg = 0, random_var = 0;
        double scatter_ss = 0, scatter_dof = 0;
    };
    std::map<long long, Last> last;
    // What the other instances of a --share of the frequency range have
    // learnt of the station from their signals: already counted in the sums
    // above, kept apart so that this instance tells the others its own alone.
    struct Sums {
        double excess_ss = 0, excess_n = 0, drift_ss = 0, drift_n = 0, scatter_ss = 0, scatter_dof = 0;
    };
    Sums peers;
};
using StationErrors = std::map<std::string, StationError>;
inline constexpr double kPriorWindows = 2;
inline constexpr double kKnownWindows = 3;  // a fix of a station with fewer is unconfirmed
inline constexpr double kMaxStationErrorDeg = 10;  // a learnt error is never taken beyond this
// Bearings travel at one decimal (logs and messages). A station's mean of a
// steady signal whose bearings scatter less than that carries the rounding
// as an offset that no averaging removes, of up to half the step: no learnt
// error is taken below that, so that even the largest rounding passes.
inline constexpr double kBearingResolutionDeg = 0.1;
inline constexpr double kRoundingDeg = kBearingResolutionDeg / 2;

// The scatter of a few bearings is itself uncertain, and weighting each
// station by its own window's spread gives the stations that happen to
// scatter least too much say: the ellipse then covers too little. A
// signal's scatter pooled over its recent windows is the better estimate,
// and the window's own spread still counts (a signal that fades scatters
// more). Pooled degrees of freedom are kept up to this.
inline constexpr double kPooledDof = 40;
// The variance of a station's mean of the line's bearings from their scatter,
// the signal's pooled scatter taken in (e = nullptr for a station not known
// yet) [deg^2], widened for the few bearings behind the scatter (what an
// ellipse needs); unbiased, when given, receives it unwidened (what is taken
// off a squared residual to learn the error beyond the scatter).
double line_random_variance(const StationLine& l, const StationError* e, double freq_hz, double tolerance_hz,
                            double* unbiased = nullptr);
// The one-sigma error of a station's mean of bearings whose scatter gives
// this variance [deg]; e = nullptr for a station not known yet.
double station_sigma_deg(const StationError* e, double random_var, const FixSettings& settings);
// The per-bearing scatter and the error beyond it the station has shown so far [deg].
double station_scatter_deg(const StationError& e);
double station_systematic_deg(const StationError& e, const FixSettings& settings);
// Learns from one group: every station's scatter, and with a fix of three or
// more stations their residuals.
// previous is the signal's fix of the window before, if any: a station's
// bearing moves between windows only by its error where the two fixes agree.
void learn_station_errors(StationErrors& errors, const SignalGroup& group, double tolerance_hz,
                          const std::vector<StationLine>& lines, const FixOutcome& outcome, const Fix* previous,
                          const FixSettings& settings);

// A station's share of its residual variance on one signal.
StationError::Share& signal_share(StationError& e, double freq_hz, double tolerance_hz);
// Chi-square of a fix's residuals against the errors the stations have shown
// without this signal: the movement of their bearings between windows and the
// residuals of their other signals; an offset only this signal shows counts
// for nothing. For three stations (a single check) the prior does not count.
double unexplained_chi2(const std::vector<StationLine>& lines, const FixOutcome& outcome, const StationErrors& errors,
                        double freq_hz, double tolerance_hz, const FixSettings& settings);

// One signal's run at the same three stations: windows one after another
// whose fixes agree. A transmitter's residuals average out over its run;
// lines that meet by chance keep their offsets, however well they meet in
// any one window, and lines from anywhere do not meet in the same place
// window after window.
struct SignalRun {
    std::vector<std::string> stations;
    int64_t window_start_ms = 0;       // the run's newest window [ms]
    Fix fix;                           // and its fix
    int windows = 0;
    std::vector<double> residual_sum;  // per station [deg]
    std::vector<double> random_sum;    // per station: each window's variance of the mean [deg^2]
};
using SignalRuns = std::map<long long, SignalRun>;  // by frequency [0.1 Hz]
// A fix of three stations is confirmed only once its run is this long.
inline constexpr int kThreeStationRun = 3;

// Adds a fix of three stations to its signal's run (a new run where it does
// not follow on) and gives the chi-square of the run's mean residuals
// against what the stations have shown without this signal: offsets their
// other signals show stay, the scatter and the movement between windows
// shrink with the run's length. windows: the run's length.
double run_chi2(SignalRuns& runs, const SignalGroup& group, double tolerance_hz, const std::vector<StationLine>& lines,
                const FixOutcome& outcome, const StationErrors& errors, const FixSettings& settings, int& windows);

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
// With errors, each station's learnt error stands for its sigma.
// With runs too, a fix of three stations is judged by its signal's run as well.
GroupResult fix_group(const SignalGroup& group, const StationTable& stations, const FixSettings& settings,
                      const StationErrors* errors = nullptr, SignalRuns* runs = nullptr);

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
