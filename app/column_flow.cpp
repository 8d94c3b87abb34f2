#include "app/column_flow.h"

#include "app/grab_flow.h"
#include "app/station.h"
#include "app/web_flow.h"
#include "net/bearing_publisher.h"

namespace {

AnalysisInput analysis_input(const Station& st) {
    return AnalysisInput{st.options, st.geometry, st.corr, st.ring, st.sched};
}

}  // namespace

void analyse_block(Station& st) {
    // Every block passes here in every mode: the watchdog's pings come from the
    // loop that analyses, and stop when it stalls.
    st.platform.service_alive();
    if (st.run.freeze) return;
    if (!analyse_block(st.an, st.fft, st.fe, analysis_input(st))) return;
    Column column = column_of(st.an);
    // One clock reading serves the column's time and the waterfall's time mark.
    column.clock_time = st.platform.clock_seconds();
    column.clock_day = st.platform.clock_date();
    column.time_utc_ms = clock_utc_ms(column.clock_time, column.clock_day, st.geometry.clock_ahead_of_utc_s);
    watch_clock(st, wall_ms(column.clock_day, column.clock_time));
    if (std::string removed = retention_pass(st.retention, st.platform.steady_seconds(), column.time_utc_ms / 1000.0);
        !removed.empty())
        st.platform.notice("moravine: " + removed);
    hand_over_column(st, column);
}

void watch_clock(Station& st, int64_t wall) {
    const double steady = st.platform.steady_seconds();
    if (std::string step = clock_step_text(st.clock, wall, steady); !step.empty()) {
        st.platform.warning("moravine: " + step);
        if (!st.args.headless) header_message(st, step);
    }
    tell_clock_sync(st, steady);
}

void tell_clock_sync(Station& st, double steady) {
    bool warning = false;
    if (std::string sync = clock_sync_change(st.clock, st.platform.clock_sync(), steady, warning); !sync.empty()) {
        if (warning) {
            st.platform.warning("moravine: " + sync);
        } else {
            st.platform.notice("moravine: " + sync);
        }
    }
}

void hand_over_column(Station& st, const Column& column) {
    // Nobody sees a headless station's screen: it is painted only for the images
    // and the web page that show it elsewhere.
    if (!st.args.headless || !st.args.grab_pattern.empty() || st.web_feed) paint_column(st, column);

    bool wanted = false;
    for (const auto& out : st.outputs) wanted = wanted || out->wants_bearings();
    st.bearings.clear();
    if (wanted) {
        find_signals(st.finder, column, st.options, st.geometry, st.bearings);
        for (BearingRecord& b : st.bearings) b.station = st.args.station;
    }
    for (const auto& out : st.outputs) {
        const OutputNotice notice = out->take_column(column, st.bearings);
        if (notice.line.empty()) continue;
        const std::string line = "moravine: " + notice.line;
        if (notice.weight == OutputNotice::Weight::warning) st.platform.warning(line);
        else if (notice.weight == OutputNotice::Weight::notice) st.platform.notice(line);
        else st.platform.diagnostic(line);
        if (notice.on_screen && !st.args.headless) header_message(st, notice.line);
    }
}

StationInfo station_info(const Station& st) {
    StationInfo info;
    info.station = st.args.station;
    info.lat = st.args.lat;
    info.lon = st.args.lon;
    info.bin_width_hz = st.geometry.bin_width;
    info.freq_low_hz = bin_frequency(st.options, st.geometry, st.geometry.bin_low);
    info.freq_high_hz = bin_frequency(st.options, st.geometry, st.geometry.bin_high);
    return info;
}

void open_outputs(Station& st) {
    st.outputs.clear();
    st.publisher = nullptr;
    if (st.log.on) st.outputs.push_back(std::make_unique<BearingLogOutput>(st.log));
    if (st.link) {
        auto publisher = std::make_unique<BearingPublisher>(*st.link, station_info(st));
        st.publisher = publisher.get();
        st.outputs.push_back(std::move(publisher));
    }
    // After the publisher, which then carries the newest image too.
    if (!st.args.grab_pattern.empty()) st.outputs.push_back(make_grab_output(st));
    if (st.web_feed) st.outputs.push_back(make_web_output(st));
}

bool open_log(Station& st, std::string& error) {
    // The network takes the same signals as the log, with or without --log.
    st.finder.min_snr_db = st.args.log_snr_db;
    // Every bearing carries the station's name, in the log and on the network.
    st.args.station = station_name(st.args);
    if (st.args.log_path.empty()) return true;
    std::string why;
    if (open_bearing_log(st.log, st.args.log_path, why)) return true;
    error = "moravine: cannot open the bearing log " + st.args.log_path + ": " + why;
    return false;
}

void init_analyzer(Station& st) { init_analyzer(st.an, st.geometry); }
void set_null_vector(Station& st) { set_null_vector(st.an, st.options, st.geometry); }
void init_front_end(Station& st) { init_front_end(st.fe, st.options, st.geometry); }
void run_front_end(Station& st) { run_front_end(st.fe, st.options, st.geometry, st.ring, st.sched); }
void build_corrections(Station& st) { build_corrections(st.corr, st.options, st.geometry, st.fe, st.platform); }
std::string rxcal_file_path(const Station& st) { return rxcal_file_path(st.options); }
