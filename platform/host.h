// The machine the station runs on.
#pragma once

#include <string>

// The host name, "" when the system has none.
std::string host_name();
