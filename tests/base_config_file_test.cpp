// SPDX-License-Identifier: GPL-3.0-or-later
// Configuration files: the same settings as the command line, one a line; the
// command line overrides them; each kind of bad line refused with its number.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/config_file.h"
#include "base/options.h"
#include "support/temp_dir.h"

namespace {

// Writes small configuration files to a temporary directory, runs them with an argument list
// through parse_settings and checks what is then in force. The stream here is a temporary, closed
// at the end of the statement, so the file is complete before start() reads it; writing a name
// again replaces its content. start() gathers the results in a Start, whose tail the tests hand to
// parse_options, as only there do keys become values. Binary mode keeps the line ends as given.
void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// One run's results held by value, so that two runs can be compared side by side. When ok is false
// the tests look only at error; shown lists the settings with their origins and is what
// print_config_text turns into text.
struct Start {
    bool ok = false;
    RunArgs args;
    std::string tail, config_path, error;
    std::vector<SettingOrigin> shown;
};

// Without --config the default search path applies, so a test that must not depend on the
// machine's own files names a file.
Start start(const std::vector<std::string>& argv) {
    Start s;
    s.ok = parse_settings(argv, s.args, s.tail, s.shown, s.config_path, s.error);
    return s;
}

// The environment variable set for one test and put back after it.
class ScopedEnv {
public:
    // The old value is copied before setenv, because the pointer from getenv may no longer hold it
    // afterwards. had_ tells a variable that was unset from one that was set but empty.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        setenv(name, value.c_str(), 1);
    }
    // Runs on an early return from a failed ASSERT too. Nested objects for one variable are undone
    // in reverse order, so each puts back what it found.
    ~ScopedEnv() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char* name_;
    std::string old_;
    bool had_ = false;
};

TEST(ConfigFile, AFileGivesWhatTheCommandLineGives) {
    TempDir dir;
    // Covers blanks and a tab before a setting, a key in lower case, a comment behind a setting,
    // option values after a blank and after "=", a repeated option and a key without a value.
    write(dir.file("station.conf"),
          "# a station\n"
          "\n"
          "   SERVER=2   \n"
          "sr=11025  # the card's rate\n"
          "--headless\n"
          "--log night#2.csv\n"
          "--station=hill\n"
          "--lat 50.5\n"
          "--lon -8.25\n"
          "--recorder-arg /sim\n"
          "--recorder-arg /fast\n"
          "\tDBMIN=-80\n"
          "WHITE\n");
    const Start file = start({"--config", dir.file("station.conf")});
    ASSERT_TRUE(file.ok) << file.error;
    // /dev/null reads as an empty file. Naming it keeps a configuration file found on this machine
    // out of the comparison.
    const Start line = start({"--config", "/dev/null", "SERVER=2", "sr=11025", "--headless", "--log", "night#2.csv",
                              "--station", "hill", "--lat", "50.5", "--lon=-8.25", "--recorder-arg", "/sim",
                              "--recorder-arg", "/fast", "DBMIN=-80", "WHITE"});
    ASSERT_TRUE(line.ok) << line.error;
    EXPECT_EQ(file.args.headless, line.args.headless);
    // A "#" inside a word belongs to the value, while the one after blanks on the sr= line starts
    // a comment.
    EXPECT_EQ(file.args.log_path, "night#2.csv");
    EXPECT_EQ(file.args.station, line.args.station);
    EXPECT_EQ(file.args.lat, line.args.lat);
    EXPECT_EQ(file.args.lon, line.args.lon);
    EXPECT_EQ(file.args.recorder_args, line.args.recorder_args);
    // The keys reach the option check as if typed.
    Options from_file, from_line;
    parse_options(file.tail, from_file);
    parse_options(line.tail, from_line);
    // Fixed numbers are needed beside the comparison with the command line: if both ways lost a
    // key, the two would still agree.
    EXPECT_EQ(from_file.source, 2);
    EXPECT_EQ(from_file.sample_rate_int, 11025);
    EXPECT_EQ(from_file.sample_rate_int, from_line.sample_rate_int);
    EXPECT_EQ(from_file.db_min, from_line.db_min);
    EXPECT_EQ(from_file.level_mode, from_line.level_mode);
    EXPECT_EQ(from_file.white_on, 1);
    // The key search starts keys at words: DBMIN= sets no IN= in a file either.
    EXPECT_EQ(from_file.overlap, Options{}.overlap);
    EXPECT_EQ(from_file.follow_writer, Options{}.follow_writer);
}

TEST(ConfigFile, TheCommandLineOverridesTheFile) {
    TempDir dir;
    // AV= and --log-snr are set only here and must survive. LM= gives way to lm=, as case does not
    // matter in keys. The file's /sim is replaced, not added to, although repeats within one place
    // add up.
    write(dir.file("m.conf"), "LM=12\nAV=4\n--log file.csv\n--recorder-arg /sim\n--log-snr 6\n");
    const Start s = start({"--config", dir.file("m.conf"), "lm=11", "--log", "line.csv", "--recorder-arg", "/wav:x"});
    // The same in force from the command line over the file, and from --print-config's text read back.
    auto in_force = [](const Start& st) {
        // ASSERT needs a function returning void and leaves only this lambda, so the test itself
        // goes on after a failure here.
        ASSERT_TRUE(st.ok) << st.error;
        Options o;
        parse_options(st.tail, o);
        EXPECT_EQ(o.fft_log2, 11);
        EXPECT_EQ(o.average_count, 4);
        EXPECT_EQ(st.args.log_path, "line.csv");
        EXPECT_EQ(st.args.recorder_args, std::vector<std::string>{"/wav:x"});
        EXPECT_EQ(st.args.log_snr_db, 6.0f);
    };
    in_force(s);
    // --print-config: what is in force and where it came from, itself a file.
    const std::string text = print_config_text(s.config_path, s.shown);
    const std::string origin = dir.file("m.conf");
    EXPECT_NE(text.find("lm=11"), std::string::npos) << text;
    // The settings are padded so that the origins line up, and the expected texts hold the blanks
    // too. A setting from a file names its line: AV=4 is the second of m.conf, --log-snr 6 the
    // fifth.
    EXPECT_NE(text.find("--log line.csv                  # command line\n"), std::string::npos) << text;
    EXPECT_NE(text.find("AV=4                            # " + origin + ":2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("--log-snr 6                     # " + origin + ":5\n"), std::string::npos) << text;
    // Overridden settings must not be printed at all: read back, a second LM= would be refused as
    // already set.
    EXPECT_EQ(text.find("LM=12"), std::string::npos) << text;
    EXPECT_EQ(text.find("file.csv"), std::string::npos) << text;
    // The origins follow a "#", so the printed text reads back as plain settings, this time all
    // from one file.
    write(dir.file("again.conf"), text);
    in_force(start({"--config", dir.file("again.conf")}));
}

TEST(ConfigFile, EachKindOfBadLineIsRefusedWithItsNumber) {
    struct Case {
        // The line under test and a piece of the message it must bring.
        const char* line;
        const char* reason;
    };
    const Case cases[] = {
        {"FOO=1", "unknown key FOO="},
        {"XSR=5513", "unknown key XSR="},
        {"SR=fast", "SR= needs a number, not \"fast\""},
        {"SR=", "SR= needs a number"},
        {"SBADR=&HZZ", "SBADR= needs a number"},
        {"SR=5513 LM=12", "one setting a line"},
        {"WHITEOUT", "unknown setting \"WHITEOUT\""},
        {"LOADBMP=a.bmp", "give it on the command line"},
        {"--frobnicate", "unknown option --frobnicate"},
        {"--log", "--log needs a value FILE"},
        {"--headless=yes", "--headless takes no value"},
        {"--lat north", "--lat: \"north\" is not degrees"},
        {"--config other.conf", "--config belongs on the command line"},
        {"--print-config", "--print-config belongs on the command line"},
        {"-h", "\"-h\" is no option"},
        {"LM=12", "LM= is set on line 2 already"},
        {"--station b", "--station is set on line 3 already"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        write(dir.file("bad.conf"), std::string("# the third setting is wrong\nlm=10\n--station a\n\n") + c.line + "\n");
        const Start s = start({"--config", dir.file("bad.conf")});
        EXPECT_FALSE(s.ok) << c.line;
        // rfind with position 0 can match only at the very start, so this checks the prefix with
        // file name and line number.
        EXPECT_EQ(s.error.rfind("moravine: " + dir.file("bad.conf") + ":5: ", 0), 0u) << s.error;
        EXPECT_NE(s.error.find(c.reason), std::string::npos) << s.error;
        EXPECT_EQ(s.error.find('\n'), std::string::npos) << s.error;
    }
    // Fine where it could be mistaken for a bad line.
    for (const char* good : {"SBADR=&H220", "PHG=-10", "--recorder-arg /sim", "NB=2000", "COM2", "sr=5.513e3"}) {
        // The line before makes "--recorder-arg /sim" a repeat, which is allowed for this option
        // but not for --station.
        write(dir.file("good.conf"), std::string("--recorder-arg /fast\n") + good + "\n");
        const Start s = start({"--config", dir.file("good.conf")});
        EXPECT_TRUE(s.ok) << good << ": " << s.error;
    }
}

TEST(ConfigFile, AFileThatCannotBeReadIsRefused) {
    TempDir dir;
    const Start missing = start({"--config", dir.file("none.conf")});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "moravine: " + dir.file("none.conf") + ": No such file or directory");
    // On Linux a directory can be opened for reading and only the read fails, so this is a case
    // apart from the missing file.
    const Start folder = start({"--config", dir.path().string()});
    EXPECT_FALSE(folder.ok);
    EXPECT_NE(folder.error.find("is a directory"), std::string::npos) << folder.error;
    // Checks across options see the file's settings too: --mqtt here, the place there.
    write(dir.file("net.conf"), "--lat 50\n--lon 8\n");
    EXPECT_TRUE(start({"--config", dir.file("net.conf"), "--mqtt", "127.0.0.1"}).ok);
    write(dir.file("net.conf"), "--lat 50\n");
    // With the longitude gone from the file, --mqtt has only half a place and the start is
    // refused.
    const Start half = start({"--config", dir.file("net.conf"), "--mqtt", "127.0.0.1"});
    EXPECT_FALSE(half.ok);
    EXPECT_NE(half.error.find("--lat DEG and --lon DEG"), std::string::npos) << half.error;
}

TEST(ConfigFile, TheSearchPathTakesTheUsersFileFirst) {
    TempDir dir;
    // Both variables point into the temporary directory, so the files of whoever runs the test are
    // not found.
    ScopedEnv home("HOME", dir.file("home"));
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.file("xdg"));
    std::filesystem::create_directories(dir.file("xdg/moravine"));
    std::filesystem::create_directories(dir.file("home/.config/moravine"));
    // Asked before any user's file exists, so this is the fallback, which differs between
    // machines. It is kept to compare with below.
    const std::string system = default_config_path("moravine.conf");
    // Without a file of the user's: the system's, when this machine has one.
    EXPECT_TRUE(system.empty() || system == "/etc/moravine/moravine.conf") << system;
    write(dir.file("home/.config/moravine/moravine.conf"), "LM=11\n");
    EXPECT_EQ(default_config_path("moravine.conf"), system) << "XDG_CONFIG_HOME is set: ~/.config is not looked at";
    write(dir.file("xdg/moravine/moravine.conf"), "LM=12\n");
    EXPECT_EQ(default_config_path("moravine.conf"), dir.file("xdg/moravine/moravine.conf"));
    // The two user files differ in LM=, so fft_log2 shows which was read: 12 from xdg, 11 from
    // home.
    const Start s = start({});
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.config_path, dir.file("xdg/moravine/moravine.conf"));
    Options o;
    parse_options(s.tail, o);
    EXPECT_EQ(o.fft_log2, 12);
    {
        ScopedEnv no_xdg("XDG_CONFIG_HOME", "");
        EXPECT_EQ(default_config_path("moravine.conf"), dir.file("home/.config/moravine/moravine.conf"));
    }
    // --config names the one file read.
    write(dir.file("other.conf"), "AV=3\n");
    const Start named = start({"--config", dir.file("other.conf")});
    ASSERT_TRUE(named.ok);
    Options o2;
    parse_options(named.tail, o2);
    // 10 is the default. A 12 would mean that the file under xdg had been read as well.
    EXPECT_EQ(o2.fft_log2, 10);
    EXPECT_EQ(o2.average_count, 3);
}

TEST(ConfigFile, EveryKeyOfTheHelpIsKnownToTheFile) {
    // The help lists each key at the start of a line: "  SR=5513  ...".
    const std::string help = options_help();
    size_t listed = 0;
    for (size_t at = 0; at < help.size();) {
        size_t end = help.find('\n', at);
        // The last line may lack a line end. It then runs to the end of the text, and at moves
        // past it and ends the loop.
        if (end == std::string::npos) end = help.size();
        const std::string line = help.substr(at, end - at);
        at = end + 1;
        // The length is tested first, so that line[2] exists. Headings and continuation lines do
        // not have a capital right after two blanks.
        if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || !(line[2] >= 'A' && line[2] <= 'Z')) continue;
        // For "  SR=5513  ..." the next blank is at 9, so 7 characters give "SR=5513", cut below
        // to "SR=". With no blank left the count is huge and substr stops at the end of the line.
        std::string word = line.substr(2, line.find(' ', 2) - 2);
        const size_t eq = word.find('=');
        if (eq != std::string::npos) word.resize(eq + 1);
        if (word.rfind("MORAVINE_", 0) == 0) continue;  // environment variables
        ++listed;
        EXPECT_NE(std::find(option_keys().begin(), option_keys().end(), word), option_keys().end()) << word;
    }
    // The loop shows that each listed key is known; equal counts show the reverse, that no known
    // key is left out, as long as the help lists none twice.
    EXPECT_EQ(listed, option_keys().size());
}

}  // namespace
