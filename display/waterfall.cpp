#include "display/waterfall.h"

#include "app/station.h"
// (filled in by the display work)
void init_waterfall(Station& st) {
    size_t n = static_cast<size_t>(st.geometry.history_columns);
    st.wf.scale_lo.assign(n, 0.0f); st.wf.scale_hi.assign(n, 0.0f); st.wf.column_time.assign(n, 0.0f);
}
void paint_bin(Station&, int16_t, float, float, float) {}
void finish_column(Station&) {}
void fill_replay_history(Station&) {}
