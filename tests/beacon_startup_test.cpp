// SPDX-License-Identifier: GPL-3.0-or-later
// The keyer in the station's start-up and at the ends of a run: tone, serial-port
// check, transmitter off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/main_flow.h"
#include "app/station.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"

namespace {

constexpr int32_t kCom1 = 0x3F8;
constexpr int32_t kCom2 = 0x2F8;
const std::string kNoPort = "tx com port not available, tone only";

using RtsEdges = std::vector<std::pair<int32_t, bool>>;

// One row gives the settings before start-up and the state expected after it. A port_after of 0
// for a non-zero keyer_port means the port was dropped, and message says whether the console must
// report that.
struct StartCase {
    const char* name;
    int32_t keyer_port;
    int16_t tone_on;
    std::vector<int32_t> ports_present;
    int32_t port_after;
    bool message;
    std::vector<int> divisors;
    RtsEdges rts_edges;
};

// A live station on the fake platform, started with the given keyer settings.
struct LiveStation {
    TempDir dir;
    FakePlatform fake;
    Station st{fake};
    // Stays -1 when startup returns normally. A ProgramEnd replaces it with its exit status, so
    // the tests assert -1 before they look at anything else.
    int status = -1;

    LiveStation(int32_t keyer_port, int16_t tone_on, std::vector<int32_t> present) {
        st.options.keyer_port = keyer_port;
        st.options.tone_on = tone_on;
        fake.serial_ports_present = std::move(present);
        try {
            startup(st);
        } catch (const ProgramEnd& end) {
            status = end.status;
        }
    }

    long count_console(const std::string& line) const {
        return std::count(fake.console.begin(), fake.console.end(), line);
    }
};

}  // namespace

TEST(KeyerStartup, ToneSerialCheckAndTransmitterOff) {
    // The com2 rows tell two things apart: with both ports present the release goes to the
    // configured port, not the first one found. With only COM1 present the keyer falls back to
    // port 0 and never to the other port.
    const StartCase cases[] = {
        {"defaults", 0, 1, {}, 0, false, {524}, {}},
        {"com1_present", kCom1, 1, {kCom1}, kCom1, false, {524}, {{kCom1, false}}},
        {"com2_present", kCom2, 1, {kCom1, kCom2}, kCom2, false, {524}, {{kCom2, false}}},
        {"com2_missing", kCom2, 1, {kCom1}, 0, true, {524}, {}},
        {"com1_missing_no_tone", kCom1, 0, {}, 0, true, {}, {}},
    };
    for (const StartCase& c : cases) {
        LiveStation s(c.keyer_port, c.tone_on, c.ports_present);
        ASSERT_EQ(s.status, -1) << c.name;
        EXPECT_EQ(s.st.keyer.morse_table, build_morse_table()) << c.name;
        EXPECT_EQ(s.st.options.keyer_port, c.port_after) << c.name;
        EXPECT_EQ(s.count_console(kNoPort), c.message ? 1 : 0) << c.name;
        EXPECT_EQ(s.fake.divisors, c.divisors) << c.name;
        EXPECT_EQ(s.fake.rts_edges, c.rts_edges) << c.name;
        EXPECT_TRUE(s.fake.speaker_edges.empty()) << c.name;
        // A configured port is probed exactly once, and port 0 is not probed at all.
        long probes = std::count(s.fake.calls.begin(), s.fake.calls.end(), "serial_present");
        EXPECT_EQ(probes, c.keyer_port != 0 ? 1 : 0) << c.name;
    }
}

TEST(KeyerStartup, MissingPortReportedBeforeTheScreenOpens) {
    LiveStation s(kCom1, 1, {});
    ASSERT_EQ(s.status, -1);
    // Gives the index of the first matching call, or the size of the list when there is none. The
    // assertion on "font" is therefore needed: a missing font call would sit at the end and let
    // the order check pass for nothing.
    auto at = [&](const std::string& call) {
        return std::find(s.fake.calls.begin(), s.fake.calls.end(), call) - s.fake.calls.begin();
    };
    // On the text screen, before the start-up graphics screen captures the font.
    long n = static_cast<long>(s.fake.calls.size());
    ASSERT_LT(at("font"), n);
    EXPECT_LT(at("console:" + kNoPort), at("font"));
}

TEST(KeyerStartup, MissingPortStillKeysTheTone) {
    LiveStation s(kCom1, 1, {});
    ASSERT_EQ(s.status, -1);
    // Puts the keyer in its idle state, so the first tick takes the typed character instead of
    // working off the end gap of a fresh keyer.
    s.st.keyer.element_index = 9;
    s.st.keyer.countdown = 0;
    s.st.keyer.tx_text = "e";
    // The first tick takes the character with the key still up and the second puts it down, hence
    // the edges false, true.
    keyer_tick(s.st.keyer, s.st.options, s.st.platform);
    keyer_tick(s.st.keyer, s.st.options, s.st.platform);
    EXPECT_EQ(s.fake.speaker_edges, (std::vector<bool>{false, true}));
    EXPECT_TRUE(s.fake.rts_edges.empty());
}

TEST(KeyerStartup, ReplayHasNoKeyer) {
    TempDir dir;
    FakePlatform fake;
    Station st{fake};
    st.options.replay_mode = 1;
    st.options.live_mode = 0;
    // The port is both configured and present, so the missing probe below can only come from
    // replay mode.
    st.options.keyer_port = kCom1;
    fake.serial_ports_present = {kCom1};
    try {
        startup(st);
    } catch (const ProgramEnd&) {
    }
    EXPECT_TRUE(st.keyer.morse_table.empty());
    EXPECT_TRUE(fake.divisors.empty());
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "serial_present"), 0);
}

// A fatal stop in the middle of a key-down element must not leave the transmitter keyed.
TEST(KeyerEnds, FatalStopReleasesTheKey) {
    LiveStation s(kCom1, 1, {kCom1});
    ASSERT_EQ(s.status, -1);
    s.st.keyer.element_index = 9;
    s.st.keyer.countdown = 0;
    // A dash is still key down after the second tick, so the stop falls inside the element. The
    // assertion on the last edge proves this before the stop is tried.
    s.st.keyer.tx_text = "t";
    keyer_tick(s.st.keyer, s.st.options, s.st.platform);
    keyer_tick(s.st.keyer, s.st.options, s.st.platform);
    ASSERT_EQ(s.fake.rts_edges.back(), std::make_pair(kCom1, true));
    EXPECT_THROW(fatal_stop(s.st, "audio dma timeout 2 s"), ProgramEnd);
    EXPECT_EQ(s.fake.rts_edges.back(), std::make_pair(kCom1, false));
}

TEST(KeyerEnds, SoundCardWithoutAnswerReleasesTheKey) {
    LiveStation s(kCom1, 1, {kCom1});
    ASSERT_EQ(s.status, -1);
    // Keys the transmitter directly, without ticks. The last recorded edge is then true, and only
    // a release on the failing audio path can turn it to false.
    s.st.keyer.key_down = 1;
    rts_on(s.st.options, s.st.platform);
    s.fake.audio_ok = false;
    EXPECT_THROW(sound_card_loop(s.st), ProgramEnd);
    EXPECT_EQ(s.fake.rts_edges.back(), std::make_pair(kCom1, false));
}
