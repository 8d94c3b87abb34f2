// SPDX-License-Identifier: GPL-3.0-or-later
// moravine-fix's configuration file: one long option a line, the command line
// over it, a bad line refused with its number.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tools/fix/fix_tool.h"

namespace {

// Runs the settings parser as a shell would start it and keeps its results together. Each test
// writes a configuration file into a temporary directory, passes its path with --config through
// fix_start, and then checks the merged options, the printed text that names each setting's
// origin, or the error. An empty error means the settings were accepted.
struct FixStart {
    std::string error;
    FixToolOptions o;
    std::vector<SettingOrigin> shown;
    std::string config_path;
};

FixStart fix_start(std::vector<std::string> words) {
    words.insert(words.begin(), "moravine-fix");
    std::vector<const char*> argv;
    // The pointers are taken only once words has stopped growing, since a later insert could move
    // the strings and leave argv dangling.
    for (const std::string& w : words) argv.push_back(w.c_str());
    FixStart s;
    bool help = false;
    s.error = parse_fix_settings(static_cast<int>(argv.size()), argv.data(), s.o, help, s.shown, s.config_path);
    return s;
}

TEST(FixConfig, TheFileUnderTheCommandLine) {
    TempDir dir;
    std::ofstream(dir.file("fix.conf")) << "# the network's fix tool\n--mqtt broker.example.net:1884\n"
                                           "--out fixes.csv\n\n--window 20   # seconds\n--hold=5\n--verbose\n";
    // --window stands in both places, 20 in the file and 30 here, so the checks below show which
    // one wins.
    const FixStart s = fix_start({"--config", dir.file("fix.conf"), "--window", "30", "--png", "map.png"});
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(s.o.mqtt, "broker.example.net:1884");
    EXPECT_EQ(s.o.out, "fixes.csv");
    EXPECT_EQ(s.o.settings.window_s, 30);
    EXPECT_EQ(s.o.hold_s, 5);
    EXPECT_TRUE(s.o.verbose);
    EXPECT_EQ(s.o.png, "map.png");
    const std::string text = print_config_text(s.config_path, s.shown);
    EXPECT_NE(text.find("--window 30                     # command line\n"), std::string::npos) << text;
    // The setting keeps its = form, and its line number counts comments and blanks: --hold=5 is
    // the sixth line written above.
    EXPECT_NE(text.find("--hold=5                        # " + dir.file("fix.conf") + ":6\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("--window 20"), std::string::npos) << text;
    EXPECT_EQ(text.find("--config"), std::string::npos) << text;

    // Offline: the file's logs, unless the command line names its own.
    std::ofstream(dir.file("offline.conf")) << "--logs a.csv b.csv\n--stations s.csv\n--out f.csv\n";
    EXPECT_EQ(fix_start({"--config", dir.file("offline.conf")}).o.logs, (std::vector<std::string>{"a.csv", "b.csv"}));
    // A list given on the command line replaces the file's list rather than adding to it.
    EXPECT_EQ(fix_start({"--config", dir.file("offline.conf"), "--logs", "c.csv"}).o.logs,
              std::vector<std::string>{"c.csv"});
}

TEST(FixConfig, BadLinesAreRefusedWithTheirNumber) {
    const std::pair<const char*, const char*> cases[] = {
        {"out fixes.csv", "\"out fixes.csv\" is no option"},
        {"--frob 1", "unknown option \"--frob\""},
        {"--window soon", "--window \"soon\" is not a number"},
        {"--out", "--out needs a value"},
        {"--config x.conf", "--config belongs on the command line"},
        {"--mqtt other", "--mqtt is set twice in the file"},
    };
    TempDir dir;
    for (const auto& [line, reason] : cases) {
        std::ofstream(dir.file("bad.conf")) << "--mqtt localhost\n# then\n" << line << "\n";
        const FixStart s = fix_start({"--config", dir.file("bad.conf"), "--out", "f.csv"});
        // rfind from position 0 matches only at the start, so the error must begin with the path
        // and line.
        EXPECT_EQ(s.error.rfind(dir.file("bad.conf") + ":3: ", 0), 0u) << s.error;
        EXPECT_NE(s.error.find(reason), std::string::npos) << s.error;
    }
}

}  // namespace
