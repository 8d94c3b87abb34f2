// SPDX-License-Identifier: GPL-3.0-or-later
// Where a station stands on the network, as the command line gives it: its name
// (one topic level and one CSV field) and the broker's address.
#pragma once

#include <string>

// "" when the name can stand as one topic level and one CSV field; otherwise why not.
std::string station_name_problem(const std::string& name);

// A broker given as HOST[:PORT] (default port 1883); "" or why not.
struct BrokerAddress {
    std::string host;
    int port = 1883;
};
std::string parse_broker(const std::string& text, BrokerAddress& out);
