// SPDX-License-Identifier: GPL-3.0-or-later
// The layers of the code: each folder includes only its own headers and those of
// the folders below it. A file that reaches up (a subsystem including the
// station's wiring, the ground floor including a subsystem) fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What each folder may include besides itself. The longest folder that
// contains a file is its layer.
const std::map<std::string, std::set<std::string>>& allowed() {
    static const std::map<std::string, std::set<std::string>> rules = {
        {"platform", {}},
        {"platform/fake", {"platform", "base"}},
        {"platform/headless", {"platform", "platform/sdl", "platform/service", "base"}},
        {"platform/service", {}},
        {"platform/sdl", {"platform", "platform/headless", "base"}},
        {"base", {"platform"}},
        {"capture", {"base", "platform"}},
        {"dsp", {"capture", "base", "platform"}},
        {"gfx", {"base", "platform"}},
        {"display", {"dsp", "gfx", "base", "platform"}},
        {"files", {"display", "dsp", "capture", "gfx", "base", "platform"}},
        {"ui", {"display", "gfx", "base", "platform"}},
        {"beacon", {"base", "platform"}},
        {"net", {"dsp", "base", "platform"}},
        {"net/mosquitto", {"net", "base", "platform"}},
        {"web", {"base", "platform"}},
        {"tools/fix", {"net", "net/mosquitto", "platform/service", "web", "base", "platform"}},
        {"tools/wavepump", {"files", "dsp", "capture", "base", "platform", "platform/sdl"}},
        {"tools/calibrate", {"tools/fix", "base", "platform"}},
    };
    return rules;
}

// The folders a header can belong to: every folder with rules, and the wiring.
std::string folder_of(const std::string& path) {
    std::string best;
    for (const auto& [folder, _] : allowed())
        if (path.rfind(folder + "/", 0) == 0 && folder.size() > best.size()) best = folder;
    if (best.empty() && path.rfind("app/", 0) == 0) best = "app";
    return best;
}

// The header of a line `#include "dir/name.h"`; "" for any other line.
std::string included_header(const std::string& line) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') return "";
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) return "";
    const size_t open = line.find('"', at + 7);
    const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    return close == std::string::npos ? "" : line.substr(open + 1, close - open - 1);
}

// Calls line(folder, file, number, text) for every line of every source file of
// the folders with rules (file as "folder/name"); returns the number of files.
template <class Line>
size_t each_source_line(Line line) {
    const fs::path root = MORAVINE_SOURCE_DIR;
    size_t files = 0;
    for (const auto& [folder, _] : allowed()) {
        for (const auto& entry : fs::directory_iterator(root / folder)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
            ++files;
            const std::string file = folder + "/" + entry.path().filename().string();
            std::ifstream in(entry.path());
            std::string text;
            for (int n = 1; std::getline(in, text); ++n) line(folder, file, n, text);
        }
    }
    return files;
}

}  // namespace

TEST(Layering, NoFolderIncludesALayerAboveIt) {
    const size_t files = each_source_line([](const std::string& folder, const std::string& file, int,
                                             const std::string& text) {
        const std::string header = included_header(text);
        if (header.empty()) return;
        const std::string to = folder_of(header);
        if (to.empty() || to == folder || allowed().at(folder).count(to)) return;
        ADD_FAILURE() << file << " includes " << header << ", a layer above its own";
    });
    ASSERT_GT(files, 50u) << "the source tree was not found at " << MORAVINE_SOURCE_DIR;
}

// Only the wiring sees the whole station: every other folder's functions take
// their own records and the few inputs they read.
TEST(Layering, OnlyTheWiringTakesTheStation) {
    const std::regex station_param(R"(\bStation\s*&)");
    const size_t files = each_source_line([&](const std::string&, const std::string& file, int n,
                                              const std::string& text) {
        if (std::regex_search(text, station_param)) ADD_FAILURE() << file << ":" << n << " takes the Station";
    });
    ASSERT_GT(files, 50u) << "the source tree was not found at " << MORAVINE_SOURCE_DIR;
}
