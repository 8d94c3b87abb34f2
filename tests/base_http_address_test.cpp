// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "base/http_address.h"

namespace {

// Runs address texts through the parser, which returns an empty string for success and a message
// otherwise. A bare number is a port on the loopback, and an IPv6 host needs brackets.
TEST(HttpAddress, TheLoopbackUnlessAnAddressIsGiven) {
    struct Case {
        const char* text;
        const char* host;
        int port;
    };
    for (const Case& c : {Case{"8080", "127.0.0.1", 8080}, Case{"0.0.0.0:80", "0.0.0.0", 80},
                          Case{"[::1]:9000", "::1", 9000}, Case{"localhost:0", "localhost", 0},
                          Case{"192.168.1.5:65535", "192.168.1.5", 65535}}) {
        HttpAddress a;
        EXPECT_EQ(parse_http_address(c.text, a), "") << c.text;
        EXPECT_EQ(a.host, c.host) << c.text;
        EXPECT_EQ(a.port, c.port) << c.text;
    }
    // A fresh record per text shows that a refused one leaves the loopback host in place.
    for (const char* bad : {"", ":80", "host:", "host:65536", "host:8o", "::1:80", "[::1]80", "a b:80",
                            "h;rm:80", "123456"}) {
        HttpAddress a;
        EXPECT_NE(parse_http_address(bad, a), "") << bad;
        EXPECT_EQ(a.host, "127.0.0.1") << bad;
    }
}

}  // namespace
