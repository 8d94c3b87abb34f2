// SPDX-License-Identifier: GPL-3.0-or-later
// The hand-over of the station's columns to the browsers that watch them. The
// loop publishes each message once; every browser has a bounded queue of its
// own, so a browser that stops reading loses its oldest messages ("falls
// behind") and never holds up the loop or the other browsers. The servers'
// threads wait on their queues; the loop never waits for them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using FeedMessage = std::shared_ptr<const std::string>;

struct FeedClient {
    std::deque<FeedMessage> queue;  // under the feed's lock
    long skipped = 0;               // messages dropped because the browser fell behind
    bool closed = false;            // the feed ends: the waiting thread returns
};

struct ColumnFeed {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::shared_ptr<FeedClient>> clients;
    FeedMessage first;               // what every browser gets before anything else (the page's settings)
    std::deque<FeedMessage> recent;  // the newest messages, for a browser that comes now
    size_t recent_max = 1024;        // [messages] what a new browser starts with
    size_t queue_max = 256;          // [messages] a browser's backlog before it loses the oldest
    size_t clients_max = 64;         // browsers at once
    bool closed = false;
};

// A new browser, its queue filled with the recent messages; nullptr when the
// feed is full or closed.
std::shared_ptr<FeedClient> join_feed(ColumnFeed& feed);
void leave_feed(ColumnFeed& feed, const std::shared_ptr<FeedClient>& client);
// The message every browser gets first, also those already there; it
// replaces the one before in the queue of a browser that has not read that yet.
void set_first_message(ColumnFeed& feed, FeedMessage message);
// From the loop: the message to every browser (and to the recent ones); never waits.
void publish_to_feed(ColumnFeed& feed, FeedMessage message);
// Up to max_wait_ms for the browser's next messages (all that are queued); empty
// on a timeout or when the feed has closed.
std::vector<FeedMessage> next_messages(ColumnFeed& feed, FeedClient& client, int max_wait_ms);
// Ends every wait; no browser joins afterwards.
void close_feed(ColumnFeed& feed);
