// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzz/fuzz_target.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

// Keeps the table of fuzz entries, reports failed checks and turns input bytes into files that
// parsers open by path. The table is a function-local static, so registrations made during static
// initialisation find it constructed. Input files share one directory per process, made on first
// use.
std::map<std::string, FuzzEntry>& fuzz_entries() {
    static std::map<std::string, FuzzEntry> entries;
    return entries;
}

void fuzz_fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what);
    std::abort();
}

namespace {

struct PrivateDir {
    std::string path;
    PrivateDir() {
        std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/moravine-fuzz-XXXXXX";
        if (char* made = mkdtemp(pattern.data())) path = made;
        else path = base;
    }
    ~PrivateDir() {
        std::error_code ec;
        // When mkdtemp fails, path is the shared base itself, which must not be deleted.
        if (path != "/dev/shm" && path != "/tmp") std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

const std::string& fuzz_dir() {
    static PrivateDir dir;
    return dir.path;
}

std::string fuzz_file(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = fuzz_dir() + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fuzz_fail(__FILE__, __LINE__, "cannot write the input file");
    // write may take fewer bytes than asked, so the loop resumes at done; size 0 leaves an empty
    // file.
    for (size_t done = 0; done < size;) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) fuzz_fail(__FILE__, __LINE__, "cannot write the input file");
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return path;
}
