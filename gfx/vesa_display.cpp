#include "gfx/vesa_display.h"

#include "app/station.h"
// (filled in by the graphics work)
void set_mode(Station& st) {
    uint16_t mode = st.options.screen_width == 640 ? 0x112 : st.options.screen_width == 800 ? 0x115 : 0x118;
    adapter_set_mode(st.adapter, mode);
    st.vesa.widtb = st.adapter.pitch;
    st.platform.open_screen(st.adapter.video_memory.data(), st.adapter.width, st.adapter.height, st.adapter.pitch);
}
void set_window_position(Station&, int16_t) {}
