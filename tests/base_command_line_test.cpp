// SPDX-License-Identifier: GPL-3.0-or-later
// The GNU-style options: taken out before the KEY=value tail is formed, each
// refusal one line naming the option.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/options.h"

namespace {

// Feeds argument lists to parse_command_line and checks its three results: the options in RunArgs,
// the words left over joined by blanks into the tail, and the one-line error. A Split pairs an
// argument list with the tail and options expected from it, which start from the defaults so that
// fields an option should leave alone are compared too. One test passes the tail on to
// parse_options, as option values must not be found there as keys. The refusals compare the whole
// message, and the help is checked against the option table.
struct Split {
    std::vector<std::string> argv;
    std::string tail;
    RunArgs expect;
};

TEST(CommandLine, OptionsLeaveTheTail) {
    RunArgs logging;
    logging.headless = true;
    // The file name looks like the key LM= on purpose: left in the tail, it would spoil the
    // expected "SERVER=2 AV=2".
    logging.log_path = "LM=12.csv";
    logging.log_snr_db = 6.5f;
    logging.station = "g4-xyz";
    RunArgs band;
    band.log_band_given = true;
    band.log_band[0] = 137000;
    band.log_band[1] = 137800.5;
    band.log_min_clarity = 0.8f;
    RunArgs recorder;
    // A repeated option collects its values in order, and a value with a blank inside stays one
    // element.
    recorder.recorder_args = {"/wav:my night.wav", "/fast"};
    RunArgs help;
    help.help = true;
    // Values come both as the next word and after "=", with keys before, between and after the
    // options. A bare "--" ends the options, so "--headless" and "-h" behind it go to the tail and
    // set nothing.
    const Split cases[] = {
        {{"SR=5513", "LM=11"}, "SR=5513 LM=11", RunArgs{}},
        {{"--headless", "SERVER=2", "--log", "LM=12.csv", "AV=2", "--log-snr=6.5", "--station", "g4-xyz"},
         "SERVER=2 AV=2",
         logging},
        {{"--recorder-arg", "/wav:my night.wav", "SERVER=2", "--recorder-arg=/fast"}, "SERVER=2", recorder},
        {{"-h"}, "", help},
        {{"--help", "COM1"}, "COM1", help},
        {{"--", "--headless", "-h"}, "--headless -h", RunArgs{}},
        {{"--log-band", "137000:137800.5", "FB=135500", "--log-min-clarity=0.8"}, "FB=135500", band},
    };
    for (const Split& c : cases) {
        // Fresh for each case, or an option set by one case would still be set in the next.
        RunArgs args;
        std::string tail, error;
        ASSERT_TRUE(parse_command_line(c.argv, args, tail, error)) << error;
        EXPECT_EQ(tail, c.tail);
        EXPECT_EQ(args.headless, c.expect.headless) << tail;
        EXPECT_EQ(args.help, c.expect.help) << tail;
        EXPECT_EQ(args.log_path, c.expect.log_path) << tail;
        // Without --log-snr the margin comes from the false-alarm rate (NaN).
        EXPECT_EQ(std::isnan(args.log_snr_db), std::isnan(c.expect.log_snr_db)) << tail;
        // NaN is unequal even to itself, so the values are compared only where a number is
        // expected.
        if (!std::isnan(c.expect.log_snr_db)) EXPECT_EQ(args.log_snr_db, c.expect.log_snr_db) << tail;
        EXPECT_EQ(args.log_band_given, c.expect.log_band_given) << tail;
        EXPECT_EQ(args.log_band[0], c.expect.log_band[0]) << tail;
        EXPECT_EQ(args.log_band[1], c.expect.log_band[1]) << tail;
        EXPECT_EQ(args.log_min_clarity, c.expect.log_min_clarity) << tail;
        EXPECT_EQ(args.station, c.expect.station) << tail;
        EXPECT_EQ(args.recorder_args, c.expect.recorder_args) << tail;
    }
}

// Had "LM=12.csv" stayed in the tail, parse_options would find LM= there, and AV=9 likewise. Both
// settings must therefore still equal those of a default Options.
TEST(CommandLine, AnOptionsValueNeverReachesTheKeySearch) {
    RunArgs args;
    std::string tail, error;
    ASSERT_TRUE(parse_command_line({"--log", "LM=12.csv", "--station", "AV=9"}, args, tail, error));
    Options o;
    parse_options(tail, o);
    EXPECT_EQ(o.fft_log2, Options{}.fft_log2);
    EXPECT_EQ(o.average_count, Options{}.average_count);
}

// "--log" at the end has no value while "--log=" has an empty one, and the two get different
// messages. "-3" is taken as the value, not as another option. "nan" needs its own case because
// NaN fails every comparison and so slips past a plain test for too low or too high.
TEST(CommandLine, Refusals) {
    const struct {
        std::vector<std::string> argv;
        const char* message;
    } cases[] = {
        {{"--logfile", "x"}, "moravine: unknown option --logfile (moravine --help lists them)"},
        {{"SR=5513", "--log"}, "moravine: --log needs a value FILE"},
        {{"--log="}, "moravine: --log: needs a file name"},
        {{"--headless=1"}, "moravine: --headless takes no value"},
        {{"--log-snr", "ten"}, "moravine: --log-snr: \"ten\" is not a margin in dB from 0 to 300"},
        {{"--log-snr", "-3"}, "moravine: --log-snr: \"-3\" is not a margin in dB from 0 to 300"},
        {{"--log-snr", "nan"}, "moravine: --log-snr: \"nan\" is not a margin in dB from 0 to 300"},
        {{"--log-band", "137000"}, "moravine: --log-band: \"137000\" is not LO:HI, two frequencies in Hz"},
        {{"--log-band", "137000:x"}, "moravine: --log-band: \"137000:x\" is not LO:HI, two frequencies in Hz"},
        {{"--log-band", "138000:137000"}, "moravine: --log-band: \"138000:137000\": LO is above HI"},
        {{"--log-min-clarity", "1.5"}, "moravine: --log-min-clarity: \"1.5\" is not a clarity from 0 to 1"},
        {{"--station", "a,b"}, "moravine: --station: \"a,b\" holds a blank, a control character or one of , \" / + #"},
        {{"--station", "a/b"}, "moravine: --station: \"a/b\" holds a blank, a control character or one of , \" / + #"},
        {{"--station", "a b"}, "moravine: --station: \"a b\" holds a blank, a control character or one of , \" / + #"},
    };
    for (const auto& c : cases) {
        RunArgs args;
        std::string tail, error;
        EXPECT_FALSE(parse_command_line(c.argv, args, tail, error)) << c.message;
        EXPECT_EQ(error, c.message);
    }
}

// Walks the option table itself, so an option added there without a mention in the help fails here
// by name.
TEST(CommandLine, HelpListsEveryOption) {
    const std::string help = command_line_help();
    for (const GnuOption& o : gnu_options()) EXPECT_NE(help.find(std::string("--") + o.name), std::string::npos) << o.name;
}

}  // namespace
