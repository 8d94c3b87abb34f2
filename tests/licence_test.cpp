// SPDX-License-Identifier: GPL-3.0-or-later
// The code is GPL-3.0-or-later: every source file says so in an SPDX line near
// its top, and the licence's text is in LICENSE.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kSpdx = "SPDX-License-Identifier: GPL-3.0-or-later";

// What counts as source: code, scripts, build and packaging files, web pages.
bool is_source(const fs::path& p) {
    static const std::set<std::string> extensions = {".cpp", ".h",  ".py",  ".sh", ".cmake",
                                                     ".in",  ".js", ".html", ".css"};
    static const std::set<std::string> names = {"CMakeLists.txt", "Makefile", "postinst", "postrm", "run"};
    return extensions.count(p.extension().string()) || names.count(p.filename().string());
}

// Folders that hold no source of ours: builds, fetched packages, fuzz corpora.
bool skipped(const fs::path& dir) {
    const std::string name = dir.filename().string();
    return name.rfind("build", 0) == 0 || name == ".git" || name == "node_modules" || name == "corpus" ||
           name == "_CPack_Packages" || name == "Testing";
}

bool has_spdx_line(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    // Line 1, or after a "#!" line and an encoding line.
    for (int n = 0; n < 3 && std::getline(in, line); ++n)
        if (line.find(kSpdx) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(Licence, EverySourceFileCarriesTheSpdxLine) {
    const fs::path root = MORAVINE_SOURCE_DIR;
    std::vector<std::string> without;
    size_t files = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_directory() && skipped(it->path())) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file() || !is_source(it->path())) continue;
        ++files;
        if (!has_spdx_line(it->path())) without.push_back(fs::relative(it->path(), root).string());
    }
    EXPECT_GT(files, 200u);
    EXPECT_TRUE(without.empty()) << without.size() << " source files without \"" << kSpdx << "\" in their first lines, e.g. "
                                 << without.front();
}

TEST(Licence, TheLicenceTextIsTheGplVersion3) {
    std::ifstream in(fs::path(MORAVINE_SOURCE_DIR) / "LICENSE");
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_NE(first.find("GNU GENERAL PUBLIC LICENSE"), std::string::npos) << first;
    EXPECT_NE(second.find("Version 3, 29 June 2007"), std::string::npos) << second;
}
