// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/station_address.h"

#include <charconv>

// Checks a station name and splits a broker address, both answering with an empty string on
// success or the reason as a phrase. The name check stops at the first bad character. The address
// parser separates host from port, passes the port digits to parse_port and stores the host only
// once it has passed its own checks.
std::string station_name_problem(const std::string& name) {
    if (name.empty()) return "is empty";
    if (name.size() > 64) return "is longer than 64 characters";
    for (unsigned char c : name) {
        if (c == '+' || c == '#') return "contains '+' or '#', the topic wildcards";
        if (c == '/') return "contains '/', the topic separator";
        if (c == ',' || c == '"') return "contains ',' or '\"', which would split its log lines";
        if (c < 0x20 || c == 0x7F) return "contains a control character";
    }
    return "";
}

namespace {

std::string parse_port(const std::string& port, int& out) {
    int p = 0;
    // from_chars takes no leading blank or plus sign and stops at the first non-digit, so
    // comparing end with the text's end refuses "1883x".
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || p < 1 || p > 65535)
        return "port \"" + port + "\" is not 1..65535";
    out = p;
    return "";
}

}  // namespace

std::string parse_broker(const std::string& text, BrokerAddress& out) {
    // Resetting first leaves port 1883 when the text names none; a later failure can leave a
    // parsed port beside an empty host.
    out = BrokerAddress{};
    std::string host = text;
    if (!text.empty() && text[0] == '[') {
        // An IPv6 address in brackets, with or without ":PORT" after them.
        const size_t close = text.find(']');
        if (close == std::string::npos) return "no ']' after the IPv6 address";
        host = text.substr(1, close - 1);
        // "[::1]:1884" gives host "::1" and rest ":1884"; an empty rest keeps the default port.
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return "\"" + rest + "\" after the IPv6 address is not \":PORT\"";
            if (std::string why = parse_port(rest.substr(1), out.port); !why.empty()) return why;
        }
        if (host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos || host.find(':') == std::string::npos)
            return "\"" + host + "\" in brackets is not an IPv6 address";
    } else if (const size_t colon = text.rfind(':'); colon != std::string::npos && text.find(':') == colon) {
        host = text.substr(0, colon);  // one colon: HOST:PORT; more: an IPv6 address without a port
        if (std::string why = parse_port(text.substr(colon + 1), out.port); !why.empty()) return why;
    }
    // Reached with an empty host by empty text and by ":1883".
    if (host.empty()) return "no host name";
    for (unsigned char c : host)
        if (c <= 0x20 || c == 0x7F) return "the host name contains a space or control character";
    out.host = host;
    return "";
}
