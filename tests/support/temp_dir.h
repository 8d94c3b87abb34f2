// SPDX-License-Identifier: GPL-3.0-or-later
// A fresh temporary directory that is the current directory for the test's life.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Makes a uniquely named directory and enters it on construction, then returns to the previous one
// and deletes the tree on destruction.
class TempDir {
public:
    TempDir() {
        // A writable array, because mkdtemp fills in the X's in place.
        char pattern[] = "/tmp/moravine-test-XXXXXX";
        char* made = mkdtemp(pattern);
        path_ = made ? made : "/tmp";
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
        // Removing entries needs owner write and search permission, which a test may have taken
        // from the directory.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
    std::filesystem::path old_;
};
