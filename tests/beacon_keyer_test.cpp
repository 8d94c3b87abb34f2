// SPDX-License-Identifier: GPL-3.0-or-later
// The Morse keyer: code table, tick-by-tick keying of RTS and speaker, tone programming.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/station.h"
#include "beacon/morse_keyer.h"
#include "platform/fake/fake_platform.h"

namespace {

constexpr int32_t kCom1 = 0x3F8;

// A keyer on the fake platform with its outputs recorded tick by tick.
struct Bench {
    FakePlatform fake;
    Station st{fake};

    Bench(int dot_blocks, int dash_dots, int32_t port = kCom1, int tone_on = 1) {
        st.options.dot_blocks = static_cast<int16_t>(dot_blocks);
        st.options.dash_dots = static_cast<int16_t>(dash_dots);
        st.options.keyer_port = port;
        st.options.tone_on = static_cast<int16_t>(tone_on);
        if (port != 0) fake.serial_ports_present = {port};
        init_keyer(st.keyer, st.options, st.platform);
        fake.speaker_edges.clear();
        fake.rts_edges.clear();
    }

    // The state handle_key leaves after Escape, and the idle state after start-up.
    void idle() {
        st.keyer.element_index = 9;
        st.keyer.countdown = 0;
    }

    // One character per tick: 'D' / 'U' when the tick wrote key down / key up to the
    // outputs, 'd' / 'u' when it wrote nothing and the key stays down / up.
    std::string run(int ticks) {
        std::string trace;
        for (int t = 0; t < ticks; ++t) {
            size_t speaker_before = fake.speaker_edges.size();
            size_t rts_before = fake.rts_edges.size();
            keyer_tick(st.keyer, st.options, st.platform);
            size_t speaker_calls = fake.speaker_edges.size() - speaker_before;
            size_t rts_calls = fake.rts_edges.size() - rts_before;
            bool tone = st.options.tone_on == 1;
            bool rts = st.options.keyer_port != 0;
            const int tick = t + 1;
            if (!tone) {
                EXPECT_EQ(speaker_calls, 0u) << "tick " << tick;
            }
            if (!rts) {
                EXPECT_EQ(rts_calls, 0u) << "tick " << tick;
            }
            if (tone && rts) {
                EXPECT_EQ(speaker_calls, rts_calls) << "tick " << tick;
            }
            EXPECT_LE(speaker_calls, 1u) << "tick " << tick;
            EXPECT_LE(rts_calls, 1u) << "tick " << tick;
            bool wrote = speaker_calls + rts_calls > 0;
            bool down = st.keyer.key_down == 1;
            if (speaker_calls) {
                EXPECT_EQ(fake.speaker_edges.back(), down) << "tick " << tick;
            }
            if (rts_calls) {
                EXPECT_EQ(fake.rts_edges.back().first, st.options.keyer_port) << "tick " << tick;
                EXPECT_EQ(fake.rts_edges.back().second, down) << "tick " << tick;
            }
            if (wrote) level_ = down;
            EXPECT_EQ(down, level_) << "the key changed without a write at tick " << tick;
            if (tone) {
                EXPECT_EQ(st.keyer.speaker_on, level_ ? 1 : 0) << "tick " << tick;
            }
            trace += wrote ? (level_ ? 'D' : 'U') : (level_ ? 'd' : 'u');
        }
        return trace;
    }

private:
    bool level_ = false;  // the outputs as last written
};

// The lengths of the key-down runs of a trace read as dots (1 tick) and dashes (3 ticks).
std::string elements(const std::string& trace) {
    std::string code;
    int run = 0;
    for (char c : trace + 'U') {
        if (c == 'D' || c == 'd') {
            ++run;
        } else if (run > 0) {
            code += run == 1 ? '.' : run == 3 ? '-' : '?';
            run = 0;
        }
    }
    return code;
}

}  // namespace

TEST(MorseTable, TextAndLength) {
    std::string t = build_morse_table();
    EXPECT_EQ(t.size(), 299u);
    EXPECT_EQ(t.substr(0, 24), " ..-.-.- --....- ,--..--");
    EXPECT_EQ(t.substr(t.size() - 15), " +.-.-. #...-.-");
    // The three code page 437 letters and the blank's own entry before ":".
    auto at = [&](const std::string& s) { return t.find(s); };
    EXPECT_NE(at("z--.. \x84.-.- \x94---. \x81..-- 0-----"), std::string::npos);
    EXPECT_NE(at("=-...-  :---..."), std::string::npos);
    EXPECT_EQ(at("  "), at("=-...-  :") + 6);
}

struct CodeCase {
    std::string ch;
    std::string code;
};

// Every character the operator can type, sent through the keyer and read back
// from the key-down runs: the table and the lookup together.
TEST(MorseKeyer, EveryTableCharacterKeysItsCode) {
    const std::vector<CodeCase> cases = {
        {"a", ".-"},     {"b", "-..."},   {"c", "-.-."},   {"d", "-.."},    {"e", "."},
        {"f", "..-."},   {"g", "--."},    {"h", "...."},   {"i", ".."},     {"j", ".---"},
        {"k", "-.-"},    {"l", ".-.."},   {"m", "--"},     {"n", "-."},     {"o", "---"},
        {"p", ".--."},   {"q", "--.-"},   {"r", ".-."},    {"s", "..."},    {"t", "-"},
        {"u", "..-"},    {"v", "...-"},   {"w", ".--"},    {"x", "-..-"},   {"y", "-.--"},
        {"z", "--.."},   {"0", "-----"},  {"1", ".----"},  {"2", "..---"},  {"3", "...--"},
        {"4", "....-"},  {"5", "....."},  {"6", "-...."},  {"7", "--..."},  {"8", "---.."},
        {"9", "----."},  {".", ".-.-.-"}, {"-", "-....-"}, {",", "--..--"}, {"/", "-..-."},
        {"?", "..--.."}, {"=", "-...-"},  {":", "---..."}, {"+", ".-.-."},  {"#", "...-.-"},
        {"\x84", ".-.-"}, {"\x94", "---."}, {"\x81", "..--"}, {" ", ""},
        {"Q", "--.-"},   {"Z", "--.."},
    };
    for (const CodeCase& c : cases) {
        Bench b(1, 3);
        b.idle();
        b.st.keyer.tx_text = c.ch;
        std::string trace = b.run(40);
        EXPECT_EQ(elements(trace), c.code) << "character code " << (int)(unsigned char)c.ch[0] << " trace " << trace;
        EXPECT_EQ(trace.substr(trace.size() - 3), "UUU") << "keyer not idle after " << c.ch;
    }
}

struct TraceCase {
    const char* name;
    int dot_blocks;
    int dash_dots;
    bool from_startup;     // fresh keyer (element_index and table_pos 0) instead of idle
    std::string tx_text;
    std::string trace;     // per tick, see Bench::run
    int escape_after = 0;  // Escape in text entry after this many ticks (0 = none)
    std::string typed_after_escape = "";
    std::string trace_after_escape = "";
};

void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

class KeyerTrace : public ::testing::TestWithParam<TraceCase> {};

TEST_P(KeyerTrace, TicksAsExpected) {
    const TraceCase& c = GetParam();
    Bench b(c.dot_blocks, c.dash_dots);
    if (!c.from_startup) b.idle();
    b.st.keyer.tx_text = c.tx_text;
    if (c.escape_after == 0) {
        EXPECT_EQ(b.run(static_cast<int>(c.trace.size())), c.trace);
        EXPECT_TRUE(b.st.keyer.tx_text.empty());
        return;
    }
    EXPECT_EQ(b.run(c.escape_after), c.trace);
    // What handle_key does on Escape during text entry.
    b.st.keyer.tx_text = "";
    b.st.keyer.element_index = 9;
    b.st.keyer.countdown = 0;
    b.st.keyer.tx_text = c.typed_after_escape;
    EXPECT_EQ(b.run(static_cast<int>(c.trace_after_escape.size())), c.trace_after_escape);
}

INSTANTIATE_TEST_SUITE_P(
    Timing, KeyerTrace,
    ::testing::Values(
        // Tick 1 takes it, tick 2 down, tick 3 up, ticks 4-5 end gap, tick 6 idle.
        TraceCase{"e_from_idle", 1, 3, false, "e", "UDUUuUUU"},
        TraceCase{"upper_case_sent_as_lower", 1, 3, false, "E", "UDUUuUUU"},
        // a, then 4 + 3 = 7 key-up ticks before b's first element.
        TraceCase{"word_gap", 1, 3, false, "a b", "UDUDddUUuUUuUDddUDUDUDUUuUU"},
        TraceCase{"character_gap", 1, 3, false, "ee", "UDUUuUDUUuU"},
        // One dot per dash: the end gap still lasts one tick.
        TraceCase{"dash_one_dot", 1, 1, false, "ee", "UDUUUDUUU"},
        TraceCase{"two_blocks_per_dot", 2, 3, false, "a", "UDdUuDdddddUuUuuuUU"},
        // The first tick reads the table's leading blank: an end gap, then idle.
        TraceCase{"startup_tick", 1, 3, true, "", "UuUUU"},
        TraceCase{"startup_tick_with_text", 1, 3, true, "e", "UuUDUUuU"},
        // Dropped: not in the table, and upper-case code page 437 letters are not lowered.
        TraceCase{"unknown_character_dropped", 1, 3, false, "!e", "UUDUUuU"},
        TraceCase{"cp437_upper_case_dropped", 1, 3, false, "\x8e" "e", "UUDUUuU"},
        TraceCase{"nul_dropped", 1, 3, false, std::string(1, '\0') + "e", "UUDUUuU"},
        // Escape in the middle of a dash: cut to the one-dot gap, then idle; a
        // character typed afterwards is sent from the idle tick on.
        TraceCase{"escape_mid_dash", 2, 3, false, "tm", "UDd", 3, "", "UuUUU"},
        TraceCase{"escape_then_typing", 2, 3, false, "tm", "UDd", 3, "e", "UuUDdUuUuuuUU"},
        // Escape during an end gap: the next tick is already idle.
        TraceCase{"escape_in_end_gap", 1, 3, false, "ee", "UDUU", 4, "", "UUU"}),
    [](const ::testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

TEST(MorseKeyer, NoSerialPortKeysTheToneAlone) {
    Bench b(1, 3, 0);
    b.idle();
    b.st.keyer.tx_text = "e";
    rts_on(b.st.options, b.st.platform);
    rts_off(b.st.options, b.st.platform);
    EXPECT_EQ(b.run(8), "UDUUuUUU");
    EXPECT_TRUE(b.fake.rts_edges.empty());
    EXPECT_EQ(b.fake.speaker_edges, (std::vector<bool>{false, true, false, false, false, false, false}));
}

TEST(MorseKeyer, NoToneLeavesTheSpeakerAlone) {
    Bench b(1, 3, kCom1, 0);
    EXPECT_TRUE(b.fake.divisors.empty());
    EXPECT_EQ(b.st.keyer.actual_tone, 0.0f);
    b.idle();
    b.st.keyer.tx_text = "t";
    EXPECT_EQ(b.run(8), "UDddUUuU");
    EXPECT_TRUE(b.fake.speaker_edges.empty());
    EXPECT_EQ(b.st.keyer.speaker_on, 0);
    EXPECT_EQ(b.st.keyer.actual_tone, 0.0f);
}

struct ToneCase {
    float tone_freq;
    int32_t divisor;
    float actual_tone;
    float tone_freq_after;
};

TEST(MorseKeyer, ProgramToneDivisorAndActualTone) {
    const ToneCase cases[] = {
        {10.0f, 62801, 0x1.2fffbep+4f, 19.0f},   // raised to 19 Hz: 18.99994
        {-300.0f, 62801, 0x1.2fffbep+4f, 19.0f},
        {19.0f, 62801, 0x1.2fffbep+4f, 19.0f},
        {2277.123f, 524, 2277.1279296875f, 2277.123f},
        {2200.0f, 542, 2201.503662109375f, 2200.0f},
        // 1193215 / f exactly half-way: rounded to the even divisor.
        {1670.0f, 714, 1671.16943359375f, 1670.0f},    // 714.5
        {334.0f, 3572, 334.0467529296875f, 334.0f},    // 3572.5
        {14290.0f, 84, 14204.9404296875f, 14290.0f},  // 83.5
    };
    for (const ToneCase& c : cases) {
        FakePlatform fake;
        Station st{fake};
        st.options.tone_freq = c.tone_freq;
        program_tone(st.keyer, st.options, st.platform);
        EXPECT_EQ(fake.divisors, std::vector<int>{c.divisor}) << c.tone_freq;
        EXPECT_EQ(st.keyer.actual_tone, c.actual_tone) << c.tone_freq;
        EXPECT_EQ(st.options.tone_freq, c.tone_freq_after) << c.tone_freq;
        EXPECT_TRUE(fake.speaker_edges.empty()) << "programming the tone does not gate the speaker";
    }
}
