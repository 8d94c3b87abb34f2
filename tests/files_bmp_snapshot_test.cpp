// SPDX-License-Identifier: GPL-3.0-or-later
// Snapshots ("f") and their replay (LOADBMP=): the file layout byte for byte,
// the replayed picture, files of other writers, and files that cannot be used
// or written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "base/format.h"
#include "files/bmp_snapshot.h"
#include "support/peak_memory.h"
#include "support/scenario.h"
#include "support/screen_text.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

void set_le(std::vector<uint8_t>& b, size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A colour that differs from pixel to pixel (and from the neighbouring rows).
Rgb pattern(int x, int row) {
    return Rgb{static_cast<int16_t>((x * 7 + row) & 255), static_cast<int16_t>((x + row * 13) & 255),
               static_cast<int16_t>((x * 3 + row * 5 + 1) & 255)};
}

// A bottom-up 24-bit BMP as other writers make it: rows padded to 4 bytes,
// extra bytes between the headers and the pixels when data_offset > 54.
std::vector<uint8_t> make_bmp(int32_t w, int32_t h, const std::function<Rgb(int, int)>& colour,
                              uint32_t data_offset = 54) {
    int32_t rows = h < 0 ? -h : h;
    size_t stride = (3 * static_cast<size_t>(w) + 3) / 4 * 4;
    std::vector<uint8_t> b(data_offset + stride * rows, 0);
    b[0] = 'B';
    b[1] = 'M';
    set_le(b, 2, static_cast<uint32_t>(b.size()), 4);
    set_le(b, 10, data_offset, 4);
    set_le(b, 14, 40, 4);
    set_le(b, 18, static_cast<uint32_t>(w), 4);
    set_le(b, 22, static_cast<uint32_t>(h), 4);
    set_le(b, 26, 1, 2);
    set_le(b, 28, 24, 2);
    for (int32_t row = 0; row < rows; ++row)
        for (int32_t x = 0; x < w; ++x) {
            Rgb c = colour(x, row);
            size_t at = data_offset + stride * row + 3 * x;
            b[at] = static_cast<uint8_t>(c.blue);
            b[at + 1] = static_cast<uint8_t>(c.green);
            b[at + 2] = static_cast<uint8_t>(c.red);
        }
    return b;
}

void paint_screen(Station& st) {
    for (int y = 0; y < st.geometry.screen_height; ++y)
        for (int x = 0; x < st.options.screen_width; ++x) put_pixel(st.screen, x, y, pattern(x, y));
}

std::vector<std::string> dir_entries() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::current_path())) names.push_back(e.path().filename().string());
    return names;
}

bool band_equals(Station& st, const VideoMemory& before) {
    // Everything below the header, compared with the memory as it was.
    size_t from = static_cast<size_t>(st.adapter.pitch) * st.geometry.header_height;
    return std::equal(before.begin() + from, before.end(), st.adapter.video_memory.begin() + from);
}

}  // namespace

struct LayoutCase {
    const char* tail;
    int32_t w, h;
    uint32_t size;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.w << "x" << c.h; }

class SnapshotLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(SnapshotLayoutTest, HeaderAndPixelsBottomRowFirst) {
    const LayoutCase& c = GetParam();
    TempDir dir;
    Scenario s(c.tail);
    ASSERT_TRUE(s.started());
    ASSERT_EQ(s.st.geometry.screen_height, c.h);
    paint_screen(s.st);
    put_pixel(s.st.screen, 0, c.h - 1, Rgb{10, 20, 30});  // bottom-left
    s.fake.now = 14 * 3600 + 25 * 60 + 30;
    s.st.run.last_key = "f";
    handle_key(s.st);

    std::vector<uint8_t> b = file_bytes("cs142530.bmp");
    ASSERT_EQ(b.size(), c.size);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(le32(b, 2), c.size);
    EXPECT_EQ(le32(b, 6), 0u);
    EXPECT_EQ(le32(b, 10), 54u);
    EXPECT_EQ(le32(b, 14), 40u);
    EXPECT_EQ(le32(b, 18), static_cast<uint32_t>(c.w));
    EXPECT_EQ(le32(b, 22), static_cast<uint32_t>(c.h));
    EXPECT_EQ(b[26] | b[27] << 8, 1);
    EXPECT_EQ(b[28] | b[29] << 8, 24);
    for (size_t i = 30; i < 54; ++i) EXPECT_EQ(b[i], 0) << i;
    // The first pixel is the bottom-left one, blue first.
    EXPECT_EQ(b[54], 30);
    EXPECT_EQ(b[55], 20);
    EXPECT_EQ(b[56], 10);
    size_t mismatches = 0;
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            size_t at = 54 + 3 * (static_cast<size_t>(c.h - 1 - y) * c.w + x);
            Rgb p = get_pixel(s.st.screen, x, y);
            if (b[at] != p.blue || b[at + 1] != p.green || b[at + 2] != p.red) ++mismatches;
        }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(dir_entries(), std::vector<std::string>{"cs142530.bmp"});
}

INSTANTIATE_TEST_SUITE_P(Screens, SnapshotLayoutTest,
                         ::testing::Values(LayoutCase{"SCREEN=640", 640, 480, 921654},
                                           LayoutCase{"SCREEN=800", 800, 600, 1440054},
                                           LayoutCase{"", 1024, 768, 2359350}));

TEST(Snapshot, NameFromTheClockAndSameSecondReplaces) {
    struct Case {
        float now;
        const char* name;
    };
    for (const Case& c : {Case{51930.0f, "cs142530.bmp"}, Case{51929.5f, "cs142530.bmp"},
                          Case{3723.25f, "cs010203.bmp"}, Case{0.0f, "cs000000.bmp"}}) {
        TempDir dir;
        Scenario s("SCREEN=640");
        ASSERT_TRUE(s.started());
        s.fake.now = c.now;
        EXPECT_EQ(snapshot_name(s.st.options, s.st.platform), c.name);
        put_pixel(s.st.screen, 0, 479, Rgb{1, 2, 3});
        take_snapshot(s.st);
        put_pixel(s.st.screen, 0, 479, Rgb{4, 5, 6});
        take_snapshot(s.st);  // within the same second: replaces the first
        std::vector<uint8_t> b = file_bytes(c.name);
        ASSERT_EQ(b.size(), 921654u) << c.name;
        EXPECT_EQ(b[54], 6) << c.name;
        EXPECT_EQ(dir_entries().size(), 1u) << c.name;
    }
}

TEST(Snapshot, OneWaitingKeyIsDroppedPerRow) {
    TempDir dir;
    Scenario s("SCREEN=640");
    ASSERT_TRUE(s.started());
    for (int i = 0; i < 500; ++i) s.fake.keys.push_back(i == 3 ? "q" : "a");
    take_snapshot(s.st);
    EXPECT_EQ(s.fake.keys.size(), 20u);  // 480 rows took 480 keys
    // "q" among them does not cut the save short.
    EXPECT_EQ(file_bytes("cs120000.bmp").size(), 921654u);
}

TEST(Snapshot, FourBytePixelsStillGiveA24BitFile) {
    TempDir dir;
    FakePlatform fake;
    Station st(fake);
    st.adapter.report.bits_per_pixel = 32;
    parse_options("", st.options);
    ASSERT_EQ(check_options(st.options), "");
    startup(st);
    ASSERT_EQ(st.vesa.depthb, 4);
    paint_screen(st);
    // The fourth byte of every pixel holds something no colour has.
    for (size_t i = 3; i < st.adapter.video_memory.size(); i += 4) st.adapter.video_memory[i] = 0xAB;
    take_snapshot(st);
    std::vector<uint8_t> b = file_bytes("cs120000.bmp");
    ASSERT_EQ(b.size(), 2359350u);
    EXPECT_EQ(b[28], 24);
    size_t mismatches = 0;
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 1024; ++x) {
            size_t at = 54 + 3 * (static_cast<size_t>(767 - y) * 1024 + x);
            Rgb p = pattern(x, y);
            if (b[at] != p.blue || b[at + 1] != p.green || b[at + 2] != p.red) ++mismatches;
        }
    EXPECT_EQ(mismatches, 0u);
}

TEST(Replay, WiderFileDrawsItsLeftColumnsIntoTheBandRows) {
    TempDir dir;
    write_bytes("wide.bmp", make_bmp(1024, 768, pattern));
    Scenario s("SCREEN=800 LOADBMP=wide.bmp");
    ASSERT_TRUE(s.started());
    ASSERT_EQ(s.st.options.replay_mode, 1);
    const int bins = s.st.geometry.startup_bins;
    ASSERT_GT(bins, 0);
    VideoMemory before = s.st.adapter.video_memory;
    replay_snapshot(s.st);

    size_t wrong = 0, touched_above = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x) {
            size_t at = static_cast<size_t>(y) * s.st.adapter.pitch + 3 * x;
            Rgb now = get_pixel(s.st.screen, x, y);
            if (y >= 600 - bins) {
                if (!(now == pattern(x, 599 - y))) ++wrong;
            } else if (now.blue != before[at] || now.green != before[at + 1] || now.red != before[at + 2]) {
                ++touched_above;
            }
        }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(touched_above, 0u);
    // Nothing is written to or created in the directory by a replay.
    EXPECT_EQ(dir_entries(), std::vector<std::string>{"wide.bmp"});
}

// Files of other writers: a width whose rows need padding, pixels that do not
// start right after the headers, a narrower picture than the screen.
TEST(Replay, OtherWritersBitmapsDrawCorrectly) {
    struct Case {
        int32_t w, h;
        uint32_t offset;
    };
    for (const Case& c : {Case{333, 50, 54}, Case{101, 700, 138}, Case{640, 10, 54}}) {
        TempDir dir;
        write_bytes("other.bmp", make_bmp(c.w, c.h, pattern, c.offset));
        Scenario s("LOADBMP=other.bmp");
        ASSERT_TRUE(s.started());
        const int bins = s.st.geometry.startup_bins;
        VideoMemory before = s.st.adapter.video_memory;
        replay_snapshot(s.st);
        int rows = c.h < bins ? c.h : bins;
        size_t wrong = 0, touched = 0;
        for (int y = 0; y < 768; ++y)
            for (int x = 0; x < 1024; ++x) {
                size_t at = static_cast<size_t>(y) * s.st.adapter.pitch + 3 * x;
                Rgb now = get_pixel(s.st.screen, x, y);
                if (x < c.w && y >= 768 - rows) {
                    if (!(now == pattern(x, 767 - y))) ++wrong;
                } else if (now.blue != before[at] || now.green != before[at + 1] || now.red != before[at + 2]) {
                    ++touched;
                }
            }
        EXPECT_EQ(wrong, 0u) << c.w;
        EXPECT_EQ(touched, 0u) << c.w;
    }
}

TEST(Replay, MissingOrEmptyFileLeavesTheStartUpScreenAndNoTrace) {
    TempDir dir;
    {
        Scenario s("LOADBMP=none.bmp");
        ASSERT_TRUE(s.started());
        VideoMemory before = s.st.adapter.video_memory;
        replay_snapshot(s.st);
        EXPECT_EQ(s.st.adapter.video_memory, before);
        EXPECT_TRUE(dir_entries().empty());
    }
    {
        write_bytes("empty.bmp", {});
        Scenario s("LOADBMP=empty.bmp");
        ASSERT_TRUE(s.started());
        VideoMemory before = s.st.adapter.video_memory;
        replay_snapshot(s.st);
        EXPECT_EQ(s.st.adapter.video_memory, before);
        // Someone else's empty file is left where it is.
        EXPECT_EQ(dir_entries(), std::vector<std::string>{"empty.bmp"});
    }
}

// Files the replay cannot use: the band keeps what start-up drew and the
// header says why, in one line.
TEST(Replay, UnusableFilesAreNamedInTheHeader) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"negative height", [](std::vector<uint8_t>& b) { set_le(b, 22, static_cast<uint32_t>(-40), 4); },
         "no bottom-up picture in it"},
        {"no signature", [](std::vector<uint8_t>& b) { b[0] = 'P'; }, "not a BMP file"},
        {"8 bits", [](std::vector<uint8_t>& b) { set_le(b, 28, 8, 2); }, "not an uncompressed 24-bit bitmap"},
        {"compressed", [](std::vector<uint8_t>& b) { set_le(b, 30, 1, 4); }, "not an uncompressed 24-bit bitmap"},
        {"truncated", [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); }, "file ends early"},
        {"header only", [](std::vector<uint8_t>& b) { b.resize(20); }, "not a BMP file"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<uint8_t> b = make_bmp(1024, 40, pattern);
        c.spoil(b);
        write_bytes("bad.bmp", b);
        Scenario s("LOADBMP=bad.bmp");
        ASSERT_TRUE(s.started());
        VideoMemory before = s.st.adapter.video_memory;
        replay_snapshot(s.st);
        EXPECT_TRUE(band_equals(s.st, before)) << c.what;
        std::string line = std::string("cannot replay bad.bmp: ") + c.reason;
        EXPECT_EQ(header_row(s.st, static_cast<int>(line.size())), line) << c.what;
        EXPECT_EQ(file_bytes("bad.bmp"), b) << c.what;
    }
}

// A snapshot that cannot be written leaves no partial file, says why in the
// header, and the run goes on with nothing lost. A directory in the way fails
// for every user, root included.
TEST(Snapshot, UnwritableNameLeavesNothingAndTellsWhy) {
    TempDir dir;
    Scenario s("");
    ASSERT_TRUE(s.started());
    paint_screen(s.st);
    fs::create_directory("cs120000.bmp");
    VideoMemory before = s.st.adapter.video_memory;
    s.st.run.last_key = "f";
    handle_key(s.st);
    EXPECT_EQ(dir_entries(), std::vector<std::string>{"cs120000.bmp"});
    EXPECT_TRUE(fs::is_directory("cs120000.bmp"));
    EXPECT_TRUE(fs::is_empty("cs120000.bmp"));
    const std::string line = "cannot write cs120000.bmp: Is a directory";
    EXPECT_EQ(header_row(s.st, static_cast<int>(line.size())), line);
    EXPECT_TRUE(band_equals(s.st, before));
    EXPECT_FALSE(is_escape(s.st.run.last_key));
    // One second later the same picture saves.
    s.fake.now += 1;
    take_snapshot(s.st);
    std::vector<uint8_t> b = file_bytes("cs120001.bmp");
    ASSERT_EQ(b.size(), 2359350u);
    Rgb p = pattern(5, 767);
    EXPECT_EQ(b[54 + 15], p.blue);
}

TEST(Snapshot, ReadOnlyDirectoryLeavesNothingAndTellsWhy) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
    TempDir dir;
    Scenario s("");
    ASSERT_TRUE(s.started());
    chmod(".", 0555);
    take_snapshot(s.st);
    chmod(".", 0755);
    EXPECT_TRUE(dir_entries().empty());
    const std::string line = "cannot write cs120000.bmp: Permission denied";
    EXPECT_EQ(header_row(s.st, static_cast<int>(line.size())), line);
}

TEST(Snapshot, LongFailureLineIsCutBeforeTheStatusField) {
    TempDir dir;
    Scenario s("SCREEN=640");
    ASSERT_TRUE(s.started());
    const std::string status = header_row(s.st, 80).substr(50, 30);
    s.st.options.snapshot_prefix = "a-directory-with-a-long-name-that-is-not-there/cs";
    take_snapshot(s.st);
    std::string row = header_row(s.st, 80);
    EXPECT_EQ(row.substr(0, 50), left_part("cannot write " + s.st.options.snapshot_prefix + "120000.bmp: No such file or directory", 50));
    EXPECT_EQ(row.substr(50, 30), status);
}

namespace {

// A python with Pillow, or "" when there is none.
std::string pillow_python() {
    for (const char* py : {"python3", "/usr/bin/python3"}) {
        std::string cmd = std::string(py) + " -c \"import PIL\" >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) return py;
    }
    return "";
}

}  // namespace

// Another program reads our snapshot with the same pixels, and we replay its bitmap.
TEST(Snapshot, OtherProgramsAgreeOnThePixels) {
    const std::string py = pillow_python();
    if (py.empty()) GTEST_SKIP() << "python3 with Pillow not installed";
    TempDir dir;
    {
        Scenario s("");
        ASSERT_TRUE(s.started());
        paint_screen(s.st);
        take_snapshot(s.st);
        std::string cmd = py +
                          " -c \"import sys; from PIL import Image; im = Image.open('cs120000.bmp');"
                          " sys.stdout.write('%dx%d %s' % (im.size[0], im.size[1], im.mode));"
                          " open('rgb.raw', 'wb').write(im.convert('RGB').tobytes())\" > info.txt";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::string info;
        ASSERT_TRUE(read_text_file("info.txt", info));
        EXPECT_EQ(info, "1024x768 RGB");
        std::vector<uint8_t> raw = file_bytes("rgb.raw");
        ASSERT_EQ(raw.size(), 1024u * 768 * 3);
        size_t wrong = 0;
        for (int y = 0; y < 768; ++y)
            for (int x = 0; x < 1024; ++x) {
                const uint8_t* p = raw.data() + 3 * (static_cast<size_t>(y) * 1024 + x);
                if (!(Rgb{p[0], p[1], p[2]} == pattern(x, y))) ++wrong;  // top row first in PIL
            }
        EXPECT_EQ(wrong, 0u);
    }
    {
        // 333 pixels wide: Pillow pads every row to whole words.
        std::string cmd = py +
                          " -c \"from PIL import Image; im = Image.new('RGB', (333, 90));"
                          " im.putdata([((x * 7 + (89 - y)) & 255, (x + (89 - y) * 13) & 255,"
                          " (x * 3 + (89 - y) * 5 + 1) & 255) for y in range(90) for x in range(333)]);"
                          " im.save('pil.bmp')\"";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        Scenario s("LOADBMP=pil.bmp");
        ASSERT_TRUE(s.started());
        replay_snapshot(s.st);
        size_t wrong = 0;
        for (int row = 0; row < 90; ++row)
            for (int x = 0; x < 333; ++x)
                if (!(get_pixel(s.st.screen, x, 767 - row) == pattern(x, row))) ++wrong;
        EXPECT_EQ(wrong, 0u);
    }
}

namespace {

// Bytes this process has read so far and its peak memory: what a loader that
// trusts a header spends, shown without timing anything.
int64_t bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

}  // namespace

// Headers that promise more than the file holds are refused before anything is
// allocated or read; a far pixel offset is passed over, not read through.
TEST(Replay, HeaderIsCheckedAgainstTheFileBeforeAnythingIsRead) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
    };
    const std::vector<Case> cases = {
        {"width 2^31-1", [](std::vector<uint8_t>& b) { set_le(b, 18, 0x7fffffff, 4); }},
        {"height 2^31-1", [](std::vector<uint8_t>& b) { set_le(b, 22, 0x7fffffff, 4); }},
        {"both", [](std::vector<uint8_t>& b) { set_le(b, 18, 0x7fffffff, 4); set_le(b, 22, 0x7fffffff, 4); }},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<uint8_t> b = make_bmp(1, 1, pattern);
        b.resize(kBmpHeaderBytes);
        c.spoil(b);
        write_bytes("huge.bmp", b);
        Scenario s("LOADBMP=huge.bmp");
        ASSERT_TRUE(s.started());
        VideoMemory before = s.st.adapter.video_memory;
        const int64_t peak = peak_memory_kb();
        replay_snapshot(s.st);
        EXPECT_LT(peak_memory_kb() - peak, 64 * 1024) << c.what;
        EXPECT_TRUE(band_equals(s.st, before)) << c.what;
        const std::string line = "cannot replay huge.bmp: file ends early";
        EXPECT_EQ(header_row(s.st, static_cast<int>(line.size())), line) << c.what;
    }
}

TEST(Replay, FarPixelOffsetInASparseFileIsSkipped) {
    TempDir dir;
    const uint32_t offset = 0xF0000000u;  // 3.75 GiB of hole before the pixels
    std::vector<uint8_t> b = make_bmp(64, 40, pattern);
    set_le(b, 10, offset, 4);
    {
        std::ofstream out("sparse.bmp", std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.data()), kBmpHeaderBytes);
        out.seekp(offset);
        out.write(reinterpret_cast<const char*>(b.data()) + kBmpHeaderBytes,
                  static_cast<std::streamsize>(b.size() - kBmpHeaderBytes));
        if (!out) GTEST_SKIP() << "no sparse file of 4 GiB here";
    }
    Scenario s("LOADBMP=sparse.bmp");
    ASSERT_TRUE(s.started());
    const int64_t read_before = bytes_read_so_far();
    replay_snapshot(s.st);
    EXPECT_LT(bytes_read_so_far() - read_before, 64 << 20);
    size_t wrong = 0;
    for (int row = 0; row < 40; ++row)
        for (int x = 0; x < 64; ++x)
            if (!(get_pixel(s.st.screen, x, 767 - row) == pattern(x, row))) ++wrong;
    EXPECT_EQ(wrong, 0u);
}

// A FIFO would hold the program before its window answers; a directory once
// showed a stale reason. Both are refused at once with their own reason.
TEST(Replay, FifoAndDirectoryAreRefusedWithTheirReason) {
    TempDir dir;
    ASSERT_EQ(mkfifo("pipe.bmp", 0600), 0);
    fs::create_directory("dir.bmp");
    for (const auto& [name, reason] : {std::pair{"pipe.bmp", "not a regular file"}, {"dir.bmp", "is a directory"}}) {
        Scenario s(std::string("LOADBMP=") + name);
        ASSERT_TRUE(s.started());
        errno = EAGAIN;  // what a display library may leave behind
        replay_snapshot(s.st);
        const std::string line = std::string("cannot replay ") + name + ": " + reason;
        EXPECT_EQ(header_row(s.st, static_cast<int>(line.size())), line);
    }
}

// A message stays whole on the screen: the read-out passes of the replay do not
// cut into it until the operator moves the cursor, and a shorter message leaves
// nothing of a longer one.
TEST(HeaderMessage, StaysWholeUntilTheCursorMoves) {
    TempDir dir;
    std::vector<uint8_t> b = make_bmp(1024, 40, pattern);
    b.resize(b.size() / 2);
    write_bytes("cut-short-by-a-full-disk.bmp", b);
    Scenario s("LOADBMP=cut-short-by-a-full-disk.bmp");
    ASSERT_TRUE(s.started());
    s.st.run.freeze = 1;
    s.fake.pointer.x = 300;
    s.fake.pointer.y = 300;
    replay_snapshot(s.st);
    const int room = (1024 - 240) / 8;
    const std::string line = "cannot replay cut-short-by-a-full-disk.bmp: file ends early";
    const std::string whole = line + std::string(room - line.size(), ' ');
    for (int pass = 0; pass < 3; ++pass) {
        update_readout(s.st.display, true, s.st.run.freeze != 0);
        EXPECT_EQ(header_row(s.st, room), whole) << "pass " << pass;
    }
    s.fake.pointer.x = 320;
    update_readout(s.st.display, true, s.st.run.freeze != 0);
    const std::string readout = s.st.readout.readout_text;
    ASSERT_EQ(readout.size(), 35u);
    EXPECT_EQ(header_row(s.st, 35), readout);
    // The title is back to the right of the read-out, with no trace of the message.
    EXPECT_EQ(header_row(s.st, room).find("early"), std::string::npos);

    header_message(s.st.display, "cannot write cs120000.bmp: No space left on device");
    header_message(s.st.display, "log saved for 135500Hz  ");
    const std::string shorter = "log saved for 135500Hz  ";
    EXPECT_EQ(header_row(s.st, room), shorter + std::string(room - shorter.size(), ' '));
}

// A window that opens under the pointer reports it once, from 0,0 to where it
// stood all along; a message that came before that report stays until the
// pointer really moves.
TEST(HeaderMessage, TheWindowsFirstPointerReportIsNoMove) {
    TempDir dir;
    write_bytes("junk.bmp", std::vector<uint8_t>(200, 'x'));
    Scenario s("LOADBMP=junk.bmp");
    ASSERT_TRUE(s.started());
    s.st.run.freeze = 1;
    s.fake.pointer = {0, 0, 0, false};  // the window has not had the pointer yet
    replay_snapshot(s.st);
    const int room = (1024 - 240) / 8;
    const std::string message = header_row(s.st, room);
    ASSERT_EQ(message.rfind("cannot replay junk.bmp: ", 0), 0u) << message;
    update_readout(s.st.display, true, s.st.run.freeze != 0);
    EXPECT_EQ(header_row(s.st, room), message) << "before the first report";
    s.fake.pointer = {600, 400, 0, true};  // the first report
    for (int pass = 0; pass < 3; ++pass) {
        update_readout(s.st.display, true, s.st.run.freeze != 0);
        EXPECT_EQ(header_row(s.st, room), message) << "after the first report, pass " << pass;
    }
    s.fake.pointer.x = 610;  // a real move
    update_readout(s.st.display, true, s.st.run.freeze != 0);
    EXPECT_EQ(header_row(s.st, 35), s.st.readout.readout_text);
    EXPECT_EQ(header_row(s.st, room).find("junk"), std::string::npos);
}
