#include "platform/sdl/recorder_spawn.h"

#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

extern char** environ;

std::string beside_this_binary(const std::string& name) {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) return "";
    std::filesystem::path candidate = self.parent_path() / name;
    if (access(candidate.c_str(), X_OK) != 0) return "";
    if (std::filesystem::is_directory(candidate, ec)) return "";
    return candidate.string();
}

bool spawn_recorder(const std::vector<std::string>& args, std::string& why) {
    if (args.empty() || args[0].empty()) {
        why = "no recorder named";
        return false;
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The recorder runs on its own; it inherits the current directory (where it
    // writes the capture files) and the terminal for its messages.
    pid_t pid = 0;
    int err = 0;
    const std::string beside = args[0].find('/') == std::string::npos ? beside_this_binary(args[0]) : "";
    if (!beside.empty())
        err = posix_spawn(&pid, beside.c_str(), nullptr, nullptr, argv.data(), environ);
    else
        err = posix_spawnp(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ);
    if (err != 0) {
        why = args[0] + ": " + std::strerror(err) +
              (beside.empty() ? " (not beside moravine, not on PATH)" : "");
        return false;
    }
    return true;
}
