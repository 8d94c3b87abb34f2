// SPDX-License-Identifier: GPL-3.0-or-later
// The wall clock under watch: steps told with their size and sense, drift and
// midnight not taken for steps; the synchronisation told at start and on change.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/column_flow.h"
#include "app/station.h"
#include "base/clock_watch.h"
#include "platform/fake/fake_platform.h"

namespace {

TEST(ClockWatch, StepsAreToldDriftAndMidnightAreNot) {
    struct Reading {
        int32_t day;
        double seconds;  // of the day, wall clock
        double steady;   // [s]
        const char* told;  // "" or a piece of the line
    };
    const Reading readings[] = {
        {20811, 43200.0, 100.0, ""},                        // the first reading: nothing to compare
        {20811, 43200.1, 100.1, ""},
        {20811, 43200.5, 100.2, ""},                        // 0.3 s of slewing: no step
        {20811, 43195.6, 100.3, "stepped back 5.00 s"},      // NTP sets the clock back
        {20811, 43195.7, 100.4, ""},
        {20811, 43198.8, 100.5, "stepped forward 3.00 s"},
        {20811, 86399.9, 43301.6, ""},                      // the day ends ...
        {20812, 0.1, 43301.8, ""},                          // ... and the next begins: no step
        {20812, 0.2, 43301.9, ""},
    };
    ClockWatch w;
    for (const Reading& r : readings) {
        const std::string line = clock_step_text(w, wall_ms(r.day, r.seconds), r.steady);
        if (*r.told)
            EXPECT_NE(line.find(r.told), std::string::npos) << r.seconds << ": " << line;
        else
            EXPECT_EQ(line, "") << r.seconds;
    }
    EXPECT_EQ(w.steps, 2);
}

TEST(ClockWatch, TheStationTellsItsClock) {
    FakePlatform fake;
    fake.sync = ClockSync{true, false, 16000, 16000, ""};
    Station st(fake);
    st.args.headless = true;
    tell_clock_sync(st, fake.steady);
    ASSERT_EQ(fake.warnings.size(), 1u);
    EXPECT_EQ(fake.warnings[0],
              "moravine: the clock is not synchronised: the times of the bearings are only as good as the PC clock");
    // Columns a tenth of a second apart: nothing more to tell while nothing changes.
    for (int i = 0; i < 20; ++i) {
        fake.now += 0.1;
        fake.steady += 0.1;
        watch_clock(st, wall_ms(fake.date, fake.now));
    }
    EXPECT_EQ(fake.warnings.size(), 1u);
    // NTP steps the clock back 4 s: told once, as a warning.
    fake.now -= 4;
    watch_clock(st, wall_ms(fake.date, fake.now));
    ASSERT_EQ(fake.warnings.size(), 2u);
    EXPECT_NE(fake.warnings[1].find("the clock stepped back 4.00 s"), std::string::npos) << fake.warnings[1];
    // ... and takes hold: the next look, a minute on, tells it as a notice.
    fake.sync = ClockSync{true, true, 0.4, 12, ""};
    fake.steady += kSyncCheckSeconds;
    fake.now += kSyncCheckSeconds;
    watch_clock(st, wall_ms(fake.date, fake.now));
    EXPECT_EQ(fake.warnings.size(), 2u);
    ASSERT_EQ(fake.notices.size(), 1u);
    EXPECT_EQ(fake.notices[0], "moravine: the clock is synchronised (estimated error 0.4 ms)");
    // Losing it again is a warning.
    fake.sync.synchronised = false;
    fake.steady += kSyncCheckSeconds;
    fake.now += kSyncCheckSeconds;
    watch_clock(st, wall_ms(fake.date, fake.now));
    EXPECT_EQ(fake.warnings.size(), 3u);
    // While it lasts, a warning every hour, not at every look.
    for (int minute = 1; minute <= 150; ++minute) {
        fake.steady += kSyncCheckSeconds;
        fake.now = std::fmod(fake.now + kSyncCheckSeconds, 86400.0);
        tell_clock_sync(st, fake.steady);
    }
    ASSERT_EQ(fake.warnings.size(), 5u);
    EXPECT_EQ(fake.warnings[3], "moravine: the clock is still not synchronised (for 1 h): the times of the bearings are "
                                "only as good as the PC clock");
    EXPECT_NE(fake.warnings[4].find("(for 2 h)"), std::string::npos) << fake.warnings[4];
}

}  // namespace
