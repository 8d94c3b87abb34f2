// SPDX-License-Identifier: GPL-3.0-or-later
// The broker login: the password from a private file or the environment, the
// options checked together, each refusal one line naming the option, the file
// and the reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "base/command_line.h"
#include "base/broker_login.h"
#include "support/temp_dir.h"
#include "tools/fix/fix_tool.h"

namespace {

// Writes password files of chosen content and mode into a temporary directory and follows them
// through read_password_file and then through the two option parsers. The reader returns an empty
// string on success and the reason otherwise; the parsers put the option and the file in front of
// that reason. The last test checks when a login deserves a warning.
void write_file(const std::string& path, const std::string& text, mode_t mode) {
    // The temporary stream is flushed and closed at the end of this statement, before the mode
    // changes. Setting the mode afterwards allows a file of mode 0400 or 0000 to be filled first,
    // and makes the result independent of the umask.
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

TEST(BrokerLogin, PasswordFiles) {
    TempDir dir;
    const struct {
        const char* name;
        const char* text;
        mode_t mode;
        const char* password;  // nullptr: refused with this reason
        // Expected return value; the empty string means the file was accepted.
        const char* why;
    } cases[] = {
        {"plain", "s3cret pass\n", 0600, "s3cret pass", ""},
        {"no-line-end", "s3cret", 0400, "s3cret", ""},
        {"crlf", "s3cret\r\nsecond line\n", 0600, "s3cret", ""},
        {"empty", "", 0600, nullptr, "the first line is empty"},
        {"empty-line", "\nsecond\n", 0600, nullptr, "the first line is empty"},
        {"group", "s3cret\n", 0640, nullptr, "group or others may read or write it (chmod 600 it)"},
        {"others", "s3cret\n", 0604, nullptr, "group or others may read or write it (chmod 600 it)"},
    };
    // Only the first line counts, without its LF or CRLF: the crlf case yields its first six
    // characters and drops the second line, while the space inside the plain case is kept.
    for (const auto& c : cases) {
        write_file(dir.file(c.name), c.text, c.mode);
        // A marker value, which shows that a refusal leaves the caller's string alone.
        std::string password = "untouched";
        const std::string why = read_password_file(dir.file(c.name), password);
        EXPECT_EQ(why, c.why) << c.name;
        EXPECT_EQ(password, c.password ? c.password : "untouched") << c.name;
    }
    std::string password;
    EXPECT_EQ(read_password_file(dir.file("missing"), password), "No such file or directory");
    // The directory itself is passed here, as a path that exists but is no regular file.
    EXPECT_EQ(read_password_file(dir.path().string(), password), "not a regular file");
    if (geteuid() != 0) {  // root reads it anyway
        // Mode 0000 gives group and others nothing, so the expected refusal is the system's own
        // and not the one about permissions being too wide.
        write_file(dir.file("locked"), "s3cret\n", 0000);
        EXPECT_EQ(read_password_file(dir.file("locked"), password), "Permission denied");
    }
}

// Every program refuses the same way: exit 2 with one line naming the option and the file.
TEST(BrokerLogin, CommandLineRefusals) {
    TempDir dir;
    write_file(dir.file("pw"), "s3cret\n", 0600);
    write_file(dir.file("empty"), "", 0600);
    const std::string missing = dir.file("missing");
    const struct {
        std::vector<std::string> login;
        std::string why;
    } cases[] = {
        {{"--mqtt-user", "u", "--mqtt-password-file", missing},
         "--mqtt-password-file " + missing + ": No such file or directory"},
        {{"--mqtt-user", "u", "--mqtt-password-file", dir.file("empty")},
         "--mqtt-password-file " + dir.file("empty") + ": the first line is empty"},
        {{"--mqtt-password-file", dir.file("pw")}, "--mqtt-password-file needs --mqtt-user NAME"},
        {{"--mqtt-cafile", missing}, "--mqtt-cafile " + missing + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        // These arguments are complete without a login, so the options appended from the case are
        // the only cause of a refusal.
        std::vector<std::string> argv = {"--mqtt", "127.0.0.1", "--lat", "50", "--lon", "8"};
        argv.insert(argv.end(), c.login.begin(), c.login.end());
        RunArgs args;
        std::string tail, error;
        EXPECT_FALSE(parse_command_line(argv, args, tail, error));
        // The station's parser puts the program name in front, whereas parse_fix_options below
        // returns the bare reason; one expected text serves both.
        EXPECT_EQ(error, "moravine: " + c.why);

        std::vector<const char*> fix_argv = {"moravine-fix", "--mqtt", "127.0.0.1", "--out", "f.csv"};
        // The pointers refer to the strings in c.login, which outlive the parse call.
        for (const auto& a : c.login) fix_argv.push_back(a.c_str());
        FixToolOptions o;
        bool help = false;
        EXPECT_EQ(parse_fix_options(static_cast<int>(fix_argv.size()), fix_argv.data(), o, help), c.why);
    }
    RunArgs args;
    std::string tail, error;
    // The user name is given without a broker, which is refused before any password matters.
    EXPECT_FALSE(parse_command_line({"--mqtt-user", "u"}, args, tail, error));
    EXPECT_EQ(error, "moravine: --mqtt-user needs --mqtt HOST[:PORT]");
}

TEST(BrokerLogin, ThePasswordComesFromTheFileElseTheEnvironment) {
    TempDir dir;
    write_file(dir.file("pw"), "from file\n", 0600);
    const struct {
        std::vector<std::string> login;
        const char* user;
        const char* password;
    } cases[] = {
        {{"--mqtt-user", "u", "--mqtt-password-file", dir.file("pw")}, "u", "from file"},
        {{"--mqtt-user=u"}, "u", "from env"},
        {{}, "", ""},  // anonymous: no password sent without a user
    };
    for (const auto& c : cases) {
        // Set anew for each case because a successful parse removes the variable. It is also set
        // in the file case, to show that the file wins, and in the anonymous case, where its value
        // must not end up in the login.
        setenv(kPasswordVariable, "from env", 1);
        // The key stands ahead of the appended login options, so the tail has to be picked out
        // from among them.
        std::vector<std::string> argv = {"--mqtt", "127.0.0.1", "--lat", "50", "--lon", "8", "SR=5513"};
        argv.insert(argv.end(), c.login.begin(), c.login.end());
        RunArgs args;
        std::string tail, error;
        ASSERT_TRUE(parse_command_line(argv, args, tail, error)) << error;
        EXPECT_EQ(args.login.user, c.user);
        EXPECT_EQ(args.login.password, c.password);
        EXPECT_EQ(tail, "SR=5513");  // no option value reaches the key search
        EXPECT_EQ(std::getenv(kPasswordVariable), nullptr) << "the recorder would inherit it";
    }
}

// Starts from a login that is warned of, a password for a remote host without a CA file, and then
// changes one condition at a time: a loopback host silences the warning, and so does a CA file
// with the remote host.
TEST(BrokerLogin, APasswordInTheClearIsWarnedOf) {
    BrokerLogin login;
    login.user = "u";
    login.password = "p";
    EXPECT_NE(login_warning(login, "broker.example.org").find("--mqtt-cafile"), std::string::npos);
    EXPECT_EQ(login_warning(login, "127.0.0.1"), "");
    login.cafile = "ca.pem";
    EXPECT_EQ(login_warning(login, "broker.example.org"), "");
}

}  // namespace
