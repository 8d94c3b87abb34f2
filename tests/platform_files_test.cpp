// SPDX-License-Identifier: GPL-3.0-or-later
// The file layer's opening of outside files: only regular files open, nothing
// waits for a writer, and the reason given is the true one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <string>

#include "platform/files.h"
#include "support/scenario.h"
#include "support/temp_dir.h"

namespace {

TEST(OpenOutsideFiles, OnlyRegularFilesOpenAndNothingWaits) {
    TempDir dir;
    std::ofstream("audio.dat") << "abcd";
    ASSERT_EQ(mkfifo("fifo.dat", 0600), 0);
    ASSERT_EQ(mkdir("dir.dat", 0700), 0);
    struct Case {
        const char* path;
        int number;      // of test_file_exists and open_read
        int os_errno;    // errno after a failure
        const char* why;  // RawFile::why after a failure
    };
    const Case cases[] = {
        {"audio.dat", 0, 0, ""},
        {"none.dat", file_error::kNotFound, ENOENT, "No such file or directory"},
        {"fifo.dat", file_error::kPathAccess, ENOTSUP, "not a regular file"},
        {"dir.dat", file_error::kPathAccess, EISDIR, "is a directory"},
        {"/dev/null", file_error::kPathAccess, ENOTSUP, "not a regular file"},
    };
    for (const Case& c : cases) {
        errno = EAGAIN;  // a stale value must not show through
        EXPECT_EQ(test_file_exists(c.path), c.number) << c.path;
        if (c.number != 0) {
            EXPECT_EQ(errno, c.os_errno) << c.path;
        }
        RawFile f;
        errno = EAGAIN;
        EXPECT_EQ(f.open_read(c.path), c.number) << c.path;
        EXPECT_EQ(f.is_open(), c.number == 0) << c.path;
        if (c.number != 0) {
            EXPECT_EQ(errno, c.os_errno) << c.path;
            EXPECT_EQ(f.why(), c.why) << c.path;
        }
    }
}

TEST(OpenOutsideFiles, LengthAndSkipWithoutReading) {
    TempDir dir;
    std::ofstream("data.bin") << "0123456789";
    RawFile f;
    ASSERT_EQ(f.open_read("data.bin"), 0);
    int64_t len = 0;
    ASSERT_EQ(f.length(len), 0);
    EXPECT_EQ(len, 10);
    uint8_t b[3] = {};
    ASSERT_EQ(f.read(b, 2), 2);
    ASSERT_EQ(f.skip(5), 0);
    ASSERT_EQ(f.read(b, 3), 3);
    EXPECT_EQ(std::string(b, b + 3), "789");
}

}  // namespace

namespace {

// A directory or a FIFO named audio.dat stops the file loop at once with its
// true reason, instead of a stale one or a wait for a writer.
TEST(OpenOutsideFiles, CaptureFileThatIsNoFileStopsWithItsReason) {
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* line;
    };
    const Case cases[] = {
        {"directory", [] { ASSERT_EQ(mkdir("audio.dat", 0700), 0); }, "moravine: audio.dat: is a directory"},
        {"FIFO", [] { ASSERT_EQ(mkfifo("audio.dat", 0600), 0); }, "moravine: audio.dat: not a regular file"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Scenario s("SERVER=1 SR=5513");
        ASSERT_TRUE(s.started());
        c.make();
        errno = EAGAIN;
        EXPECT_THROW(file_pass(s.st), ProgramEnd) << c.what;
        ASSERT_FALSE(s.fake.diagnostics.empty()) << c.what;
        EXPECT_EQ(s.fake.diagnostics.back(), c.line) << c.what;
    }
}

}  // namespace
