// SPDX-License-Identifier: GPL-3.0-or-later
// The station's side of the network as the rest of the program sees it: a
// place to hand bearings to that never waits. The broker client behind it
// (net/mosquitto) is linked only by the program; tests give a fake.
#pragma once

#include <string>
#include <vector>

#include "net/messages.h"

// The outbox as the station's health tells it.
struct OutboxState {
    long depth = 0;    // [messages, a column's bearings each] waiting or on their way, not yet acknowledged
    long dropped = 0;  // [bearings] whose message did not fit, in all
};

struct StationLink {
    virtual ~StationLink() = default;
    // The station's identity and place, kept retained on the broker (sent again on every connection).
    virtual void announce(const StationInfo& info) = 0;
    // Queues one column's bearings (one station, one time) as one message;
    // false when the outbox is full (its bearings are counted as dropped).
    virtual bool publish_column(const std::vector<BearingRecord>& column) = 0;
    // The newest waterfall image (PNG), kept retained on the broker in place of the one before.
    virtual void publish_grab(const std::string& png) = 0;
    // Bearings dropped since the last call.
    virtual long new_drops() = 0;
    // Waits up to seconds for what is queued to reach the broker; false if some did not.
    virtual bool drain(double seconds) = 0;
    // The station's health message, kept retained on the broker (the newest
    // one sent again on every connection; never queued behind the bearings).
    virtual void report_health(const std::string& /*payload*/) {}
    virtual OutboxState outbox_state() { return {}; }
};
