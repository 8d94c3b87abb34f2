// SPDX-License-Identifier: GPL-3.0-or-later
// The sample ring and the block scheduler: block starts, hop lengths, the file
// source's block completion, and the sound card's two ways of waiting for a
// block, driven by the fake platform's audio writer at a controlled pace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/format.h"
#include "app/main_flow.h"
#include "app/station.h"
#include "platform/fake/fake_platform.h"

namespace {

// A station with only what the capture needs, sizes given explicitly.
struct RingRig {
    FakePlatform fake;
    Station st{fake};

    RingRig(int16_t source, int16_t fft_log2, int16_t overlap, int16_t follow = 1) {
        Options& o = st.options;
        o.source = source;
        o.fft_log2 = fft_log2;
        o.overlap = overlap;
        o.follow_writer = follow;
        o.readout_on = 0;
        Geometry& g = st.geometry;
        const int32_t n = 1 << fft_log2;
        g.fft_size = static_cast<int16_t>(n);
        g.block_len = 2 * n;
        g.ring_len = std::max(4 * n, 8192) / (source != 0 ? 2 : 1);
        g.ring_mask = g.ring_len - 1;
        g.hop_mask = g.ring_mask & ~((g.block_len / overlap) - 1);
        init_ring(st.ring, st.options, st.geometry);
        // Exact binary steps keep the fake clock free of rounding.
        fake.now = 1000.0f;
        fake.idle_step = 1.0f / 1024.0f;
    }

    void start_card() {
        sound_card_setup(st.sound_card, st.ring);
        ASSERT_TRUE(sound_card_start(st.sound_card, st.options, st.platform));
        start_blocks(st.sched, st.ring, st.options, st.geometry);
    }
};

// The byte the fake card writes at absolute position a: differs from lap to lap,
// so a block read one lap off is caught.
uint8_t card_byte(int64_t a) {
    if (a < 0) return 128;  // the ring's initial fill
    return static_cast<uint8_t>((static_cast<uint64_t>(a) * 2654435761u) >> 24);
}

void feed(FakePlatform& f, int64_t n) {
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) bytes[static_cast<size_t>(i)] = card_byte(f.written + i);
    f.feed_audio(bytes.data(), bytes.size());
}

// A wait that never ends is a failure, not a hang.
struct Runaway {};
void feed_on_idle(FakePlatform& f, int64_t step) {
    f.on_idle = [step](FakePlatform& p) {
        if (p.idle_count > 200000) throw Runaway{};
        feed(p, step);
    };
}

// True when the current block holds exactly the bytes written at absolute start..start+block_len.
::testing::AssertionResult block_holds(const Station& st, int64_t start) {
    for (int32_t i = 0; i < st.geometry.block_len; ++i) {
        int expected = card_byte(start + i) - 128;
        int got = block_sample(st.ring, st.sched, i);
        if (got != expected)
            return ::testing::AssertionFailure()
                   << "element " << i << " of the block from " << start << ": " << got << " != " << expected;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(BlockScheduler, HopLengthIsWholeFramesOfTheCurrentOverlap) {
    struct Case {
        int16_t fft_log2, overlap;
        int16_t hop_len;
    } cases[] = {
        {10, 1, 2048},  // front end runs: every frame once
        {10, 2, 1024},
        {10, 3, 682},   // 341 frames, not 682.67 elements
        {10, 4, 512},
        {10, 5, 408},
        {10, 1024, 2},
        {13, 3, 5460},
    };
    for (const Case& c : cases) {
        for (int16_t source : {0, 1}) {
            RingRig r(source, c.fft_log2, c.overlap);
            start_blocks(r.st.sched, r.st.ring, r.st.options, r.st.geometry);
            EXPECT_EQ(r.st.sched.hop_len, c.hop_len) << "N=2^" << c.fft_log2 << " overlap " << c.overlap;
            EXPECT_EQ(r.st.sched.block_pos, 0);
            EXPECT_EQ(r.st.sched.fill_pos, 0);
        }
    }
}

TEST(BlockScheduler, CardBlockStartsKeepRingLenThenWrap) {
    RingRig r(0, 10, 2);
    start_blocks(r.st.sched, r.st.ring, r.st.options, r.st.geometry);
    ASSERT_EQ(r.st.ring.ring_len, 8192);
    const int32_t expected[] = {0, 1024, 2048, 3072, 4096, 5120, 6144, 7168, 8192, 1024, 2048};
    for (int32_t pos : expected) {
        EXPECT_EQ(r.st.sched.block_pos, pos);
        advance_block(r.st.sched, r.st.ring, r.st.geometry.block_len);
    }
    EXPECT_EQ(r.st.sched.blocks_completed, 11);
}

TEST(BlockScheduler, CardBlockSampleIsCentredAndWrapsNegativeStarts) {
    RingRig r(0, 10, 2);
    std::vector<uint8_t>& b = r.st.ring.bytes;
    b[0] = 0;
    b[1] = 255;
    b[2] = 128;
    b[8191] = 7;
    r.st.sched.block_pos = 0;
    EXPECT_EQ(block_sample(r.st.ring, r.st.sched, 0), -128);
    EXPECT_EQ(block_sample(r.st.ring, r.st.sched, 1), 127);
    EXPECT_EQ(block_sample(r.st.ring, r.st.sched, 2), 0);
    r.st.sched.block_pos = -1;  // the newest-block mode may start before index 0
    EXPECT_EQ(block_sample(r.st.ring, r.st.sched, 0), 7 - 128);
    EXPECT_EQ(block_sample(r.st.ring, r.st.sched, 1), -128);
    r.st.sched.block_pos = 8192;  // a start equal to ring_len reads as 0
    EXPECT_EQ(block_sample(r.st.ring, r.st.sched, 1), 127);
}

// File source: frames stored one by one; the frame numbers at which blocks
// complete, and what the completed block holds.
TEST(BlockScheduler, FileBlocksCompleteAfterFirstBlockThenEveryHop) {
    struct Case {
        int16_t fft_log2, overlap;
        std::vector<int> completing_frames;  // 1-based frame counts
    } cases[] = {
        // N = 1024: one ring is two blocks.
        {10, 2, {1024, 1536, 2048, 2560, 3072}},
        // N = 2048: the ring is exactly one block; the first needs the full ring.
        {11, 2, {2048, 3072, 4096, 5120}},
        {11, 1, {2048, 4096, 6144}},
        {10, 3, {1024, 1365, 1706, 2047}},
    };
    for (const Case& c : cases) {
        RingRig r(1, c.fft_log2, c.overlap);
        start_blocks(r.st.sched, r.st.ring, r.st.options, r.st.geometry);
        const int32_t block_len = r.st.geometry.block_len;
        if (c.fft_log2 == 11) {
            ASSERT_EQ(r.st.ring.ring_len, block_len);
        }
        std::vector<int> completing;
        const int frames = c.completing_frames.back();
        for (int f = 0; f < frames; ++f) {
            // E = frame number, H = its negation, so every element tells where it came from.
            if (!store_file_frame(r.st.ring, r.st.sched, static_cast<int16_t>(f), static_cast<int16_t>(-f))) continue;
            completing.push_back(f + 1);
            // The block holds the block_len elements just stored, in order.
            const int first_frame = f + 1 - block_len / 2;
            for (int32_t i = 0; i < block_len; i += 2) {
                ASSERT_EQ(block_sample(r.st.ring, r.st.sched, i), first_frame + i / 2);
                ASSERT_EQ(block_sample(r.st.ring, r.st.sched, i + 1), -(first_frame + i / 2));
            }
            advance_block(r.st.sched, r.st.ring, r.st.geometry.block_len);
            EXPECT_EQ(r.st.sched.block_end, (r.st.sched.block_pos + block_len) & r.st.ring.ring_mask);
            if (c.fft_log2 == 11) {
                EXPECT_EQ(r.st.sched.block_end, r.st.sched.block_pos);
            }
        }
        EXPECT_EQ(completing, c.completing_frames) << "N=2^" << c.fft_log2 << " overlap " << c.overlap;
    }
}

TEST(WaitBlock, TimeoutIsSixteenBlocksAndEndsTheRunWithItsLine) {
    RingRig r(0, 10, 2);
    EXPECT_NEAR(block_timeout(r.st.options, r.st.geometry), 2.958f, 0.0005f);
    r.start_card();
    r.fake.on_idle = [](FakePlatform& p) {
        if (p.idle_count > 100000) throw Runaway{};
    };
    int status = -1;
    try {
        wait_block(r.st);
    } catch (const ProgramEnd& end) {
        status = end.status;
    }
    EXPECT_EQ(status, 1);
    ASSERT_FALSE(r.fake.console.empty());
    EXPECT_EQ(r.fake.console.back(), "audio dma timeout" + format_number(block_timeout(r.st.options, r.st.geometry)) + " s");
    EXPECT_EQ(r.fake.console.size(), 1u);  // no CPU-load line
    EXPECT_TRUE(r.fake.in_text_mode);
    // The first clock reading beyond 2.958 s after entry, in steps of 1/1024 s.
    EXPECT_EQ(r.fake.idle_count, 3030);
    // The card was stopped before the run ended.
    auto stop = std::find(r.fake.calls.begin(), r.fake.calls.end(), "audio_stop");
    auto text = std::find(r.fake.calls.begin(), r.fake.calls.end(), "text_mode");
    EXPECT_TRUE(stop < text);
}

TEST(WaitBlock, TimeoutCountsAcrossMidnight) {
    RingRig r(0, 10, 2);
    r.start_card();
    r.fake.now = 86398.5f;
    r.fake.idle_step = 0.125f;
    r.fake.on_idle = [](FakePlatform& p) {
        if (p.idle_count > 1000) throw Runaway{};
    };
    EXPECT_THROW(wait_block(r.st), ProgramEnd);
    EXPECT_EQ(r.fake.idle_count, 24);  // 3.0 s is the first reading beyond 2.958 s
}

// Every hop in order: each wait returns exactly when its block is complete.
TEST(WaitBlock, FollowModeReturnsEachHopInOrderWhenComplete) {
    RingRig r(0, 10, 2, 1);
    r.start_card();
    feed_on_idle(r.fake, 256);
    const int blocks = 12;
    for (int k = 0; k < blocks; ++k) {
        wait_block(r.st);
        const int64_t start = 1024LL * k;
        EXPECT_EQ(r.fake.written, start + 2048) << "block " << k;
        EXPECT_EQ(r.st.sched.block_pos & 8191, start & 8191);
        EXPECT_TRUE(block_holds(r.st, start));
        advance_block(r.st.sched, r.st.ring, r.st.geometry.block_len);
    }
    // The first wait missed 2047 bytes (less one), every later one 1023.
    EXPECT_EQ(r.st.sched.idle_total, 2047.0f + (blocks - 1) * 1023.0f);
    EXPECT_EQ(r.st.sched.elapsed_total, blocks * 1024.0f);
}

// A late analysis: the follow mode catches up hop by hop without waiting, the
// newest-block mode skips to the newest complete block.
TEST(WaitBlock, LateAnalysisFollowModeCatchesUpNewestModeSkips) {
    for (int16_t follow : {1, 0}) {
        RingRig r(0, 10, 2, follow);
        r.start_card();
        feed_on_idle(r.fake, 256);
        wait_block(r.st);
        // The follow mode's first block is the first block_len bytes; the newest
        // mode takes the block ending at the first segment boundary.
        EXPECT_TRUE(block_holds(r.st, follow == 1 ? 0 : -1024));
        advance_block(r.st.sched, r.st.ring, r.st.geometry.block_len);
        feed(r.fake, 5000);  // the first analysis took about five hops
        const long idles = r.fake.idle_count;
        wait_block(r.st);
        if (follow == 1) {
            EXPECT_EQ(r.fake.idle_count, idles);  // complete on entry: no wait
            EXPECT_EQ(r.st.sched.block_pos, 1024);
            EXPECT_TRUE(block_holds(r.st, 1024));
            const float idle_before = r.st.sched.idle_total;
            advance_block(r.st.sched, r.st.ring, r.st.geometry.block_len);
            wait_block(r.st);
            EXPECT_EQ(r.st.sched.block_pos, 2048);
            EXPECT_TRUE(block_holds(r.st, 2048));
            EXPECT_EQ(r.st.sched.idle_total, idle_before);  // nothing was missing
        } else {
            // Entered with 6024 bytes written: the card is filling 5120..6143; the
            // wait ends once that segment is full and takes the block ending there.
            EXPECT_EQ(r.fake.written, 6024 + 256);
            EXPECT_EQ(r.st.sched.block_pos, 8192 - 2048 - 2048);
            EXPECT_TRUE(block_holds(r.st, 6144 - 2048));
        }
    }
}

TEST(WaitBlock, NewestModeEnteredAtCount5000) {
    RingRig r(0, 10, 2, 0);
    ASSERT_EQ(r.st.geometry.hop_mask, 7168);
    r.start_card();
    r.fake.written = 8191 - 5000;  // the count register reads 5000
    ASSERT_EQ(sound_card_remaining(r.st.ring, r.st.platform), 5000);
    feed_on_idle(r.fake, 2);  // one frame per poll
    wait_block(r.st);
    EXPECT_LT(sound_card_remaining(r.st.ring, r.st.platform), 4096);
    EXPECT_GE(sound_card_remaining(r.st.ring, r.st.platform), 4094);  // returned at the first poll below 4096
    EXPECT_EQ(r.st.sched.block_pos, 2048);
    EXPECT_EQ(r.st.sched.idle_total, 904.0f);  // 5000 - 4096: the position in its segment
    EXPECT_EQ(r.st.sched.elapsed_total, 1024.0f);
}

// Newest-block mode at a steady pace: every block ends at a segment boundary
// the card has just passed and holds the bytes written there.
TEST(WaitBlock, NewestModeBlocksEndAtTheSegmentJustFilled) {
    RingRig r(0, 10, 2, 0);
    r.start_card();
    feed_on_idle(r.fake, 256);
    int64_t last_end = -1;
    for (int k = 0; k < 12; ++k) {
        wait_block(r.st);
        const int64_t end = r.fake.written / 1024 * 1024;
        EXPECT_EQ(r.fake.written - end, 0) << "returned late at " << r.fake.written;
        EXPECT_EQ(((r.st.sched.block_pos + 2048) & 8191), end & 8191);
        EXPECT_TRUE(block_holds(r.st, end - 2048));
        EXPECT_GT(end, last_end);
        last_end = end;
        advance_block(r.st.sched, r.st.ring, r.st.geometry.block_len);
    }
}

TEST(DmaRemaining, CountsDownOverOnePass) {
    RingRig r(0, 10, 2);
    r.start_card();
    const struct {
        int64_t written;
        int32_t remaining;
    } cases[] = {{0, 8191}, {1, 8190}, {2048, 6143}, {8191, 0}, {8192, 8191}, {3 * 8192 + 100, 8091}};
    for (const auto& c : cases) {
        r.fake.written = c.written;
        EXPECT_EQ(sound_card_remaining(r.st.ring, r.st.platform), c.remaining) << c.written;
    }
}

TEST(SbCapture, StartsTheDeviceOnTheRingAndStopsIt) {
    FakePlatform fake;
    {
        Station st(fake);
        st.options.sample_rate_int = 11025;
        st.geometry.ring_len = 8192;
        st.geometry.ring_mask = 8191;
        init_ring(st.ring, st.options, st.geometry);
        sound_card_setup(st.sound_card, st.ring);
        ASSERT_TRUE(sound_card_start(st.sound_card, st.options, st.platform));
        EXPECT_EQ(fake.ring, st.ring.bytes.data());
        EXPECT_EQ(fake.ring_len, 8192);
        EXPECT_EQ(st.sound_card.running, 1);
        // A run that ends without capture_stop (a fatal stop elsewhere) still stops
        // the device before the ring goes.
    }
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "audio_stop"), 1);
}

TEST(SbCapture, NoDeviceFailsWithTheReason) {
    RingRig r(0, 10, 2);
    r.fake.audio_ok = false;
    sound_card_setup(r.st.sound_card, r.st.ring);
    EXPECT_FALSE(sound_card_start(r.st.sound_card, r.st.options, r.st.platform));
    EXPECT_EQ(r.st.sound_card.failure, "no capture device");
    EXPECT_EQ(r.st.sound_card.running, 0);
}

TEST(FileAccounting, LoadIsTheShareNotSpentWaitingForFiles) {
    struct Case {
        float start, consumed, open;
        float idle, elapsed;
    } cases[] = {
        {1000.0f, 1000.0f, 1001.0f, 1.0f, 1.0f},
        {1000.0f, 1002.5f, 1003.0f, 0.5f, 3.0f},
        {86399.0f, 86399.5f, 0.5f, 1.0f, 1.5f},  // across midnight
    };
    for (const Case& c : cases) {
        RingRig r(1, 10, 2);
        r.st.sched.open_time = c.start;
        r.st.sched.consumed_time = c.consumed;
        r.fake.now = c.open;
        account_file_open(r.st.sched, r.st.platform.clock_seconds());
        EXPECT_EQ(r.st.sched.open_time, c.open);
        EXPECT_FLOAT_EQ(r.st.sched.idle_total, c.idle);
        EXPECT_FLOAT_EQ(r.st.sched.elapsed_total, c.elapsed);
    }
}
