// SPDX-License-Identifier: GPL-3.0-or-later
// The display adapter the station draws into: W x H x 3 bytes of video memory
// (blue, green, red), a window moved by granule number, and a 256-byte mode
// information block per mode. The real adapter reports a 64 KB window of 64 KB
// granularity, window A attributes 7, no window B, 3 W bytes per line, 24 bits
// per pixel; tests set other reports before the mode is set.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

// What the adapter states in its mode information block.
struct AdapterReport {
    uint16_t win_granularity_kb = 64;  // [KB] WinGranularity
    uint16_t win_size_kb = 64;         // [KB] WinSize
    uint8_t win_a_attributes = 7;      // bit 0 present, bit 1 readable, bit 2 writable
    uint8_t win_b_attributes = 0;      // 0 = no window B
    uint16_t win_a_segment = 0xA000;
    uint16_t win_b_segment = 0;
    uint8_t bits_per_pixel = 24;       // BitsPerPixel
    int bytes_per_line = 0;            // BytesPerScanLine; 0 = bits_per_pixel / 8 x width
    std::vector<uint16_t> modes = {0x112, 0x115, 0x118};  // modes the adapter offers
};

// Zeroed memory from calloc, left as the system hands it over: a page of the
// video memory becomes resident only when something is drawn on it, so a
// station without a screen does not hold megabytes of black pixels.
template <class T>
struct UntouchedZeros {
    using value_type = T;
    UntouchedZeros() = default;
    template <class U>
    UntouchedZeros(const UntouchedZeros<U>&) {}
    T* allocate(size_t n) {
        void* p = std::calloc(n, sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { std::free(p); }
    // Value-initialised elements are the zeros calloc gave: nothing to write.
    template <class U>
    void construct(U*) {}
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    bool operator==(const UntouchedZeros&) const { return true; }
};
using VideoMemory = std::vector<uint8_t, UntouchedZeros<uint8_t>>;

struct VirtualAdapter {
    AdapterReport report;               // set by tests before the mode is set
    VideoMemory video_memory;           // [pitch x height, rounded up to whole windows]
    uint16_t mode = 0;                  // mode set by adapter_set_mode; 0 = none
    int width = 0, height = 0, pitch = 0;  // [pixels, rows, bytes per row] of the mode
    int32_t window_a_granule = 0;       // window positions [granules]
    int32_t window_b_granule = 0;
    int64_t window_a_base = 0;          // [bytes] video memory offset shown in window A
    // Window positioning calls, counted, and the count at the last move of each
    // window: tests see from them which window moved and in what order.
    int32_t window_moves = 0;
    int32_t last_move_a = 0;
    int32_t last_move_b = 0;
};

// VBE 4F01h: fills info and returns AX (0x004F on success, 0x014F for a mode the
// adapter does not offer).
uint16_t adapter_mode_info(const VirtualAdapter& adapter, uint16_t mode, std::array<uint8_t, 256>& info);
// VBE 4F02h: sets the mode; allocates the cleared video memory.
void adapter_set_mode(VirtualAdapter& adapter, uint16_t mode);
// VBE 4F05h: window 0 (A) or 1 (B) to the given granule.
void adapter_set_window(VirtualAdapter& adapter, int window, int32_t granule);

// Pointer to count bytes at offset within window A (the CPU window), or nullptr
// when they lie outside the video memory: like memory beyond the card's, such
// bytes are not there.
inline uint8_t* adapter_window(VirtualAdapter& adapter, int32_t offset, int32_t count = 1) {
    int64_t at = adapter.window_a_base + offset;
    if (at < 0 || at + count > static_cast<int64_t>(adapter.video_memory.size())) return nullptr;
    return adapter.video_memory.data() + at;
}
