// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/bearing_publisher.h"

#include <cmath>

// Passes a column's bearings to the broker link, the station's info first, and reports lost
// bearings as a notice. Dropped bearings are counted after sending.
OutputNotice BearingPublisher::take_column(const Column& column, const std::vector<BearingRecord>& bearings) {
    if (!announced) {
        link.announce(info);
        announced = true;
    }
    // One message per column; a column of many signals, or of bearings of
    // another time, goes as several.
    std::vector<BearingRecord> part;
    auto send = [&] {
        if (!part.empty()) link.publish_column(part);
        part.clear();
    };
    for (const BearingRecord& b : bearings) {
        // Only neighbours are compared: times 5, 5, 6 make two messages, 5, 6, 5 make three.
        if (!part.empty() && (part.size() >= kMaxColumnBearings || b.time_utc_ms != part.front().time_utc_ms)) send();
        part.push_back(b);
    }
    // The loop sends a part only when the next record cannot join it, so the last one is still
    // waiting here.
    send();
    const float now = column.clock_time;
    // fabs lets a clock that jumped back by ten seconds or more report again.
    if (last_drop_report >= 0 && std::fabs(now - last_drop_report) < 10) return {};
    const long fresh = link.new_drops();
    if (fresh <= 0) return {};
    dropped += fresh;
    last_drop_report = now;
    return {"the broker outbox is full: " + std::to_string(fresh) + " bearings not sent (" + std::to_string(dropped) +
                " in all)",
            false};
}
