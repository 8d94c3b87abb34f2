// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/column_feed.h"

#include <algorithm>
#include <chrono>

std::shared_ptr<FeedClient> join_feed(ColumnFeed& feed) {
    std::lock_guard<std::mutex> g(feed.lock);
    if (feed.closed || feed.clients.size() >= feed.clients_max) return nullptr;
    auto c = std::make_shared<FeedClient>();
    if (feed.first) c->queue.push_back(feed.first);
    c->queue.insert(c->queue.end(), feed.recent.begin(), feed.recent.end());
    feed.clients.push_back(c);
    return c;
}

void leave_feed(ColumnFeed& feed, const std::shared_ptr<FeedClient>& client) {
    std::lock_guard<std::mutex> g(feed.lock);
    feed.clients.erase(std::remove(feed.clients.begin(), feed.clients.end(), client), feed.clients.end());
}

void set_first_message(ColumnFeed& feed, FeedMessage message) {
    {
        std::lock_guard<std::mutex> g(feed.lock);
        // A browser that has not read the last one yet gets only the newest:
        // the live map sends its whole state this way every second, and a
        // browser that stops reading must not gather them.
        for (const auto& c : feed.clients) {
            if (feed.first) c->queue.erase(std::remove(c->queue.begin(), c->queue.end(), feed.first), c->queue.end());
            c->queue.push_back(message);
        }
        feed.first = message;
    }
    feed.arrived.notify_all();
}

void publish_to_feed(ColumnFeed& feed, FeedMessage message) {
    {
        std::lock_guard<std::mutex> g(feed.lock);
        if (feed.closed) return;
        feed.recent.push_back(message);
        while (feed.recent.size() > feed.recent_max) feed.recent.pop_front();
        for (const auto& c : feed.clients) {
            c->queue.push_back(message);
            // A browser that does not keep up loses its oldest columns, not the station's time.
            const size_t limit = std::max(feed.queue_max, feed.recent_max);
            while (c->queue.size() > limit) {
                c->queue.pop_front();
                ++c->skipped;
            }
        }
    }
    feed.arrived.notify_all();
}

std::vector<FeedMessage> next_messages(ColumnFeed& feed, FeedClient& client, int max_wait_ms) {
    std::unique_lock<std::mutex> g(feed.lock);
    feed.arrived.wait_for(g, std::chrono::milliseconds(max_wait_ms),
                          [&] { return feed.closed || client.closed || !client.queue.empty(); });
    std::vector<FeedMessage> out;
    if (feed.closed || client.closed) return out;
    out.assign(client.queue.begin(), client.queue.end());
    client.queue.clear();
    return out;
}

void close_feed(ColumnFeed& feed) {
    {
        std::lock_guard<std::mutex> g(feed.lock);
        feed.closed = true;
        for (const auto& c : feed.clients) c->closed = true;
    }
    feed.arrived.notify_all();
}
