// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/http_address.h"

#include <cctype>

// Splits the text into host and port, checks the characters of each, and writes out only when both
// pass, so a refused text leaves the caller's address untouched. A text with no colon is a port on
// the loopback default.
std::string parse_http_address(const std::string& text, HttpAddress& out) {
    std::string host = "127.0.0.1", port = text;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return "an IPv6 address is written [ADDR]:PORT";
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        // The split is at the last colon, so ::1:80 leaves the host ::1, which is refused for want
        // of brackets.
        if (host.find(':') != std::string::npos) return "an IPv6 address is written [ADDR]:PORT";
    }
    if (host.empty()) return "no address before the port";
    for (unsigned char c : host)
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '%')) return "\"" + host + "\" is no address";
    // Five digits at most keep the sum below within 99999, so it cannot overflow before the range
    // test.
    if (port.empty() || port.size() > 5) return "the port is a number from 0 to 65535";
    long p = 0;
    for (unsigned char c : port) {
        if (!std::isdigit(c)) return "the port is a number from 0 to 65535";
        p = p * 10 + (c - '0');
    }
    if (p > 65535) return "the port is a number from 0 to 65535";
    out.host = host;
    out.port = static_cast<int>(p);
    return "";
}
