// Starts the external recorder in the background with an argument vector,
// looking beside the running binary first, then on PATH. Never through a shell.
#pragma once

#include <string>
#include <vector>

// args[0] is the program name ("wavepump"). False with the reason when it cannot start.
bool spawn_recorder(const std::vector<std::string>& args, std::string& why);

// The program beside the running binary (/proc/self/exe's directory), "" when
// there is none there that can be executed.
std::string beside_this_binary(const std::string& name);
