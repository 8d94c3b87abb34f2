// SPDX-License-Identifier: GPL-3.0-or-later
// The browsers' feed: every browser gets the settings first, then the recent
// columns and each new one; one that does not read loses its oldest messages
// and holds up nobody; closing the feed ends every wait.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "web/column_feed.h"
#include "web/web_server.h"

namespace {

FeedMessage text(const std::string& s) { return std::make_shared<const std::string>(s); }

std::string joined(const std::vector<FeedMessage>& m) {
    std::string out;
    for (const auto& x : m) out += *x;
    return out;
}

TEST(ColumnFeed, ANewBrowserStartsWithTheSettingsAndTheRecentColumns) {
    ColumnFeed feed;
    feed.recent_max = 3;
    set_first_message(feed, text("I"));
    for (const char* c : {"a", "b", "c", "d"}) publish_to_feed(feed, text(c));
    auto one = join_feed(feed);
    ASSERT_TRUE(one);
    EXPECT_EQ(joined(next_messages(feed, *one, 0)), "Ibcd");
    publish_to_feed(feed, text("e"));
    EXPECT_EQ(joined(next_messages(feed, *one, 0)), "e");
    EXPECT_EQ(joined(next_messages(feed, *one, 0)), "");  // nothing new: an empty wait
    // A new first message replaces the one a browser has not read yet.
    auto late = join_feed(feed);
    set_first_message(feed, text("J"));
    set_first_message(feed, text("K"));
    EXPECT_EQ(joined(next_messages(feed, *one, 0)), "K");
    EXPECT_EQ(joined(next_messages(feed, *late, 0)), "cdeK");
}

TEST(ColumnFeed, ABrowserThatDoesNotReadFallsBehindAloneAndNeverBlocksThePublisher) {
    ColumnFeed feed;
    feed.recent_max = 2;
    feed.queue_max = 4;
    auto stuck = join_feed(feed), reader = join_feed(feed);
    for (int i = 0; i < 10; ++i) {
        publish_to_feed(feed, text(std::to_string(i)));
        EXPECT_EQ(joined(next_messages(feed, *reader, 0)), std::to_string(i));
    }
    // The newest four are kept; six were dropped for it alone.
    EXPECT_EQ(joined(next_messages(feed, *stuck, 0)), "6789");
    EXPECT_EQ(stuck->skipped, 6);
    EXPECT_EQ(reader->skipped, 0);
}

TEST(ColumnFeed, AFullFeedTurnsAwayBrowsersAndClosingEndsEveryWait) {
    ColumnFeed feed;
    feed.clients_max = 2;
    auto a = join_feed(feed), b = join_feed(feed);
    EXPECT_TRUE(a && b);
    EXPECT_FALSE(join_feed(feed));
    leave_feed(feed, b);
    auto c = join_feed(feed);
    EXPECT_TRUE(c);

    const auto start = std::chrono::steady_clock::now();
    std::thread waiter([&] { EXPECT_TRUE(next_messages(feed, *a, 60000).empty()); });
    close_feed(feed);
    waiter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_FALSE(join_feed(feed));
}

TEST(ColumnFeed, EventsAndBase64AsTheBrowserReadsThem) {
    EXPECT_EQ(*feed_event("log", "[1]"), "event: log\ndata: [1]\n\n");
    struct Case {
        std::string in, out;
    };
    for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                          Case{std::string("\xff\x00\x10\x80", 4), "/wAQgA=="}})
        EXPECT_EQ(base64(reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size()), c.out) << c.in;
}

}  // namespace
