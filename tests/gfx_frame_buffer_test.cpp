// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <vector>

#include "gfx_screen.h"

namespace {

// Drives put_pixel, get_pixel and swap_pixel on a screen opened by GfxScreen and checks where the
// bytes land in the adapter's video memory. Pixels are reached through a 64 KB window: the byte
// address of a pixel gives a bank and an offset in it, and the window moves when the bank differs
// from current_bank. That field and the adapter's window_moves counter are the state the tests
// watch. Components are stored blue first, then green and red.
TEST(FrameBuffer, FirstAccessPositionsTheWindowEvenForBankZero) {
    GfxScreen s;
    ASSERT_TRUE(s.opened());
    EXPECT_EQ(s.st.adapter.window_moves, 0);
    // current_bank is -1 after opening, so even bank 0 counts as a change and the window is
    // positioned once.
    put_pixel(s.st.screen, 0, 0, Rgb{1, 2, 3});
    EXPECT_EQ(s.st.adapter.window_moves, 1);
    EXPECT_EQ(s.st.frame_buffer.current_bank, 0);
    // The same bank again: no window move.
    put_pixel(s.st.screen, 100, 20, Rgb{1, 2, 3});
    get_pixel(s.st.screen, 5, 5);
    EXPECT_EQ(s.st.adapter.window_moves, 1);
}

TEST(FrameBuffer, PixelAcrossTheBankBoundaryIsWrittenByteByByte) {
    GfxScreen s;
    ASSERT_TRUE(s.opened());
    const Rgb colour{200, 100, 50};
    // The byte address is 21 x 3072 + 341 x 3 = 65535, so one byte lies in bank 0 and two in bank
    // 1.
    put_pixel(s.st.screen, 341, 21, colour);
    EXPECT_EQ(s.st.frame_buffer.byte_address, 65535);
    EXPECT_EQ(s.st.frame_buffer.window_offset, 65535);
    EXPECT_EQ(s.st.frame_buffer.current_bank, 0);  // back on the pixel's first byte
    const auto& vm = s.st.adapter.video_memory;
    EXPECT_EQ(vm[65535], 50);   // blue: last byte of bank 0
    EXPECT_EQ(vm[65536], 100);  // green and red: first bytes of bank 1
    EXPECT_EQ(vm[65537], 200);
    // Window moves: bank 0, bank 1 for green, bank 0 again at the end.
    EXPECT_EQ(s.st.adapter.window_moves, 3);
    EXPECT_EQ(get_pixel(s.st.screen, 341, 21), colour);
    EXPECT_EQ(s.st.frame_buffer.current_bank, 0);
    // Its neighbours lie wholly in one bank each.
    put_pixel(s.st.screen, 340, 21, Rgb{1, 1, 1});
    // Pixel 340 ends at byte 65534 and pixel 342 starts at byte 65538, so neither may touch the
    // three bytes between.
    put_pixel(s.st.screen, 342, 21, Rgb{2, 2, 2});
    EXPECT_EQ(get_pixel(s.st.screen, 341, 21), colour);
    EXPECT_EQ(get_pixel(s.st.screen, 340, 21), (Rgb{1, 1, 1}));
    EXPECT_EQ(get_pixel(s.st.screen, 342, 21), (Rgb{2, 2, 2}));
}

TEST(FrameBuffer, OnlyTheLowByteOfEachComponentIsStored) {
    GfxScreen s;
    ASSERT_TRUE(s.opened());
    // 256 + 5 keeps 5 and -1 becomes 255; nothing is clamped.
    put_pixel(s.st.screen, 7, 9, Rgb{256 + 5, -1, 128});
    EXPECT_EQ(get_pixel(s.st.screen, 7, 9), (Rgb{5, 255, 128}));
}

TEST(FrameBuffer, FourBytePixelsLeaveTheFourthByteAlone) {
    GfxScreen s(1024, [](AdapterReport& r) { r.bits_per_pixel = 32; });
    ASSERT_TRUE(s.opened());
    auto& vm = s.st.adapter.video_memory;
    // No written component equals 0xEE, so each changed byte shows up in the comparison with the
    // copy.
    std::fill(vm.begin(), vm.end(), 0xEE);
    const VideoMemory before = vm;
    // Includes the last pixel of bank 0 (byte 65532) and the first of bank 1.
    const int pixels[][2] = {{0, 0}, {1023, 15}, {0, 16}, {511, 400}, {1023, 767}};
    for (const auto& p : pixels) put_pixel(s.st.screen, p[0], p[1], Rgb{1, 2, 3});
    size_t changed = 0;
    for (size_t i = 0; i < vm.size(); ++i) changed += vm[i] != before[i];
    EXPECT_EQ(changed, 3 * std::size(pixels));
    for (const auto& p : pixels) {
        // A line is 1024 x 4 = 4096 bytes: (1023, 767) gives 3145724, the last four bytes of the
        // visible screen.
        const size_t at = static_cast<size_t>(p[1]) * 4096 + p[0] * 4;
        EXPECT_EQ(vm[at], 3);
        EXPECT_EQ(vm[at + 1], 2);
        EXPECT_EQ(vm[at + 2], 1);
        EXPECT_EQ(vm[at + 3], 0xEE);
        EXPECT_EQ(get_pixel(s.st.screen, p[0], p[1]), (Rgb{1, 2, 3}));
    }
}

struct LayoutCase {
    int16_t layout;
    int x, y;
    int32_t q;  // pixel position in memory
};

TEST(FrameBuffer, PermutedLayoutsPlacePixelsByTheirBitPermutation) {
    // In layout 2 the step from y = 0 to 1 moves 32 pixels, and x jumps from position 31 to 512 as
    // it reaches 32. Layout 0 is plain lines of 1024 pixels, so (5, 1) is 1029.
    const LayoutCase cases[] = {
        {2, 0, 0, 0},      {2, 0, 1, 32},   {2, 32, 0, 512}, {2, 31, 0, 31},
        {2, 0, 16, 16384}, {2, 0, 32, 32768},
        {1, 0, 1, 16384},  {1, 0, 2, 32},   {1, 32, 0, 512}, {1, 0, 32, 32768},
        {0, 5, 1, 1024 + 5},
    };
    for (const LayoutCase& c : cases) {
        GfxScreen s(1024, {}, c.layout);
        ASSERT_TRUE(s.opened());
        put_pixel(s.st.screen, c.x, c.y, Rgb{9, 8, 7});
        EXPECT_EQ(s.st.frame_buffer.byte_address, 3 * c.q) << c.layout << " (" << c.x << "," << c.y << ")";
        const uint8_t* at = s.st.adapter.video_memory.data() + 3 * c.q;
        EXPECT_EQ(at[0], 7);
        EXPECT_EQ(at[2], 9);
    }
}

// Every pixel of the screen keeps its own colour in every layout, also where
// a permuted layout reaches beyond the visible scan lines (800 x 600).
TEST(FrameBuffer, PixelsAreIndependentInEveryLayout) {
    for (int16_t layout : {0, 1, 2}) {
        for (int32_t width : {800, 1024}) {
            GfxScreen s(width, {}, layout);
            ASSERT_TRUE(s.opened());
            // Red and green hold the low bytes of x and y, blue the bits above them, so no two
            // pixels share a colour: (700, 300) gives 188, 44 and 2 + 16 = 18.
            auto colour = [](int x, int y) {
                return Rgb{static_cast<int16_t>(x & 255), static_cast<int16_t>(y & 255),
                           static_cast<int16_t>((x >> 8) | (y >> 8) << 4)};
            };
            // All pixels are written before the first is read, so two positions sharing memory
            // would lose one colour.
            for (int y = 0; y < s.height(); ++y)
                for (int x = 0; x < s.width(); ++x) put_pixel(s.st.screen, x, y, colour(x, y));
            long wrong = 0;
            for (int y = 0; y < s.height(); ++y)
                for (int x = 0; x < s.width(); ++x) wrong += !(get_pixel(s.st.screen, x, y) == colour(x, y));
            EXPECT_EQ(wrong, 0) << "layout " << layout << " width " << width;
        }
    }
}

TEST(FrameBuffer, WritesMarkTheScreenChangedAndReadsDoNot) {
    GfxScreen s;
    ASSERT_TRUE(s.opened());
    get_pixel(s.st.screen, 1, 1);
    EXPECT_EQ(s.fake.changes, 0);
    put_pixel(s.st.screen, 1, 1, Rgb{1, 1, 1});
    put_pixel(s.st.screen, 341, 21, Rgb{1, 1, 1});
    EXPECT_GE(s.fake.changes, 2);
}

TEST(FrameBuffer, SwapPixelReturnsWhatWasThere) {
    GfxScreen s;
    ASSERT_TRUE(s.opened());
    // Pixel 340 lies in one bank and 341 straddles two, so the swap is tried both ways.
    for (int x : {340, 341}) {
        put_pixel(s.st.screen, x, 21, Rgb{10, 20, 30});
        EXPECT_EQ(swap_pixel(s.st.screen, x, 21, Rgb{40, 50, 60}), (Rgb{10, 20, 30}));
        EXPECT_EQ(swap_pixel(s.st.screen, x, 21, Rgb{10, 20, 30}), (Rgb{40, 50, 60}));
        EXPECT_EQ(get_pixel(s.st.screen, x, 21), (Rgb{10, 20, 30}));
    }
}

}  // namespace
