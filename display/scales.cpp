#include "display/scales.h"

#include "app/station.h"
// (filled in by the display work)
void init_scales(Station& st) { st.scales.tick_count.assign(static_cast<size_t>(st.geometry.bins_shown), 0); }
void build_ticks(Station&, float) {}
void build_grid(Station&) {}
void draw_compass(Station&) {}
void draw_header(Station&) {}
