// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/bearing_publisher.h"

#include <cmath>

OutputNotice BearingPublisher::take_column(const Column& column, const std::vector<BearingRecord>& bearings) {
    if (!announced) {
        link.announce(info);
        announced = true;
    }
    for (const BearingRecord& b : bearings) link.publish(b);
    const float now = column.clock_time;
    if (last_drop_report >= 0 && std::fabs(now - last_drop_report) < 10) return {};
    const long fresh = link.new_drops();
    if (fresh <= 0) return {};
    dropped += fresh;
    last_drop_report = now;
    return {"the broker outbox is full: " + std::to_string(fresh) + " bearings not sent (" + std::to_string(dropped) +
                " in all)",
            false};
}
