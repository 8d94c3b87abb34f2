// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>

#include "gfx_screen.h"

namespace {

// Opens the screen on adapters with different reports and checks the video mode, the window data
// derived from the report and the window moves that follow. GfxScreen applies a test's change to
// the report before it calls open_screen, so a small function is enough to describe an adapter. On
// success st.vesa holds the derived values, with sizes in bytes where the report has KB. On
// failure the caught ProgramEnd gives the status and the console holds one line with the reason.
struct ModeCase {
    int32_t width;
    uint16_t mode;
    int16_t height;
};

// GoogleTest calls this to show a parameter in its messages; without it the struct would appear as
// raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.width << " -> " << std::hex << c.mode; }

class VesaModeTable : public ::testing::TestWithParam<ModeCase> {};

TEST_P(VesaModeTable, SetsTheModeOfTheWidthAndOpensTheScreen) {
    const ModeCase c = GetParam();
    GfxScreen s(c.width);
    ASSERT_TRUE(s.opened());
    EXPECT_EQ(s.st.vesa.mode, c.mode);
    EXPECT_EQ(s.st.adapter.mode, c.mode);
    EXPECT_EQ(s.st.geometry.screen_height, c.height);
    // The real adapter: one 64 KB window of 64 KB steps, packed 24-bit pixels.
    EXPECT_EQ(s.st.vesa.vwinsize, 65536);
    // A granule as large as the window makes one granule per window, and the mask is the window
    // size minus one, which cuts a byte address down to its offset in the bank.
    EXPECT_EQ(s.st.vesa.vgranularity, 65536);
    EXPECT_EQ(s.st.vesa.granules_per_window, 1);
    EXPECT_EQ(s.st.vesa.window_mask, 65535);
    EXPECT_EQ(s.st.vesa.vwinseg, 0xA000);
    EXPECT_EQ(s.st.vesa.widtb, 3 * c.width);
    EXPECT_EQ(s.st.vesa.depthb, 3);
    EXPECT_EQ(s.st.vesa.vbothwin, 0);
    // The screen shows the cleared video memory of the mode.
    EXPECT_EQ(s.fake.video, s.st.adapter.video_memory.data());
    EXPECT_EQ(s.fake.width, c.width);
    EXPECT_EQ(s.fake.height, c.height);
    EXPECT_EQ(s.fake.pitch, 3 * c.width);
    const auto& vm = s.st.adapter.video_memory;
    EXPECT_GE(vm.size(), static_cast<size_t>(3 * c.width * c.height));
    EXPECT_TRUE(std::all_of(vm.begin(), vm.end(), [](uint8_t b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Widths, VesaModeTable,
                         ::testing::Values(ModeCase{640, 0x112, 480}, ModeCase{800, 0x115, 600},
                                           ModeCase{1024, 0x118, 768}),
                         [](const auto& info) { return "W" + std::to_string(info.param.width); });

TEST(VesaMode, ModeInformationBlockCarriesTheReport) {
    VirtualAdapter adapter;
    adapter.report.win_granularity_kb = 4;
    adapter.report.win_a_attributes = 3;
    adapter.report.win_b_attributes = 5;
    std::array<uint8_t, 256> info{};
    ASSERT_EQ(adapter_mode_info(adapter, 0x115, info), 0x004F);
    // Words are stored low byte first: 2400 is 0x60 and 0x09, and 96 + 9 x 256 = 2400.
    auto word = [&](int at) { return info[at] | (info[at + 1] << 8); };
    EXPECT_EQ(info[2], 3);
    EXPECT_EQ(info[3], 5);
    EXPECT_EQ(word(4), 4);
    EXPECT_EQ(word(6), 64);
    EXPECT_EQ(word(8), 0xA000);
    EXPECT_EQ(word(16), 2400);
    EXPECT_EQ(word(18), 800);
    EXPECT_EQ(word(20), 600);
    EXPECT_EQ(info[25], 24);
    // The high byte of the result is the VBE status: 0 in the 0x004F above means success, 1 means
    // the call failed.
    EXPECT_EQ(adapter_mode_info(adapter, 0, info) >> 8, 1);  // no mode 0
}

// In the attributes bit 0 says that the window exists, bit 1 that it can be read and bit 2 that it
// can be written, so 3 is read-only, 5 write-only and 7 both.
struct WindowCase {
    uint8_t a_attributes, b_attributes;
    int16_t vbothwin;
};

TEST(VesaMode, WindowBMovesOnlyWhenWindowAIsNotEnough) {
    const WindowCase cases[] = {
        {3, 5, 1},  // A read-only, B write-only
        {7, 7, 0},  // A does it all although B is there
        {7, 0, 0},
        {3, 0, 0},  // no window B to move
    };
    for (const WindowCase& c : cases) {
        GfxScreen s(1024, [&](AdapterReport& r) {
            r.win_a_attributes = c.a_attributes;
            r.win_b_attributes = c.b_attributes;
        });
        ASSERT_TRUE(s.opened());
        EXPECT_EQ(s.st.vesa.vbothwin, c.vbothwin) << int(c.a_attributes) << " " << int(c.b_attributes);
    }
}

TEST(VesaMode, EveryBankChangeMovesWindowBThenWindowA) {
    GfxScreen s(1024, [](AdapterReport& r) {
        r.win_a_attributes = 3;
        r.win_b_attributes = 5;
    });
    ASSERT_TRUE(s.opened());
    const VirtualAdapter& a = s.st.adapter;
    // Rows 0, 22 and 43 lie in banks 0, 1 and 2 at 3072 bytes a line.
    for (int y : {0, 22, 43, 0}) {
        // The move counter also numbers the moves: window B must take before + 1 and window A
        // before + 2.
        const int before = a.window_moves;
        put_pixel(s.st.screen, 0, y, Rgb{1, 2, 3});
        EXPECT_EQ(a.window_moves, before + 2) << y;
        EXPECT_EQ(a.last_move_b, before + 1);
        EXPECT_EQ(a.last_move_a, before + 2);
        EXPECT_EQ(a.window_a_granule, s.st.frame_buffer.current_bank);
        EXPECT_EQ(a.window_b_granule, s.st.frame_buffer.current_bank);
    }
}

TEST(VesaMode, FineGranularityMovesTheWindowInGranules) {
    GfxScreen s(1024, [](AdapterReport& r) { r.win_granularity_kb = 4; });
    ASSERT_TRUE(s.opened());
    EXPECT_EQ(s.st.vesa.vgranularity, 4096);
    EXPECT_EQ(s.st.vesa.granules_per_window, 16);
    // Position 3 is granule 3 x 16 = 48, and 48 x 4096 is byte 196608, the start of bank 3.
    set_window_position(s.st.vesa, s.st.adapter, 3);
    EXPECT_EQ(s.st.adapter.window_a_granule, 48);
    // A pixel of bank 3 lands at 3 x 64 KB in video memory.
    s.st.frame_buffer.current_bank = -1;
    const int y = 3 * 65536 / 3072 + 1;  // row 65: bytes 199680.. lie in bank 3
    // With current_bank at -1 this write has to position the window itself instead of relying on
    // the direct call above.
    put_pixel(s.st.screen, 0, y, Rgb{10, 20, 30});
    EXPECT_EQ(s.st.frame_buffer.current_bank, 3);
    EXPECT_EQ(s.st.adapter.window_a_granule, 48);
    const uint8_t* at = s.st.adapter.video_memory.data() + y * 3072;
    EXPECT_EQ(at[0], 30);
    EXPECT_EQ(at[1], 20);
    EXPECT_EQ(at[2], 10);
}

TEST(VesaMode, ThirtyTwoBitsPerPixelGiveFourBytes) {
    GfxScreen s(1024, [](AdapterReport& r) { r.bits_per_pixel = 32; });
    ASSERT_TRUE(s.opened());
    EXPECT_EQ(s.st.vesa.depthb, 4);
    EXPECT_EQ(s.st.vesa.widtb, 4096);
}

struct FailureCase {
    const char* what;
    int32_t width;
    // An empty function leaves the report as it is, since GfxScreen tests it before the call.
    std::function<void(AdapterReport&)> report;
    const char* line;
};

TEST(VesaMode, AnAdapterThatCannotGiveTheModeEndsTheProgramWithItsLine) {
    // 48 KB is not a power of two, so size minus one would not work as an offset mask. Both bad
    // window sizes get a line of their own, while a granularity of 0 is reported like a missing
    // mode.
    const FailureCase cases[] = {
        {"mode not offered", 1024, [](AdapterReport& r) { r.modes = {0x112, 0x115}; },
         "VESA mode 118 1024 x 768 not available"},
        {"800 not offered", 800, [](AdapterReport& r) { r.modes = {}; }, "VESA mode 115 800 x 600 not available"},
        {"unsupported width", 1280, {}, "VESA mode 0 1280 x 768 not available"},
        {"granularity 0", 1024, [](AdapterReport& r) { r.win_granularity_kb = 0; },
         "VESA mode 118 1024 x 768 not available"},
        {"48 KB window", 1024, [](AdapterReport& r) { r.win_size_kb = 48; r.win_granularity_kb = 16; },
         "sorry, cannot cope with VESA window size 48 kB"},
        {"no window", 1024, [](AdapterReport& r) { r.win_size_kb = 0; },
         "sorry, cannot cope with VESA window size 0 kB"},
    };
    for (const FailureCase& c : cases) {
        GfxScreen s(c.width, c.report);
        // status keeps -1 unless ProgramEnd was caught, and 0 would report success.
        EXPECT_NE(s.status, -1) << c.what;
        EXPECT_NE(s.status, 0) << c.what;
        ASSERT_EQ(s.fake.console.size(), 1u) << c.what;
        EXPECT_EQ(s.fake.console[0], c.line) << c.what;
        EXPECT_EQ(s.fake.video, nullptr) << c.what << ": no screen opened";
        EXPECT_FALSE(s.fake.in_text_mode) << c.what << ": stays on the start-up screen";
    }
}

}  // namespace
