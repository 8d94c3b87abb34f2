// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/publish_queue.h"

// Admits a message whole or not at all: with room for 10 bearings, 10 fit and 11 are refused.
bool queue_message(PublishQueue& q, OutMessage m) {
    std::lock_guard<std::mutex> g(q.lock);
    if (q.waiting_bearings + m.bearings > q.capacity) {
        q.dropped += static_cast<long>(m.bearings);
        return false;
    }
    q.waiting_bearings += m.bearings;
    q.waiting.push_back(std::move(m));
    return true;
}

// Takes no lock itself, so the caller must hold q.lock. A repeated acknowledgement counts once.
void message_acknowledged(PublishQueue& q, int mid) {
    if (q.handed.erase(mid)) ++q.sent;
}

long take_new_drops(PublishQueue& q) {
    std::lock_guard<std::mutex> g(q.lock);
    const long n = q.dropped - q.dropped_reported;
    q.dropped_reported = q.dropped;
    return n;
}
