#include "base/station_address.h"

#include <charconv>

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

std::string parse_broker(const std::string& text, BrokerAddress& out) {
    out = BrokerAddress{};
    std::string host = text;
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos && text.find(':') == colon) {  // one colon: HOST:PORT
        host = text.substr(0, colon);
        const std::string port = text.substr(colon + 1);
        int p = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
        if (port.empty() || ec != std::errc() || end != port.data() + port.size() || p < 1 || p > 65535)
            return "port \"" + port + "\" is not 1..65535";
        out.port = p;
    }
    if (host.empty()) return "no host name";
    for (unsigned char c : host)
        if (c <= 0x20 || c == 0x7F) return "the host name contains a space or control character";
    out.host = host;
    return "";
}
