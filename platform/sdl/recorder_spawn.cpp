// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sdl/recorder_spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace {

// The descriptor number the recorder sees its end of the watch pipe under.
constexpr int kRecorderWatchFd = 3;
// The descriptor number of the recorder's end of the life pipe.
constexpr int kRecorderLifeFd = 4;

}  // namespace

std::string beside_this_binary(const std::string& name) {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) return "";
    std::filesystem::path candidate = self.parent_path() / name;
    if (access(candidate.c_str(), X_OK) != 0) return "";
    if (std::filesystem::is_directory(candidate, ec)) return "";
    return candidate.string();
}

bool recorder_has_ended(int life_fd) {
    if (life_fd < 0) return false;
    pollfd p{life_fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char byte;
    return (p.revents & (POLLHUP | POLLERR)) != 0 || read(life_fd, &byte, 1) == 0;
}

bool spawn_recorder(const std::vector<std::string>& args, std::string& why, int& life_fd, pid_t* reaped_by_caller) {
    life_fd = -1;
    if (reaped_by_caller) *reaped_by_caller = -1;
    if (args.empty() || args[0].empty()) {
        why = "no recorder named";
        return false;
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The recorder this run starts should not outlive it: it gets the read end
    // of a pipe whose write end stays open here until the process ends (however
    // it ends), and stops when that end closes. Both ends are close-on-exec here,
    // so no other program inherits them.
    int watch[2] = {-1, -1};
    const bool watched = pipe2(watch, O_CLOEXEC) == 0;
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "WAVEPUMP_PARENT_FD=", 19) != 0) env_text.emplace_back(*e);
    if (watched) env_text.push_back("WAVEPUMP_PARENT_FD=" + std::to_string(kRecorderWatchFd));
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (watched) {
        // dup2 onto another number clears close-on-exec on the copy only.
        int read_end = watch[0];
        if (read_end == kRecorderWatchFd) {
            read_end = fcntl(watch[0], F_DUPFD_CLOEXEC, 10);
            close(watch[0]);
            watch[0] = read_end;
        }
        posix_spawn_file_actions_adddup2(&actions, read_end, kRecorderWatchFd);
    }
    // The other way round: the recorder alone holds the write end of the life
    // pipe, which closes when it ends, however it ends. Its number is above
    // both of the watch pipe's, so neither dup2 overwrites the other.
    int life[2] = {-1, -1};
    const bool alive = pipe2(life, O_CLOEXEC) == 0;
    if (alive) {
        int write_end = fcntl(life[1], F_DUPFD_CLOEXEC, 10);
        close(life[1]);
        life[1] = write_end;
        posix_spawn_file_actions_adddup2(&actions, life[1], kRecorderLifeFd);
    }

    // Nobody waits for the recorder: an ignored SIGCHLD lets the kernel reap it
    // when it ends, while the recorder itself starts with the default handling.
    if (!reaped_by_caller) std::signal(SIGCHLD, SIG_IGN);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    // The recorder runs on its own; it inherits the current directory (where it
    // writes the capture files) and the terminal for its messages.
    pid_t pid = 0;
    int err = 0;
    const std::string beside = args[0].find('/') == std::string::npos ? beside_this_binary(args[0]) : "";
    if (!beside.empty())
        err = posix_spawn(&pid, beside.c_str(), &actions, &attr, argv.data(), envp.data());
    else
        err = posix_spawnp(&pid, args[0].c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (watched) close(watch[0]);
    if (alive) close(life[1]);
    if (err != 0) {
        if (watched) close(watch[1]);
        if (alive) close(life[0]);
        why = args[0] + ": " + std::strerror(err) +
              (beside.empty() ? " (not beside moravine, not on PATH)" : "");
        return false;
    }
    if (alive) life_fd = life[0];
    if (reaped_by_caller) *reaped_by_caller = pid;
    // watch[1] is deliberately never closed: the kernel closes it when this
    // process ends, which is the recorder's signal to stop.
    return true;
}
