// SPDX-License-Identifier: GPL-3.0-or-later
// The sound-card loop end to end on the fake platform: the fake writer fills the
// ring at a steady pace, and the loop analyses one block per hop until quit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/main_flow.h"
#include "app/station.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"

namespace {

struct CardRig {
    FakePlatform fake;
    Station st{fake};
    int status = -1;
    size_t startup_lines = 0;  // console lines of the start-up (calibration warning etc.)

    CardRig() {
        st.options.source = 0;
        try {
            startup(st);
        } catch (const ProgramEnd& end) {
            status = end.status;
        }
        startup_lines = fake.console.size();
        fake.now = 1000.0f;
        fake.idle_step = 1.0f / 1024.0f;
    }

    int run_loop() {
        try {
            sound_card_loop(st);
        } catch (const ProgramEnd& end) {
            status = end.status;
        }
        return status;
    }
    // The console lines the loop printed.
    std::vector<std::string> loop_lines() const {
        return {fake.console.begin() + static_cast<long>(startup_lines), fake.console.end()};
    }
};

struct Runaway {};

}  // namespace

TEST(SoundCardLoop, OneBlockPerHopUntilQuit) {
    TempDir dir;
    CardRig rig;
    ASSERT_EQ(rig.status, -1);
    ASSERT_EQ(rig.st.geometry.block_len, 2048);
    // One frame per poll of the wait; the writer counts frames into the ring.
    uint32_t frame = 0;
    rig.fake.on_idle = [&](FakePlatform& f) {
        if (f.idle_count > 100000) throw Runaway{};
        const uint8_t bytes[2] = {static_cast<uint8_t>(frame), static_cast<uint8_t>(frame >> 8)};
        ++frame;
        f.feed_audio(bytes, 2);
    };
    std::vector<int64_t> written_at_block;
    rig.fake.on_poll = [&](FakePlatform& f) {
        written_at_block.push_back(f.written);
        if (written_at_block.size() == 6) f.keys.push_back("q");
    };
    EXPECT_EQ(rig.run_loop(), 0);
    // The first block needs 2048 bytes, every later one a hop of 1024 more.
    EXPECT_EQ(written_at_block, (std::vector<int64_t>{2048, 3072, 4096, 5120, 6144, 7168}));
    EXPECT_EQ(rig.st.sched.blocks_completed, 6);
    EXPECT_EQ(std::count(rig.fake.calls.begin(), rig.fake.calls.end(), "audio_start"), 1);
    EXPECT_EQ(std::count(rig.fake.calls.begin(), rig.fake.calls.end(), "audio_stop"), 1);
    EXPECT_EQ(rig.st.sound_card.running, 0);
    ASSERT_EQ(rig.loop_lines().size(), 1u);
    // Every block was waited for from its first missing frame: no load. The
    // first block's whole wait against one hop must not make it negative.
    EXPECT_EQ(rig.loop_lines()[0], "cpuload 0 %  ");
}

TEST(SoundCardLoop, NoCaptureDeviceEndsTheRunWithTheReason) {
    TempDir dir;
    CardRig rig;
    rig.fake.audio_ok = false;
    EXPECT_EQ(rig.run_loop(), 1);
    EXPECT_TRUE(rig.fake.in_text_mode);
    EXPECT_TRUE(rig.loop_lines().empty());  // no CPU-load line
    ASSERT_FALSE(rig.fake.diagnostics.empty());
    EXPECT_NE(rig.fake.diagnostics.back().find("no capture device"), std::string::npos);
}
