#include "platform/virtual_adapter.h"
#include <cstddef>
// (filled in by the graphics work)
uint16_t adapter_mode_info(const VirtualAdapter&, uint16_t, std::array<uint8_t, 256>& info) { info.fill(0); return 0x004F; }
void adapter_set_mode(VirtualAdapter& a, uint16_t mode) {
    a.width = mode == 0x112 ? 640 : mode == 0x115 ? 800 : 1024;
    a.height = mode == 0x112 ? 480 : mode == 0x115 ? 600 : 768;
    a.pitch = 3 * a.width;
    a.video_memory.assign(static_cast<size_t>(a.pitch) * a.height, 0);
}
void adapter_set_window(VirtualAdapter& a, int w, int32_t g) { (w ? a.window_b_granule : a.window_a_granule) = g; ++a.window_moves; }
uint8_t* adapter_window(VirtualAdapter& a, int32_t off) { return a.video_memory.data() + off; }
