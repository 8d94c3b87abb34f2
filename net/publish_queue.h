// SPDX-License-Identifier: GPL-3.0-or-later
// The station's outbox: messages wait here between the analysis, which must
// never wait on the network, and the broker client's own thread. Bounded; a
// message that does not fit is counted, never silently lost. A message
// leaves the outbox only when the client library has taken it; the library
// keeps what it has taken across reconnects and sends it again, and the
// number it holds is kept small here so that its own queue stays bounded.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <set>
#include <string>

// One message of the station's bearing topic (the topic is the publisher's):
// a column of bearings.
struct OutMessage {
    std::string payload;
    size_t bearings = 1;  // the bearings it carries
};

struct PublishQueue {
    size_t capacity = 400000;   // bearings (about 90 bytes each in a column's message): 1.3 hours of the
                                // simulated scene's 87 a second
    size_t max_handed = 200;    // messages the client library holds unacknowledged at most

    std::mutex lock;            // guards everything below; written by the analysis and the client thread
    std::deque<OutMessage> waiting;
    size_t waiting_bearings = 0;  // the bearings of the waiting messages
    std::set<int> handed;       // message ids the library has taken and the broker not yet acknowledged
    bool connected = false;
    long dropped = 0;           // bearings whose message did not fit
    long dropped_reported = 0;  // of those, already told on stderr
    long sent = 0;              // acknowledged by the broker
};

// Queues a message; false (and its bearings counted) when the outbox is full.
bool queue_message(PublishQueue& q, OutMessage m);

// Hands waiting messages to the library while connected and below
// max_handed: publish(m, mid) returns true when the library took the message
// and set its id. Call with q.lock held.
template <class Publish>
void hand_messages(PublishQueue& q, Publish&& publish) {
    while (q.connected && !q.waiting.empty() && q.handed.size() < q.max_handed) {
        int mid = 0;
        if (!publish(q.waiting.front(), mid)) break;  // stays first in line for the next try
        q.handed.insert(mid);
        q.waiting_bearings -= q.waiting.front().bearings;
        q.waiting.pop_front();
    }
}

// The broker acknowledged message mid.
void message_acknowledged(PublishQueue& q, int mid);

// The count of drops not yet reported, and marks them reported.
long take_new_drops(PublishQueue& q);
