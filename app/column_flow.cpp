#include "app/column_flow.h"

#include "app/station.h"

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
    hand_over_column(st, column);
}

void hand_over_column(Station& st, const Column& column) { paint_column(st, column); }

void init_analyzer(Station& st) { init_analyzer(st.an, st.geometry); }
void set_null_vector(Station& st) { set_null_vector(st.an, st.options, st.geometry); }
void init_front_end(Station& st) { init_front_end(st.fe, st.options, st.geometry); }
void run_front_end(Station& st) { run_front_end(st.fe, st.options, st.geometry, st.ring, st.sched); }
void build_corrections(Station& st) { build_corrections(st.corr, st.options, st.geometry, st.fe, st.platform); }
std::string rxcal_file_path(const Station& st) { return rxcal_file_path(st.options); }
