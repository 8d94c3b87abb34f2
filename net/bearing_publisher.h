// SPDX-License-Identifier: GPL-3.0-or-later
// The network as an output of the station: its place once, then every signal
// of every column, one message a column, to the broker link, which never waits. What did not fit in
// the link's outbox is told at most every ten seconds.
#pragma once

#include "base/column_output.h"
#include "net/station_link.h"

struct BearingPublisher final : ColumnOutput {
    BearingPublisher(StationLink& link, StationInfo info) : link(link), info(std::move(info)) {}
    bool wants_bearings() const override { return true; }
    OutputNotice take_column(const Column& column, const std::vector<BearingRecord>& bearings) override;

    StationLink& link;
    StationInfo info;              // announced before the first bearing
    bool announced = false;        // the info message has been handed to the link
    long dropped = 0;              // bearings that did not fit in the outbox, in all
    float last_drop_report = -1;   // [s] clock time of the column of the last report; -1 = none yet
};
