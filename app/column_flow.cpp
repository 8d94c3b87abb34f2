#include "app/column_flow.h"

#include "app/station.h"
#include "platform/host.h"

namespace {

AnalysisInput analysis_input(const Station& st) {
    return AnalysisInput{st.options, st.geometry, st.corr, st.ring, st.sched};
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
    // Nobody sees a headless station's screen: no painting.
    if (!st.args.headless) paint_column(st, column);

    // The consumers of bearings take the signals found in the column.
    if (!st.log.on) return;
    find_signals(st.finder, column, st.options, st.geometry, st.bearings);
    std::string why;
    if (!log_bearings(st.log, st.bearings, why)) {
        const std::string line = "bearing log " + st.log.path + ": " + why + "; logging stopped";
        st.platform.diagnostic("moravine: " + line);
        if (!st.args.headless) header_message(st, line);
    }
}

bool open_log(Station& st, std::string& error) {
    if (st.args.log_path.empty()) return true;
    if (st.args.station.empty()) st.args.station = host_name();
    if (st.args.station.empty()) st.args.station = "moravine";
    st.finder.min_snr_db = st.args.log_snr_db;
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
