// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Finds a module on disk relative to the running program, loads it once and looks up entries in
// it. module_paths supplies the candidates both for the loading and for the error text, and
// module_entry keeps each result, success or failure, by module name.
std::vector<std::string> module_paths(const std::string& name) {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const std::filesystem::path dir = exe.parent_path();
    return {(dir / name).string(), (dir.parent_path() / "lib" / "moravine" / name).string()};
}

struct Loaded {
    void* handle = nullptr;
    std::string why;
};

}  // namespace

std::string module_candidates(const std::string& name) {
    std::string out;
    for (const std::string& p : module_paths(name)) out += (out.empty() ? "" : " or ") + p;
    // Without a readable /proc/self/exe there are no paths, so the bare name stands in.
    return out.empty() ? name : out;
}

void* module_entry(const std::string& name, const char* symbol, std::string& why) {
    static std::mutex lock;
    static std::map<std::string, Loaded> loaded;
    std::lock_guard<std::mutex> g(lock);
    // Only the first request for a name tries to load; a failure is kept too, so later calls get
    // the same reason without another attempt.
    auto [it, fresh] = loaded.try_emplace(name);
    Loaded& m = it->second;
    if (fresh) {
        for (const std::string& path : module_paths(name)) {
            // The first file that exists decides: if it fails to load, the second path is not
            // tried.
            if (access(path.c_str(), F_OK) != 0) continue;
            // Never closed: its threads and objects live as long as the program.
            m.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!m.handle) {
                const char* e = dlerror();
                m.why = "cannot load " + path + ": " + (e ? e : "unknown error");
            }
            break;
        }
        if (!m.handle && m.why.empty()) m.why = "the module " + name + " is missing (looked for " + module_candidates(name) + ")";
    }
    if (!m.handle) {
        why = m.why;
        return nullptr;
    }
    dlerror();
    void* entry = dlsym(m.handle, symbol);
    if (!entry) why = "the module " + name + " has no " + symbol + " (not of this version)";
    return entry;
}
