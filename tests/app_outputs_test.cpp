// SPDX-License-Identifier: GPL-3.0-or-later
// The hand-over to the station's outputs: every output of the list gets every
// finished column and, while one of them wants them, the column's signals named
// for the station and stamped with the column's UTC time; what an output has to
// tell reaches the operator.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/main_flow.h"
#include "app/station.h"
#include "platform/fake/fake_platform.h"
#include "support/tone_ring.h"

namespace {

// Runs analysis_step on a fake platform and checks what each output is handed. ToneStation
// prepares a station whose ring holds a tone, and add_output() appends outputs that all record
// into its one taken vector. The entries therefore stand in the order of the hand-overs: by column
// first, then by output.
struct TakenColumn {
    int64_t index = 0;
    int64_t time_utc_ms = 0;
    size_t rows = 0;
    std::vector<BearingRecord> bearings;
};

struct RecordingOutput final : ColumnOutput {
    bool wants = true;
    OutputNotice notice;
    // Not owned; it points at the vector of the ToneStation, which has to exist for as long as
    // columns are delivered.
    std::vector<TakenColumn>* taken;
    explicit RecordingOutput(std::vector<TakenColumn>* t) : taken(t) {}
    bool wants_bearings() const override { return wants; }
    OutputNotice take_column(const Column& c, const std::vector<BearingRecord>& bearings) override {
        taken->push_back({c.index, c.time_utc_ms, c.power.size(), bearings});
        return notice;
    }
};

// A station on capture-file samples with a strong tone in every block.
struct ToneStation {
    // Declared ahead of st, which is constructed from it and destroyed before it.
    FakePlatform fake;
    Station st{fake};
    std::vector<TakenColumn> taken;

    explicit ToneStation(bool headless = false) {
        st.args.headless = headless;
        st.args.station = "rig";
        st.options.source = 1;
        st.options.rxcal_on = 0;
        std::string error;
        EXPECT_TRUE(open_log(st, error)) << error;
        startup(st);
        fill_ring_with_tone(st);
    }

    // The returned reference stays good when further outputs are added, because the list holds
    // pointers and the object itself does not move. Tests use it to set wants or notice
    // afterwards.
    RecordingOutput& add_output() {
        st.outputs.push_back(std::make_unique<RecordingOutput>(&taken));
        return static_cast<RecordingOutput&>(*st.outputs.back());
    }
};

TEST(Outputs, EveryOutputGetsEachColumnAndItsNamedSignals) {
    ToneStation s;
    s.add_output();
    // One willing output is enough for the search to run; this one declines and is still handed
    // the same signals.
    s.add_output().wants = false;
    // date counts days and now counts seconds: date 2 with now 1.5 gives 172801500 ms.
    const int64_t clock_ms = int64_t{s.fake.date} * 86400000 + std::llround(s.fake.now * 1000);
    analysis_step(s.st);
    analysis_step(s.st);
    ASSERT_EQ(s.taken.size(), 4u) << "two outputs, two columns";
    for (size_t i = 0; i < s.taken.size(); ++i) {
        const TakenColumn& c = s.taken[i];
        // Two outputs per column: entries 0 and 1 carry index 1, entries 2 and 3 carry index 2.
        EXPECT_EQ(c.index, static_cast<int64_t>(i / 2 + 1));
        EXPECT_EQ(c.rows, static_cast<size_t>(s.st.geometry.bins_shown));
        EXPECT_NEAR(static_cast<double>(c.time_utc_ms - clock_ms), 0, 1000) << "the clock's time, in UTC";
        ASSERT_FALSE(c.bearings.empty()) << "the tone stands out";
        for (const BearingRecord& b : c.bearings) {
            EXPECT_EQ(b.station, "rig");
            EXPECT_EQ(b.time_utc_ms, c.time_utc_ms);
        }
        // i ^ 1 flips the lowest bit and so pairs 0 with 1 and 2 with 3, the two records of one
        // column.
        EXPECT_EQ(c.bearings.size(), s.taken[i ^ 1].bearings.size()) << "both outputs, the same signals";
    }
}

TEST(Outputs, SignalsAreLookedForOnlyWhileAnOutputWantsThem) {
    ToneStation s;
    s.add_output().wants = false;
    analysis_step(s.st);
    // The column itself is still delivered; declining leaves only its signal list empty.
    ASSERT_EQ(s.taken.size(), 1u);
    EXPECT_TRUE(s.taken[0].bearings.empty());
}

TEST(Outputs, WhatAnOutputTellsReachesTheOperator) {
    for (const bool headless : {false, true}) {
        for (const bool on_screen : {false, true}) {
            ToneStation s(headless);
            s.add_output().notice = {"the output is unwell", on_screen};
            analysis_step(s.st);
            ASSERT_EQ(s.fake.diagnostics.size(), 1u);
            EXPECT_EQ(s.fake.diagnostics[0], "moravine: the output is unwell");
            // rfind with position 0 can match only at the start, so this asks whether the header
            // begins with the notice.
            const bool shown = s.st.scales.header_text.rfind("the output is unwell", 0) == 0;
            EXPECT_EQ(shown, on_screen && !headless) << "headless " << headless << ", on screen " << on_screen;
        }
    }
}

}  // namespace
