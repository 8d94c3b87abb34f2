// The display adapter the station draws into: W x H x 3 bytes of video memory
// (blue, green, red), a window moved by granule number, and a 256-byte mode
// information block per mode. The real adapter reports a 64 KB window of 64 KB
// granularity, window A attributes 7, no window B, 3 W bytes per line, 24 bits
// per pixel; tests set other reports.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

struct AdapterReport {
    uint16_t win_granularity_kb = 64;
    uint16_t win_size_kb = 64;
    uint8_t win_a_attributes = 7;
    uint8_t win_b_attributes = 0;
    uint16_t win_a_segment = 0xA000;
    int bytes_per_pixel_reported = 24;  // BitsPerPixel
    int bytes_per_line = 0;             // 0 = depth x width
    std::vector<uint16_t> modes = {0x112, 0x115, 0x118};  // modes the adapter offers
};

struct VirtualAdapter {
    AdapterReport report;
    std::vector<uint8_t> video_memory;  // [bytes_per_line x height]
    int width = 0, height = 0, pitch = 0;
    int32_t window_a_granule = 0;  // window positions in granules
    int32_t window_b_granule = 0;
    int window_moves = 0;          // count of window positioning calls (for tests)
};

// VBE 4F01h: fills info and returns AX (0x004F on success).
uint16_t adapter_mode_info(const VirtualAdapter& adapter, uint16_t mode, std::array<uint8_t, 256>& info);
// VBE 4F02h: sets the mode; allocates the cleared video memory.
void adapter_set_mode(VirtualAdapter& adapter, uint16_t mode);
// VBE 4F05h: window 0 (A) or 1 (B) to the given granule.
void adapter_set_window(VirtualAdapter& adapter, int window, int32_t granule);
// Pointer to the byte at offset within window A (the CPU window).
uint8_t* adapter_window(VirtualAdapter& adapter, int32_t offset);
