// SPDX-License-Identifier: GPL-3.0-or-later
// The layers of the code: each folder includes only its own headers and those of
// the folders below it. A file that reaches up (a subsystem including the
// station's wiring, the ground floor including a subsystem) fails here.
#include <gtest/gtest.h>

#include <filesystem>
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
        {"tools/fix", {"net", "net/mosquitto", "platform/service", "base", "platform"}},
        {"tools/wavepump", {"files", "dsp", "capture", "base", "platform", "platform/sdl"}},
        {"tools/calibrate", {"tools/fix", "base", "platform"}},
    };
    return rules;
}

// Crossings still to be taken apart, as (folder, header it includes). Each
// entry must still occur, so that the list only shrinks.
const std::set<std::pair<std::string, std::string>>& still_crossing() {
    static const std::set<std::pair<std::string, std::string>> list = {
        {"display", "app/station.h"},   {"ui", "app/station.h"},
        {"files", "app/station.h"},
    };
    return list;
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

struct Crossing {
    std::string file;
    std::string header;
};

}  // namespace

TEST(Layering, NoFolderIncludesALayerAboveIt) {
    const fs::path root = MORAVINE_SOURCE_DIR;
    std::vector<Crossing> crossings;
    std::set<std::pair<std::string, std::string>> seen;
    size_t files = 0;
    for (const auto& [folder, may] : allowed()) {
        for (const auto& entry : fs::directory_iterator(root / folder)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
            ++files;
            const std::string file = folder + "/" + entry.path().filename().string();
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line)) {
                const std::string header = included_header(line);
                if (header.empty()) continue;
                const std::string to = folder_of(header);
                if (to.empty() || to == folder || may.count(to)) continue;
                if (still_crossing().count({folder, header})) {
                    seen.insert({folder, header});
                    continue;
                }
                crossings.push_back({file, header});
            }
        }
    }
    ASSERT_GT(files, 50u) << "the source tree was not found at " << root;
    for (const Crossing& c : crossings) ADD_FAILURE() << c.file << " includes " << c.header << ", a layer above its own";
    for (const auto& entry : still_crossing())
        EXPECT_TRUE(seen.count(entry)) << entry.first << " no longer includes " << entry.second
                                       << ": take it off the list of crossings";
}
