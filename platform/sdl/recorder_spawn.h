// SPDX-License-Identifier: GPL-3.0-or-later
// Starts the external recorder in the background with an argument vector,
// looking beside the running binary first, then on PATH. Never through a shell.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// args[0] is the program name ("wavepump"). False with the reason when it cannot
// start. life_fd gets a descriptor that reads end-of-file (or hangs up) once the
// recorder has ended: the read end of a pipe whose only write end the recorder
// holds; -1 when there is none.
// With reaped_by_caller the recorder's pid goes there and the caller waits for
// it (and learns how it ended); otherwise the kernel reaps it.
bool spawn_recorder(const std::vector<std::string>& args, std::string& why, int& life_fd,
                    pid_t* reaped_by_caller = nullptr);

// True when the recorder behind life_fd has ended (its write end closed).
bool recorder_has_ended(int life_fd);

// The program beside the running binary (/proc/self/exe's directory), "" when
// there is none there that can be executed.
std::string beside_this_binary(const std::string& name);
