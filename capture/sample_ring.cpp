#include "capture/sample_ring.h"

#include "app/station.h"
// (filled in by the capture work)
void init_ring(Station& st) {
    st.ring.file_source = st.options.source != 0;
    st.ring.ring_len = st.geometry.ring_len;
    st.ring.ring_mask = st.geometry.ring_mask;
    if (st.ring.file_source) st.ring.samples.assign(st.ring.ring_len, 0);
    else st.ring.bytes.assign(st.ring.ring_len, 128);
}
void start_blocks(Station&) {}
bool store_frame(Station&, int16_t, int16_t) { return false; }
void advance_block(Station&) {}
void wait_block(Station& st) { st.platform.idle_wait(); }
void account_file_open(Station&) {}
