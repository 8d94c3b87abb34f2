// SPDX-License-Identifier: GPL-3.0-or-later
// Capture from "audio.dat": chunked reading, block completion across passes,
// deletion, the file error handler, the empty file and the recorder launch.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <cmath>
#include <string>
#include <vector>

#include "app/main_flow.h"
#include "app/station.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"

namespace {

// The real start-up on the fake platform, with the options set directly.
struct FileRig {
    FakePlatform fake;
    Station st{fake};
    int status = -1;
    size_t startup_lines = 0;  // console lines of the start-up (calibration warning etc.)

    explicit FileRig(const std::function<void(Options&)>& set = {}, int16_t source = 1) {
        st.options.source = source;
        st.options.readout_on = 0;
        if (set) set(st.options);
        try {
            startup(st);
        } catch (const ProgramEnd& end) {
            status = end.status;
        }
        startup_lines = fake.console.size();
        fake.now = 1000.0f;
        fake.idle_step = 1.0f / 1024.0f;
    }

    // The cursors and marks as the file loop sets them before its first pass.
    void begin() {
        start_blocks(st.sched, st.ring, st.options, st.geometry);
        st.file_capture.file_len = 0;
        st.file_capture.unread = 0;
        st.sched.consumed_time = st.sched.open_time = fake.clock_seconds();
    }

    int run_loop() {
        try {
            file_loop(st);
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

// Frame f of a test file: E = f, H = -f - 1 (every value tells where it came from).
std::vector<uint8_t> frames_bytes(int first, int count) {
    std::vector<uint8_t> b;
    for (int f = first; f < first + count; ++f) {
        for (int v : {f, -f - 1}) {
            auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
            b.push_back(static_cast<uint8_t>(u & 0xFF));
            b.push_back(static_cast<uint8_t>(u >> 8));
        }
    }
    return b;
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const char* path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

// N = 1024, overlap 2: an 8192-byte file gives blocks after frames 1024, 1536
// and 2048, over four passes of 2048 bytes, and is gone after the fourth.
TEST(FileCapture, EightKibFileGivesThreeBlocksOverFourPasses) {
    TempDir dir;
    FileRig rig;
    ASSERT_EQ(rig.status, -1);
    ASSERT_EQ(rig.st.geometry.ring_len, 4096);
    const std::vector<uint8_t> file = frames_bytes(0, 2048);
    write_bytes("audio.dat", file);
    std::vector<int64_t> blocks;
    std::vector<bool> present;
    rig.fake.on_poll = [&](FakePlatform& f) {
        blocks.push_back(rig.st.sched.blocks_completed);
        present.push_back(exists("audio.dat"));
        if (f.poll_count == 4) f.window_closed = true;
    };
    EXPECT_EQ(rig.run_loop(), 0);
    EXPECT_EQ(blocks, (std::vector<int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(present, (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(rig.fake.idle_count, 0);  // every pass read something
    EXPECT_EQ(rig.st.file_capture.bytes_read, 8192);
    // The ring holds the last 2048 frames: the whole file, in order.
    for (int f = 0; f < 2048; ++f) {
        ASSERT_EQ(rig.st.ring.samples[2 * f], f);
        ASSERT_EQ(rig.st.ring.samples[2 * f + 1], -f - 1);
    }
}

// 2050 bytes: 2048, then 2; the 2 trailing bytes make no frame.
TEST(FileCapture, TrailingBytesAreReadAndDropped) {
    TempDir dir;
    FileRig rig;
    rig.begin();
    std::vector<uint8_t> file = frames_bytes(0, 512);
    file.push_back(0x34);
    file.push_back(0x12);
    write_bytes("audio.dat", file);
    EXPECT_TRUE(file_pass(rig.st));
    EXPECT_EQ(rig.st.file_capture.file_len, 2050);
    EXPECT_EQ(rig.st.file_capture.chunk.size(), 2048u);
    EXPECT_EQ(rig.st.file_capture.unread, 2);
    EXPECT_EQ(rig.st.sched.fill_pos, 1024);
    EXPECT_TRUE(exists("audio.dat"));
    EXPECT_TRUE(file_pass(rig.st));
    EXPECT_EQ(rig.st.file_capture.chunk_len, 2);
    EXPECT_EQ(rig.st.file_capture.unread, 0);
    EXPECT_EQ(rig.st.file_capture.file_len, 0);
    EXPECT_EQ(rig.st.sched.fill_pos, 1024);  // nothing stored
    EXPECT_FALSE(exists("audio.dat"));
    EXPECT_FALSE(file_pass(rig.st));  // no next file yet
}

// The last chunk is deleted on disk before its frames reach the analysis, so
// the recorder can write the next file meanwhile.
TEST(FileCapture, FileIsDeletedBeforeItsLastChunkIsAnalysed) {
    TempDir dir;
    FileRig rig;
    rig.begin();
    write_bytes("audio.dat", frames_bytes(0, 1024));
    ASSERT_TRUE(file_pass(rig.st));
    EXPECT_EQ(rig.st.sched.blocks_completed, 0);
    ASSERT_EQ(rig.st.file_capture.unread, 2048);
    EXPECT_EQ(read_chunk(rig.st.file_capture, rig.st.sched, rig.st.options, rig.st.platform), 2048);
    EXPECT_FALSE(exists("audio.dat"));
    EXPECT_EQ(rig.st.sched.blocks_completed, 0);
    store_blocks(rig.st);
    EXPECT_EQ(rig.st.sched.blocks_completed, 1);
}

// Files follow each other; every frame is stored once and in order, and the
// file loop accounts the time spent waiting for each file.
TEST(FileCapture, SuccessiveFilesAreReadInTurnAndTimed) {
    TempDir dir;
    FileRig rig;
    rig.begin();  // at clock 1000
    EXPECT_FALSE(file_pass(rig.st));
    EXPECT_EQ(rig.st.sched.elapsed_total, 0.0f);  // no file, no timing
    rig.fake.now = 1001.0f;
    write_bytes("audio.dat", frames_bytes(0, 512));
    EXPECT_TRUE(file_pass(rig.st));  // opened at 1001 and used up at once
    EXPECT_EQ(rig.st.sched.consumed_time, 1001.0f);
    rig.fake.now = 1003.0f;
    write_bytes("audio.dat", frames_bytes(512, 512));
    EXPECT_TRUE(file_pass(rig.st));
    EXPECT_FALSE(exists("audio.dat"));
    // Waited 1 s for the first file and 2 s for the second, of 3 s in all.
    EXPECT_FLOAT_EQ(rig.st.sched.idle_total, 3.0f);
    EXPECT_FLOAT_EQ(rig.st.sched.elapsed_total, 3.0f);
    EXPECT_EQ(rig.st.sched.blocks_completed, 1);  // frames 0..1023
    for (int f = 0; f < 1024; ++f) ASSERT_EQ(rig.st.ring.samples[2 * f], f);
}

// An empty capture file is used up like a read one, so the recorder can go on.
TEST(FileCapture, EmptyFileIsDeletedAndTheNextOneRead) {
    TempDir dir;
    FileRig rig;
    rig.begin();
    write_bytes("audio.dat", {});
    rig.fake.now = 1002.0f;
    EXPECT_FALSE(file_pass(rig.st));
    EXPECT_FALSE(exists("audio.dat"));
    EXPECT_FALSE(rig.st.file_capture.file->is_open());
    EXPECT_EQ(rig.st.file_capture.file_len, 0);
    EXPECT_EQ(rig.st.sched.consumed_time, 1002.0f);
    EXPECT_FLOAT_EQ(rig.st.sched.elapsed_total, 2.0f);
    write_bytes("audio.dat", frames_bytes(0, 512));
    EXPECT_TRUE(file_pass(rig.st));
    EXPECT_EQ(rig.st.sched.fill_pos, 1024);
    EXPECT_FALSE(exists("audio.dat"));
}

// A missing file is the normal case: the loop waits (never spins) and no
// CPU-load line is printed when no file ever came.
TEST(FileCapture, MissingFileKeepsWaitingQuietly) {
    TempDir dir;
    FileRig rig;
    rig.fake.on_idle = [](FakePlatform& f) {
        if (f.idle_count == 50) f.window_closed = true;
    };
    EXPECT_EQ(rig.run_loop(), 0);
    EXPECT_GE(rig.fake.poll_count, 50);
    EXPECT_EQ(rig.fake.idle_count, rig.fake.poll_count);  // one wait per empty pass
    EXPECT_TRUE(rig.loop_lines().empty());  // no CPU-load line
    EXPECT_TRUE(rig.fake.in_text_mode);
}

// Anything but "not found" while testing, opening or measuring ends the run
// with "error" and the number, and the reason on stderr.
TEST(FileCapture, OtherFileErrorsEndTheRunWithTheirNumber) {
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* line;
        bool needs_unprivileged;
    } cases[] = {
        {"a directory", [] { std::filesystem::create_directory("audio.dat"); }, "error 75 ", false},
        {"a link to itself", [] { std::filesystem::create_symlink("audio.dat", "audio.dat"); }, "error 76 ",
         false},
        {"an unreadable file",
         [] {
             write_bytes("audio.dat", frames_bytes(0, 4));
             chmod("audio.dat", 0);
         },
         "error 70 ", true},
    };
    for (const Case& c : cases) {
        if (c.needs_unprivileged && geteuid() == 0) continue;  // root reads everything
        TempDir dir;
        FileRig rig;
        c.make();
        rig.fake.on_idle = [](FakePlatform& f) { f.window_closed = true; };
        EXPECT_EQ(rig.run_loop(), 1) << c.what;
        ASSERT_EQ(rig.loop_lines().size(), 1u) << c.what;  // the line, and no CPU-load line
        EXPECT_EQ(rig.loop_lines()[0], c.line) << c.what;
        EXPECT_TRUE(rig.fake.in_text_mode);
        ASSERT_FALSE(rig.fake.diagnostics.empty()) << c.what;
        EXPECT_NE(rig.fake.diagnostics.back().find("audio.dat"), std::string::npos);
        EXPECT_TRUE(exists("audio.dat"));  // left as it was
    }
}

// Quitting while a file is half read leaves it on disk.
TEST(FileCapture, QuitDuringAFileLeavesItOnDisk) {
    TempDir dir;
    FileRig rig;
    write_bytes("audio.dat", frames_bytes(0, 1024));
    rig.fake.keys = {"q"};
    EXPECT_EQ(rig.run_loop(), 0);
    EXPECT_EQ(rig.st.file_capture.bytes_read, 2048);
    EXPECT_TRUE(exists("audio.dat"));
}

TEST(Recorder, StartedWithTheRateAndSwitches) {
    struct Case {
        int32_t rate;
        const char* sr;
    } cases[] = {{5513, "/sr5513"}, {11025, "/sr11025"}, {48000, "/sr48000"}};
    for (const Case& c : cases) {
        TempDir dir;
        FileRig rig([&](Options& o) { o.sample_rate_int = c.rate; }, 2);
        ASSERT_EQ(rig.status, -1);
        ASSERT_EQ(rig.fake.recorder_args.size(), 1u);
        EXPECT_EQ(rig.fake.recorder_args[0], (std::vector<std::string>{"wavepump", "/dt1", c.sr, "/ch2"}));
    }
    TempDir dir;
    FileRig by_hand;  // SERVER=1 starts nothing
    EXPECT_TRUE(by_hand.fake.recorder_args.empty());
}

// A recorder that cannot be started is reported in one line; the run goes on
// and reads the files of a recorder started by hand.
TEST(Recorder, NotStartedIsSaidAndTheFilesAreStillRead) {
    TempDir dir;
    FakePlatform fake;
    fake.recorder_ok = false;
    Station st(fake);
    st.options.source = 2;
    st.options.readout_on = 0;
    ASSERT_NO_THROW(startup(st));
    auto said = std::find_if(fake.diagnostics.begin(), fake.diagnostics.end(), [](const std::string& d) {
        return d.find("wavepump") != std::string::npos && d.find("not found") != std::string::npos;
    });
    EXPECT_NE(said, fake.diagnostics.end());
    start_blocks(st.sched, st.ring, st.options, st.geometry);
    write_bytes("audio.dat", frames_bytes(0, 512));
    EXPECT_TRUE(file_pass(st));
    EXPECT_FALSE(exists("audio.dat"));
}

// A capture file above 2 GiB is measured whole (64-bit lengths): opened with its
// true length and all of it to read, as a small file is.
TEST(FileCapture, FileAboveTwoGibIsMeasuredWhole) {
    TempDir dir;
    FileRig rig;
    rig.begin();
    const int64_t len = (int64_t{1} << 31) + 8;  // sparse: no disk space taken
    write_bytes("audio.dat", frames_bytes(0, 2));
    ASSERT_EQ(truncate("audio.dat", static_cast<off_t>(len)), 0);
    EXPECT_TRUE(file_pass(rig.st));
    EXPECT_EQ(rig.st.file_capture.file_len, len);
    EXPECT_EQ(rig.st.file_capture.unread, len - 2048);
    EXPECT_EQ(rig.st.ring.samples[2], 1);  // frame 1: E = 1
    EXPECT_TRUE(exists("audio.dat"));      // not used up yet
}

// The file is deleted only if it is the one that was read: a writer that put a
// new file under the name meanwhile (by a rename) keeps it, and it is read next.
TEST(FileCapture, FileReplacedWhileReadIsKeptAndReadNext) {
    TempDir dir;
    FileRig rig;
    rig.begin();
    write_bytes("audio.dat", frames_bytes(0, 1024));  // two chunks
    EXPECT_TRUE(file_pass(rig.st));
    write_bytes("next.part", frames_bytes(5000, 512));
    ASSERT_EQ(std::rename("next.part", "audio.dat"), 0);
    EXPECT_TRUE(file_pass(rig.st));  // the last chunk of the first file
    EXPECT_EQ(rig.st.file_capture.file_len, 0);
    ASSERT_TRUE(exists("audio.dat"));
    EXPECT_TRUE(file_pass(rig.st));  // the new file, whole, then deleted
    EXPECT_FALSE(exists("audio.dat"));
    EXPECT_EQ(rig.st.file_capture.bytes_read, 4096 + 2048);
}

