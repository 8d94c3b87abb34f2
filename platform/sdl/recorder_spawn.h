// Starts the external recorder in the background with an argument vector,
// looking beside the running binary first, then on PATH. Never through a shell.
#pragma once

#include <string>
#include <vector>

bool spawn_recorder(const std::vector<std::string>& args, std::string& why);
