#include "app/column_flow.h"

#include "app/grab_flow.h"
#include "app/station.h"
#include "app/web_flow.h"
#include "net/messages.h"
#include <cmath>

namespace {

AnalysisInput analysis_input(const Station& st) {
    return AnalysisInput{st.options, st.geometry, st.corr, st.ring, st.sched, st.ahead.get()};
}

}  // namespace

void analyse_block(Station& st) {
    if (st.run.freeze) return;
    if (!analyse_block(st.an, st.fft, st.fe, analysis_input(st))) return;
    Column column = column_of(st.an);
    // One clock reading serves the column's time and the waterfall's time mark.
    column.clock_time = st.platform.clock_seconds();
    column.clock_day = st.platform.clock_date();
    hand_over_column(st, column);
}

void hand_over_column(Station& st, const Column& column) {
    // Nobody sees a headless station's screen: it is painted only for the images
    // and the web page that show it elsewhere.
    if (!st.args.headless || !st.grab_column_ms.empty() || st.web_feed) paint_column(st, column);
    grab_column(st, column);

    // The consumers of bearings take the signals found in the column.
    if (!st.log.on && !st.link && !st.web_feed) return;
    find_signals(st.finder, column, st.options, st.geometry, st.bearings);
    web_column(st, column);
    std::string why;
    if (st.log.on && !log_bearings(st.log, st.bearings, why)) {
        const std::string line = "bearing log " + st.log.path + ": " + why + "; logging stopped";
        st.platform.diagnostic("moravine: " + line);
        if (!st.args.headless) header_message(st, line);
    }
    if (st.link) publish_bearings(st);
}

void publish_bearings(Station& st) {
    NetworkState& n = st.network;
    if (!n.announced) {
        StationInfo info;
        info.station = station_name(st.args);
        info.lat = st.args.lat;
        info.lon = st.args.lon;
        info.bin_width_hz = st.geometry.bin_width;
        info.freq_low_hz = bin_frequency(st.options, st.geometry, st.geometry.bin_low);
        info.freq_high_hz = bin_frequency(st.options, st.geometry, st.geometry.bin_high);
        st.link->announce(info);
        n.station = info.station;
        n.announced = true;
    }
    for (const BearingRecord& rec : st.bearings) st.link->publish(bearing_report(rec, n.station));
    // What did not fit in the outbox is told, at most every ten seconds.
    const float now = st.platform.clock_seconds();
    if (n.last_drop_report >= 0 && std::fabs(now - n.last_drop_report) < 10) return;
    if (const long dropped = st.link->new_drops(); dropped > 0) {
        n.dropped += dropped;
        st.platform.diagnostic("moravine: the broker outbox is full: " + std::to_string(dropped) +
                               " bearings not sent (" + std::to_string(n.dropped) + " in all)");
        n.last_drop_report = now;
    }
}

bool open_log(Station& st, std::string& error) {
    // The network takes the same signals as the log, with or without --log.
    st.finder.min_snr_db = st.args.log_snr_db;
    if (st.args.log_path.empty()) return true;
    st.args.station = station_name(st.args);
    std::string why;
    if (open_bearing_log(st.log, st.args.log_path, st.args.station, why)) return true;
    error = "moravine: cannot open the bearing log " + st.args.log_path + ": " + why;
    return false;
}

void init_analyzer(Station& st) { init_analyzer(st.an, st.geometry); }
void set_null_vector(Station& st) { set_null_vector(st.an, st.options, st.geometry); }
void init_front_end(Station& st) { init_front_end(st.fe, st.options, st.geometry); }
void run_front_end(Station& st) { run_front_end(st.fe, st.options, st.geometry, st.ring, st.sched); }
void build_corrections(Station& st) { build_corrections(st.corr, st.options, st.geometry, st.fe, st.platform); }
std::string rxcal_file_path(const Station& st) { return rxcal_file_path(st.options); }
