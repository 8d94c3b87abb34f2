// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder wavepump as a black box: the real binary, run in a temporary
// directory, with this test as its consumer (or the station's real file loop).
// Every wait polls with a deadline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/main_flow.h"
#include "app/station.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const std::string kWavepump = std::string(MORAVINE_BINARY_DIR) + "/wavepump";

#define REQUIRE_WAVEPUMP()                                                              \
    do {                                                                                \
        if (access(kWavepump.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << kWavepump;  \
    } while (0)

// wavepump started in the current directory, its stderr kept in a file.
struct Pump {
    pid_t pid = -1;
    int status = -1;
    bool exited = false;

    // watch_fd >= 0: handed to the recorder as its descriptor 3 (the station's watch pipe).
    Pump(const std::vector<std::string>& args, const std::vector<std::string>& env = {}, int watch_fd = -1) {
        std::vector<std::string> all = {kWavepump};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) env_text.push_back(*e);
        env_text.insert(env_text.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "pump.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, "pump.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (watch_fd >= 0) posix_spawn_file_actions_adddup2(&fa, watch_fd, 3);
        if (posix_spawn(&pid, kWavepump.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Pump() {
        if (pid > 0 && !exited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    bool poll_exit() {
        if (exited) return true;
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            exited = true;
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        return exited;
    }
    bool wait_exit(double seconds) {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (!poll_exit()) {
            if (Clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits for a condition, polling, until the deadline.
bool eventually(const std::function<bool()>& condition, double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Takes every capture file like the station does (read, then delete) until the
// recorder has ended; returns the files' contents in order.
std::vector<std::string> consume(Pump& pump, double seconds) {
    std::vector<std::string> files;
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
        const bool ended = pump.poll_exit();
        if (fs::exists("audio.dat")) {
            files.push_back(slurp("audio.dat"));
            fs::remove("audio.dat");
        } else if (ended) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return files;
}

std::vector<int16_t> samples_of(const std::vector<std::string>& files) {
    std::vector<int16_t> v;
    for (const std::string& f : files) {
        EXPECT_EQ(f.size() % 4, 0u);
        for (size_t i = 0; i + 1 < f.size(); i += 2)
            v.push_back(static_cast<int16_t>(static_cast<uint8_t>(f[i]) | (static_cast<uint8_t>(f[i + 1]) << 8)));
    }
    return v;
}

// Files left in the directory besides the named ones.
std::vector<std::string> leftovers(std::initializer_list<const char*> keep) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(".")) {
        std::string name = e.path().filename().string();
        if (name == "pump.out" || name == "pump.err") continue;
        bool kept = false;
        for (const char* k : keep) kept = kept || name == k;
        if (!kept) out.push_back(name);
    }
    return out;
}

void put16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

struct WavSpec {
    uint16_t tag = 1;  // 1 PCM, 3 float, others compressed
    uint16_t channels = 2;
    uint32_t rate = 5513;
    uint16_t bits = 16;
    bool extensible = false;
    bool odd_chunk_first = false;  // an odd-sized chunk before fmt (padding)
};

// A WAV file with the given sample data (already in the file's coding).
void write_wav(const std::string& path, const WavSpec& w, const std::string& data) {
    std::string fmt;
    const uint16_t align = static_cast<uint16_t>(w.channels * w.bits / 8);
    put16(fmt, w.extensible ? 0xFFFE : w.tag);
    put16(fmt, w.channels);
    put32(fmt, w.rate);
    put32(fmt, w.rate * align);
    put16(fmt, align);
    put16(fmt, w.bits);
    if (w.extensible) {
        put16(fmt, 22);
        put16(fmt, w.bits);
        put32(fmt, 3);  // front left, front right
        put16(fmt, w.tag);
        fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    std::string body = "WAVE";
    if (w.odd_chunk_first) {
        body += "note";
        put32(body, 3);
        body += std::string("abc\0", 4);
    }
    body += "fmt ";
    put32(body, static_cast<uint32_t>(fmt.size()));
    body += fmt;
    body += "data";
    put32(body, static_cast<uint32_t>(data.size()));
    body += data;
    std::string file = "RIFF";
    put32(file, static_cast<uint32_t>(body.size()));
    file += body;
    std::ofstream(path, std::ios::binary) << file;
}

std::string pcm(uint16_t bits, const std::vector<int64_t>& values) {
    std::string s;
    for (int64_t v : values)
        for (int b = 0; b < bits / 8; ++b) s.push_back(static_cast<char>((static_cast<uint64_t>(v) >> (8 * b)) & 0xFF));
    return s;
}

std::string floats(const std::vector<float>& values) {
    std::string s;
    for (float f : values) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        put32(s, u);
    }
    return s;
}

// A recording written through libsndfile: interleaved values at full scale +-1.
void write_sound(const std::string& path, int format, int rate, int channels, const std::vector<double>& values) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    EXPECT_EQ(sf_writef_double(f, values.data(), static_cast<sf_count_t>(values.size()) / channels),
              static_cast<sf_count_t>(values.size()) / channels);
    sf_close(f);
}

}  // namespace

TEST(Wavepump, HelpExplainsEveryOption) {
    REQUIRE_WAVEPUMP();
    TempDir dir;
    Pump p({"--help"});
    ASSERT_TRUE(p.wait_exit(10));
    EXPECT_EQ(p.status, 0);
    const std::string text = slurp("pump.out");
    for (const char* option : {"/sr", "/ch2", "/dt", "/wav:", "/sim", "/seed:", "/fast", "/len:", "audio.dat",
                               "SIGTERM"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
}

// A command line wavepump refuses, and a word its one line must hold.
struct Refusal {
    std::vector<std::string> args;
    const char* says;
};

TEST(Wavepump, UnusableOptionsAreRefusedWithAReason) {
    REQUIRE_WAVEPUMP();
    const Refusal cases[] = {
        {{"/bogus"}, "unknown option"},
        {{"/ch1"}, "/ch2"},
        {{"/sr12x"}, "/sr"},
        {{"/dt0"}, "/dt"},
        {{"/fast"}, "/fast"},
        {{"/sim", "/wav:a.wav"}, "one of them"},
        {{"/seed:3"}, "/sim"},
        {{"/sim", "/len:-1"}, "/len"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        Pump p(c.args);
        ASSERT_TRUE(p.wait_exit(10));
        EXPECT_EQ(p.status, 2) << c.says;
        EXPECT_NE(slurp("pump.err").find(c.says), std::string::npos) << slurp("pump.err");
        EXPECT_TRUE(leftovers({}).empty());
    }
}

// Every coding wavepump reads, to 16 bits with rounding (halves to even) and clipping.
TEST(Wavepump, WavCodingsBecomeRounded16BitFrames) {
    REQUIRE_WAVEPUMP();
    const struct {
        const char* what;
        WavSpec format;
        std::string data;
        std::vector<int16_t> expected;
    } cases[] = {
        {"16-bit", {1, 2, 5513, 16}, pcm(16, {0, 1, -1, 32767, -32768, 1234}), {0, 1, -1, 32767, -32768, 1234}},
        {"24-bit",
         {1, 2, 5513, 24},
         pcm(24, {128, 384, 0x7FFFFF, -8388608, -384, 256 * 1234, -129, 0}),
         {0, 2, 32767, -32768, -2, 1234, -1, 0}},
        {"32-bit",
         {1, 2, 5513, 32},
         pcm(32, {32768, 98304, 2147483647, -2147483647 - 1, -7 * 65536, 65535}),
         {0, 2, 32767, -32768, -7, 1}},
        {"float",
         {3, 2, 5513, 32},
         floats({0.0f, 1.0f, -1.0f, 0.5f, 1.5f / 32768, 0.5f / 32768, 2.0f, -3.0f}),
         {0, 32767, -32768, 16384, 2, 0, 32767, -32768}},
        {"extensible 24-bit", {1, 2, 5513, 24, true}, pcm(24, {512, -512}), {2, -2}},
        {"extensible float, padded chunk", {3, 2, 5513, 32, true, true}, floats({0.25f, -0.25f}), {8192, -8192}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_wav("in.wav", c.format, c.data);
        Pump p({"/wav:in.wav", "/fast", "/sr5513"});
        std::vector<int16_t> got = samples_of(consume(p, 20));
        ASSERT_TRUE(p.exited) << c.what;
        EXPECT_EQ(p.status, 0) << c.what << ": " << slurp("pump.err");
        EXPECT_EQ(got, c.expected) << c.what;
        EXPECT_TRUE(leftovers({"in.wav"}).empty()) << c.what;
    }
}

TEST(Wavepump, WavItCannotReadIsRefusedByName) {
    REQUIRE_WAVEPUMP();
    const struct {
        const char* what;
        std::function<void()> make;
        std::vector<std::string> args;
        std::vector<const char*> says;
    } cases[] = {
        {"mono", [] { write_wav("in.wav", {1, 1, 5513, 16}, pcm(16, {1, 2})); }, {"/wav:in.wav"}, {"mono"}},
        {"compressed",
         [] { write_sound("in.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 5513, 2, std::vector<double>(400, 0.1)); },
         {"/wav:in.wav"},
         {"compressed audio (IMA ADPCM)"}},
        {"malformed fmt", [] { write_wav("in.wav", {2, 2, 5513, 4}, "abcd"); }, {"/wav:in.wav"}, {"damaged", "fmt"}},
        {"no data", [] { std::ofstream("in.wav") << std::string("RIFF\x10\0\0\0WAVEfmt ", 16); }, {"/wav:in.wav"},
         {"damaged", "data"}},
        {"directory", [] { fs::create_directory("in.wav"); }, {"/wav:in.wav"}, {"in.wav: not a regular file"}},
        {"mono FLAC", [] { write_sound("in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 5513, 1, {0.5, 0.25}); },
         {"/wav:in.flac"}, {"in.flac: mono"}},
        {"8-bit", [] { write_wav("in.wav", {1, 2, 5513, 8}, "ab"); }, {"/wav:in.wav"}, {"8-bit PCM"}},
        {"not a WAV", [] { std::ofstream("in.wav") << "hello, this is text"; }, {"/wav:in.wav"}, {"not a WAV"}},
        {"missing", [] {}, {"/wav:in.wav"}, {"in.wav", "No such file"}},
        {"other rate",
         [] { write_wav("in.wav", {1, 2, 48000, 16}, pcm(16, {1, 2})); },
         {"/wav:in.wav", "/sr5513"},
         {"48000", "5513"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        c.make();
        Pump p(c.args);
        ASSERT_TRUE(p.wait_exit(10)) << c.what;
        EXPECT_EQ(p.status, 1) << c.what;
        const std::string err = slurp("pump.err");
        for (const char* s : c.says) EXPECT_NE(err.find(s), std::string::npos) << c.what << ": " << err;
        EXPECT_FALSE(fs::exists("audio.dat")) << c.what;
    }
}

// Without /sr a WAV is sent at its own rate.
TEST(Wavepump, WavWithoutRateUsesItsOwn) {
    REQUIRE_WAVEPUMP();
    TempDir dir;
    std::vector<int64_t> v;
    for (int i = 0; i < 2 * 12000; ++i) v.push_back(i % 1000);
    write_wav("in.wav", {1, 2, 8000, 16}, pcm(16, v));
    Pump p({"/wav:in.wav", "/fast", "/dt1"});
    std::vector<std::string> files = consume(p, 20);
    EXPECT_EQ(p.status, 0);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].size(), 8000u * 4);  // one second at 8000 Hz
    EXPECT_EQ(files[1].size(), 4000u * 4);
    EXPECT_NE(slurp("pump.err").find("%"), std::string::npos);  // the progress bar
}

// The simulated station: files of /dt seconds, /len in all, the same audio for
// the same seed.
TEST(Wavepump, SimulatedStationIsDeterministicAndCut) {
    REQUIRE_WAVEPUMP();
    std::vector<std::vector<std::string>> runs;
    for (int run = 0; run < 2; ++run) {
        TempDir dir;
        Pump p({"/sim", "/seed:5", "/fast", "/dt0.5", "/len:2", "/sr5513"});
        runs.push_back(consume(p, 20));
        EXPECT_EQ(p.status, 0);
        EXPECT_TRUE(leftovers({}).empty());
    }
    ASSERT_EQ(runs[0].size(), 5u);  // 4 x 2756 frames + 2
    for (int i = 0; i < 4; ++i) EXPECT_EQ(runs[0][i].size(), 2756u * 4);
    EXPECT_EQ(runs[0][4].size(), 2u * 4);
    EXPECT_EQ(runs[0], runs[1]);
}

// A stop ends the recorder at once and cleanly: no temporary file, the complete
// file not yet taken stays.
TEST(Wavepump, StopsOnSignalsLeavingNoTemporaryFile) {
    REQUIRE_WAVEPUMP();
    for (int sig : {SIGTERM, SIGINT}) {
        TempDir dir;
        Pump p({"/sim", "/dt0.2"});  // real time, no end
        ASSERT_TRUE(eventually([] { return fs::exists("audio.dat"); }, 10)) << slurp("pump.err");
        kill(p.pid, sig);
        ASSERT_TRUE(p.wait_exit(5));
        EXPECT_EQ(p.status, 0) << sig;
        EXPECT_EQ(fs::file_size("audio.dat"), 1103u * 4);
        EXPECT_TRUE(leftovers({"audio.dat"}).empty());
    }
}

// A recorder the station started ends when the station's end of the watch pipe closes.
TEST(Wavepump, EndsWhenTheStationThatStartedItEnds) {
    REQUIRE_WAVEPUMP();
    TempDir dir;
    int watch[2];
    ASSERT_EQ(pipe2(watch, O_CLOEXEC), 0);
    Pump p({"/sim", "/dt0.2"}, {"WAVEPUMP_PARENT_FD=3"}, watch[0]);
    close(watch[0]);
    ASSERT_TRUE(eventually([] { return fs::exists("audio.dat"); }, 10)) << slurp("pump.err");
    EXPECT_FALSE(p.poll_exit());  // runs while the station does
    close(watch[1]);
    ASSERT_TRUE(p.wait_exit(5));
    EXPECT_EQ(p.status, 0);
    EXPECT_NE(slurp("pump.err").find("moravine has ended"), std::string::npos);
    EXPECT_TRUE(leftovers({"audio.dat"}).empty());
}

// Real time: a paced source releases a file when its audio would have been recorded.
TEST(Wavepump, RealTimeHoldsFilesBackUntilTheirTime) {
    REQUIRE_WAVEPUMP();
    TempDir dir;
    const auto start = Clock::now();
    Pump p({"/sim", "/sr5000", "/dt0.5", "/len:1"});  // two files of 2500 frames
    std::vector<std::string> files = consume(p, 20);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(files.size(), 2u);
    EXPECT_GE(took, 0.95);  // two files of half a second
    EXPECT_EQ(p.status, 0);
}

// The sound card path through SDL's disk audio driver, which records from a file.
TEST(Wavepump, SoundCardFramesArriveInOrder) {
    REQUIRE_WAVEPUMP();
    TempDir dir;
    std::string raw;
    for (int i = 0; i < 8000; ++i) {
        put16(raw, static_cast<uint16_t>(i));
        put16(raw, static_cast<uint16_t>(-i - 1));
    }
    std::ofstream("in.raw", std::ios::binary) << raw;
    Pump p({"/sr5513", "/ch2", "/dt0.25", "/len:1"}, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILEIN=in.raw"});
    std::vector<int16_t> got = samples_of(consume(p, 30));
    EXPECT_EQ(p.status, 0) << slurp("pump.err");
    ASSERT_EQ(got.size(), 2u * 5513);
    for (int i = 0; i < 5513; ++i) {
        ASSERT_EQ(got[2 * i], i);
        ASSERT_EQ(got[2 * i + 1], -i - 1);
    }
    EXPECT_TRUE(leftovers({"in.raw"}).empty());
}

// The recorder against the station's real file loop, in this process: every
// frame of the WAV arrives once and in order, and nothing is left behind.
TEST(Wavepump, FeedsTheFileLoopEveryFrameOnceInOrder) {
    REQUIRE_WAVEPUMP();
    TempDir dir;
    const int frames = 20000;
    std::vector<int64_t> v;
    for (int i = 0; i < frames; ++i) {
        v.push_back(i);
        v.push_back(-i - 1);
    }
    write_wav("in.wav", {1, 2, 5513, 16}, pcm(16, v));

    FakePlatform fake;
    Station st(fake);
    st.options.source = 1;
    st.options.readout_on = 0;
    ASSERT_NO_THROW(startup(st));

    Pump pump({"/wav:in.wav", "/fast", "/sr5513", "/dt0.3"});
    std::vector<int16_t> arrived;
    int64_t seen = 0;
    bool ring_ok = true;
    const auto until = Clock::now() + std::chrono::seconds(30);
    fake.on_poll = [&](FakePlatform& f) {
        if (st.file_capture.bytes_read != seen) {
            seen = st.file_capture.bytes_read;
            const std::vector<uint8_t>& c = st.file_capture.chunk;
            const int n = static_cast<int>(c.size() / 4);
            for (int j = 0; j < n; ++j) {
                const auto e = static_cast<int16_t>(c[4 * j] | (c[4 * j + 1] << 8));
                const auto h = static_cast<int16_t>(c[4 * j + 2] | (c[4 * j + 3] << 8));
                arrived.push_back(e);
                arrived.push_back(h);
                // The frame is in the ring where it was stored.
                const int at = (st.sched.fill_pos - 2 * (n - j)) & st.ring.ring_mask;
                ring_ok = ring_ok && st.ring.samples[at] == e && st.ring.samples[at + 1] == h;
            }
        }
        if (arrived.size() >= 2u * frames || Clock::now() > until) f.window_closed = true;
    };
    // The fake's wait returns at once; a millisecond keeps the test from spinning.
    fake.on_idle = [](FakePlatform&) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    try {
        file_loop(st);
    } catch (const ProgramEnd&) {
    }
    ASSERT_EQ(arrived.size(), 2u * frames) << slurp("pump.err");
    for (int i = 0; i < frames; ++i) {
        ASSERT_EQ(arrived[2 * i], i);
        ASSERT_EQ(arrived[2 * i + 1], -i - 1);
    }
    EXPECT_TRUE(ring_ok);
    // Blocks complete after frames 1024, 1536, ... up to 20000.
    EXPECT_EQ(st.sched.blocks_completed, 38);
    ASSERT_TRUE(pump.wait_exit(10));
    EXPECT_EQ(pump.status, 0) << slurp("pump.err");
    EXPECT_TRUE(leftovers({"in.wav"}).empty());
}

// A scene file: its transmitters arrive from the bearing to their place, listed at
// the start; a bad scene or a place without the station's own is refused by line.
TEST(Wavepump, SimulatedSceneFromAFile) {
    REQUIRE_WAVEPUMP();
    const char* scene =
        "{\"base_hz\": 135500, \"noise_db\": -95, \"transmitters\": [\n"
        "  {\"freq_hz\": 137100.0, \"level_db\": -30, \"lat\": 50.1, \"lon\": 8.6},\n"
        "  {\"freq_hz\": 136300.0, \"level_db\": -35, \"bearing_deg\": 120}]}\n";
    {
        TempDir dir;
        std::ofstream("net.json") << scene;
        Pump p({"/sim", "/scene:net.json", "/lat:49", "/lon:9", "/fast", "/len:2", "/dt1"});
        std::vector<std::string> files = consume(p, 20);
        EXPECT_EQ(p.status, 0) << slurp("pump.err");
        ASSERT_EQ(files.size(), 2u);
        const std::string err = slurp("pump.err");
        // 49N 9E to 50.1N 8.6E on WGS84: 346.84 deg, 125.7 km.
        EXPECT_NE(err.find("137100.0 Hz, -30.0 dB, from 346.84 deg, 125.7 km away"), std::string::npos) << err;
        EXPECT_NE(err.find("136300.0 Hz, -35.0 dB, from 120.00 deg\n"), std::string::npos) << err;
        EXPECT_TRUE(leftovers({"net.json"}).empty());
    }
    const struct {
        std::vector<std::string> args;
        std::string file;
        const char* says;
    } refused[] = {
        {{"/sim", "/scene:net.json", "/fast"}, scene, "net.json:2: transmitters[0]: has a place"},
        {{"/sim", "/scene:net.json", "/lat:49", "/lon:9"},
         "{\"transmitters\": [\n {\"freq_hz\": 1e3,\n \"level_db\": \"-3\", \"bearing_deg\": 5}]}",
         "net.json:3: transmitters[0].level_db: must be a number"},
        {{"/sim", "/scene:net.json", "/sr4000"}, "{\"transmitters\": [{\"freq_hz\": 137600, \"level_db\": -3,"
                                                 " \"bearing_deg\": 5}]}",
         "net.json:1: transmitters[0].freq_hz: 137600.0 Hz is outside the band"},
        {{"/sim", "/scene:missing.json"}, "", "missing.json: No such file"},
        {{"/scene:net.json"}, scene, "/sim"},
        {{"/sim", "/lat:49"}, "", "give both"},
        {{"/sim", "/lat:91", "/lon:0"}, "", "/lat:"},
        {{"/sim", "/lat:1", "/lon:1e999"}, "", "/lon:"},
    };
    for (const auto& c : refused) {
        TempDir dir;
        if (!c.file.empty()) std::ofstream("net.json") << c.file;
        Pump p(c.args);
        ASSERT_TRUE(p.wait_exit(10));
        EXPECT_EQ(p.status, 2) << c.says;
        EXPECT_NE(slurp("pump.err").find(c.says), std::string::npos) << slurp("pump.err");
        EXPECT_FALSE(fs::exists("audio.dat")) << c.says;
    }
}

// Every container and coding of the recordings observers keep, written here by
// libsndfile: the same 16-bit frames come out (wider codings rounded to 16 bits).
TEST(Wavepump, RecordingsInEveryContainerAndCoding) {
    REQUIRE_WAVEPUMP();
    std::vector<double> values;
    std::vector<int16_t> expected;
    for (int i = 0; i < 2 * 7000; ++i) {
        const int v = static_cast<int>(std::lround(30000 * std::sin(i * 0.0123))) * (i % 2 ? -1 : 1);
        values.push_back(v / 32768.0);
        expected.push_back(static_cast<int16_t>(v));
    }
    const struct {
        const char* file;
        int format;
    } cases[] = {
        {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},   {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"a.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE},   {"a.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_32},
        {"a.rf64", SF_FORMAT_RF64 | SF_FORMAT_FLOAT},  {"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24}, {"a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"a.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_sound(c.file, c.format, 5513, 2, values);
        Pump p({std::string("/wav:") + c.file, "/fast", "/dt0.5"});
        std::vector<std::string> files = consume(p, 20);
        EXPECT_EQ(p.status, 0) << c.file << " " << std::hex << c.format << ": " << slurp("pump.err");
        EXPECT_EQ(samples_of(files), expected) << c.file << " " << std::hex << c.format;
        EXPECT_EQ(files.size(), 3u);  // 2756 + 2756 + 1488 frames
        const std::string err = slurp("pump.err");
        EXPECT_NE(err.find("100%  1.3 of 1.3 s"), std::string::npos) << err;  // the progress bar
    }
}

// A recording cut short in the middle of its data: what is there is handed on; a
// FLAC stream cut off is a read error, told, with status 1.
TEST(Wavepump, RecordingCutShortIsHandedOnAsFarAsItGoes) {
    REQUIRE_WAVEPUMP();
    std::vector<double> values;  // noise, which FLAC cannot pack much
    uint32_t x = 1;
    for (int i = 0; i < 2 * 20000; ++i) {
        x = x * 1664525u + 1013904223u;
        values.push_back(static_cast<double>(x >> 16) / 65536.0 - 0.5);
    }
    {
        TempDir dir;
        write_sound("a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 5513, 2, values);
        fs::resize_file("a.wav", 44 + 4 * 8000 + 3);  // a frame and a half more than 8000
        Pump p({"/wav:a.wav", "/fast"});
        std::vector<int16_t> got = samples_of(consume(p, 20));
        EXPECT_EQ(p.status, 0) << slurp("pump.err");
        EXPECT_EQ(got.size(), 2u * 8000);
    }
    {
        TempDir dir;
        write_sound("a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 5513, 2, values);
        fs::resize_file("a.flac", fs::file_size("a.flac") / 2);
        Pump p({"/wav:a.flac", "/fast"});
        std::vector<int16_t> got = samples_of(consume(p, 20));
        ASSERT_TRUE(p.exited);
        const std::string err = slurp("pump.err");
        EXPECT_LT(got.size(), values.size()) << err;
        EXPECT_GT(got.size(), values.size() / 4) << err;
        EXPECT_EQ(p.status, 1) << err;
        EXPECT_NE(err.find("wavepump: a.flac: "), std::string::npos) << err;
        EXPECT_NE(err.find("the rest is not read"), std::string::npos) << err;
    }
}

// An RF64 recording beyond 4 GiB (a sparse file): its length is read whole, and
// its start is handed on.
TEST(Wavepump, RecordingBeyondFourGigabytes) {
    REQUIRE_WAVEPUMP();
    TempDir dir;
    std::vector<double> values;
    for (int i = 0; i < 2 * 100; ++i) values.push_back((i + 1) / 32768.0);
    write_sound("big.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 5513, 2, values);
    // The ds64 chunk after "RF64", size, "WAVE": RIFF size, data size, sample count.
    const uint64_t data = 5ull << 30, start = fs::file_size("big.rf64") - 400;
    {
        std::fstream f("big.rf64", std::ios::in | std::ios::out | std::ios::binary);
        char head[16];
        f.read(head, 16);
        ASSERT_EQ(std::string(head + 12, 4), "ds64");
        auto put64 = [&](std::streamoff at, uint64_t v) {
            f.seekp(at);
            for (int b = 0; b < 8; ++b) f.put(static_cast<char>((v >> (8 * b)) & 0xFF));
        };
        put64(20, start + data - 8);
        put64(28, data);
        put64(36, data / 4);
    }
    fs::resize_file("big.rf64", start + data);  // zeros after the first 100 frames, no disk used
    Pump p({"/wav:big.rf64", "/fast", "/len:1", "/dt1"});
    std::vector<std::string> files = consume(p, 20);
    EXPECT_EQ(p.status, 0) << slurp("pump.err");
    std::vector<int16_t> got = samples_of(files);
    ASSERT_EQ(got.size(), 2u * 5513);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(got[static_cast<size_t>(i)], i + 1);
    EXPECT_EQ(got[200], 0);
    char length[64];
    std::snprintf(length, sizeof length, "5513 Hz, %.1f s)", static_cast<double>(data / 4) / 5513);
    EXPECT_NE(slurp("pump.err").find(length), std::string::npos) << slurp("pump.err");
}

namespace {

// How often the process has gone to sleep and woken up so far.
long wakeups(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

}  // namespace

// While its file waits to be taken, or while it waits for the time of the next
// one, the recorder sleeps until something happens: a deletion wakes it (the
// next file follows at once), and so does a stop; nothing wakes it in between.
TEST(Wavepump, WaitsWithoutWakingUp) {
    REQUIRE_WAVEPUMP();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"/sim", "/fast", "/dt0.1"}, std::vector<std::string>{"/sim", "/dt3"}}) {
        TempDir dir;
        Pump p(args);
        const bool fast = args[1] == "/fast";
        if (fast) {
            ASSERT_TRUE(eventually([] { return fs::exists("audio.dat"); }, 10)) << slurp("pump.err");
            fs::remove("audio.dat");
            ASSERT_TRUE(eventually([] { return fs::exists("audio.dat"); }, 5)) << "the next file follows the deletion";
        } else {
            ASSERT_TRUE(eventually([&] { return wakeups(p.pid) > 0 && slurp("pump.err").find("in real time") !=
                                                                           std::string::npos; }, 10));
        }
        // Half a second of waiting: a poll every few milliseconds would wake it
        // about a hundred times.
        const long before = wakeups(p.pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const long after = wakeups(p.pid);
        ASSERT_GE(before, 0);
        EXPECT_LT(after - before, 5) << (fast ? "waiting to be taken" : "waiting for its time");
        kill(p.pid, SIGTERM);
        ASSERT_TRUE(p.wait_exit(5));
        EXPECT_EQ(p.status, 0);
    }
}

// Values beyond what the recorder's arithmetic carries are refused like any other.
TEST(Wavepump, AbsurdNumbersAreRefused) {
    REQUIRE_WAVEPUMP();
    const Refusal cases[] = {
        {{"/sim", "/len:1e300"}, "/len"}, {{"/sim", "/len:inf"}, "/len"}, {{"/sim", "/len:nan"}, "/len"},
        {{"/sim", "/len:1.1e8"}, "/len"}, {{"/sim", "/dt1e300"}, "/dt"},  {{"/sim", "/sr1e9"}, "/sr"},
        {{"/sim", "/lat:nan", "/lon:0"}, "/lat"}, {{"/sim", "/lat:0", "/lon:-inf"}, "/lon"},
        {{"/sim", "/seed:99999999999999999999"}, "/seed"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        Pump p(c.args);
        ASSERT_TRUE(p.wait_exit(10));
        EXPECT_EQ(p.status, 2) << c.args.back();
        const std::string err = slurp("pump.err");
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_FALSE(fs::exists("audio.dat"));
    }
}

// A recorder killed outright leaves its temporary file; the next one removes
// those of recorders that no longer run, and nothing else.
TEST(Wavepump, RemovesTemporaryFilesOfRecordersThatDied) {
    REQUIRE_WAVEPUMP();
    TempDir dir;
    const pid_t dead = [] {  // a process number that has just ended
        pid_t child = fork();
        if (child == 0) _exit(0);
        waitpid(child, nullptr, 0);
        return child;
    }();
    const std::string stale = "audio.dat." + std::to_string(dead) + ".part";
    const std::string alive = "audio.dat." + std::to_string(getpid()) + ".part";  // this test runs
    for (const std::string& name : {stale, alive, std::string("audio.dat.12x.part"), std::string("audio.dat.part"),
                                    std::string("other.dat.1.part"), std::string("audio.dat.0.part")})
        std::ofstream(name) << "x";
    Pump p({"/sim", "/fast", "/len:0.1"});
    consume(p, 20);
    EXPECT_EQ(p.status, 0) << slurp("pump.err");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_NE(slurp("pump.err").find("removed ./" + stale + ", left by a recorder that is no longer running"),
              std::string::npos) << slurp("pump.err");
    std::vector<std::string> left = leftovers({});
    std::sort(left.begin(), left.end());
    std::vector<std::string> kept = {alive, "audio.dat.0.part", "audio.dat.12x.part", "audio.dat.part",
                                     "other.dat.1.part"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(left, kept);

    // The help says so, and no longer that nothing is ever left.
    Pump help({"--help"});
    ASSERT_TRUE(help.wait_exit(10));
    const std::string text = slurp("pump.out");
    EXPECT_NE(text.find("SIGKILL"), std::string::npos) << text;
    EXPECT_NE(text.find("audio.dat.<pid>.part"), std::string::npos) << text;
    EXPECT_EQ(text.find("never leaves a"), std::string::npos) << text;
}
