#include "gfx/frame_buffer.h"

#include "app/station.h"
// (filled in by the graphics work)
void put_pixel(Station& st, int x, int y, Rgb c) {
    uint8_t* p = st.adapter.video_memory.data() + y * st.adapter.pitch + 3 * x;
    p[0] = static_cast<uint8_t>(c.blue); p[1] = static_cast<uint8_t>(c.green); p[2] = static_cast<uint8_t>(c.red);
}
Rgb get_pixel(Station& st, int x, int y) {
    const uint8_t* p = st.adapter.video_memory.data() + y * st.adapter.pitch + 3 * x;
    return Rgb{p[2], p[1], p[0]};
}
Rgb swap_pixel(Station& st, int x, int y, Rgb c) { Rgb o = get_pixel(st, x, y); put_pixel(st, x, y, c); return o; }
