// SPDX-License-Identifier: GPL-3.0-or-later
// The address a web server of the station or of the fix tool listens on:
// "[ADDR:]PORT", the loopback interface unless an address is given, so that
// nothing is open to the network without the operator asking for it.
#pragma once

#include <string>

struct HttpAddress {
    std::string host = "127.0.0.1";  // numeric IPv4 or IPv6 address, or a host name
    int port = 0;                    // 0 = a free port, chosen when the server starts
};

// "" or the reason the text is no address.
std::string parse_http_address(const std::string& text, HttpAddress& out);
