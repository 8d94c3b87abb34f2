// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "base/options.h"
#include "dsp/rx_calibration.h"

namespace {

// Every number field of the options by name, so that cases can be one-line rows.
double field(const Options& o, const std::string& name) {
    // Built once and shared by all the tests. Integers, floats and doubles all widen to double
    // without loss, so rows can be compared exactly, and sample_rate can be told from
    // sample_rate_single: 5538.287 and 5538.287f are different numbers once widened.
    static const std::map<std::string, std::function<double(const Options&)>> fields = {
        {"sample_rate_int", [](const Options& x) { return x.sample_rate_int; }},
        {"sample_rate", [](const Options& x) { return x.sample_rate; }},
        {"sample_rate_single", [](const Options& x) { return x.sample_rate_single; }},
        {"fft_log2", [](const Options& x) { return x.fft_log2; }},
        {"average_count", [](const Options& x) { return x.average_count; }},
        {"average_mode", [](const Options& x) { return x.average_mode; }},
        {"level_mode", [](const Options& x) { return x.level_mode; }},
        {"db_min", [](const Options& x) { return x.db_min; }},
        {"db_max", [](const Options& x) { return x.db_max; }},
        {"amp_max", [](const Options& x) { return x.amp_max; }},
        {"base_freq", [](const Options& x) { return x.base_freq; }},
        {"decimation", [](const Options& x) { return x.decimation; }},
        {"mix_freq", [](const Options& x) { return x.mix_freq; }},
        {"centre_freq", [](const Options& x) { return x.centre_freq; }},
        {"front_end_on", [](const Options& x) { return x.front_end_on; }},
        {"fir_length", [](const Options& x) { return x.fir_length; }},
        {"freq_low", [](const Options& x) { return x.freq_low; }},
        {"freq_high", [](const Options& x) { return x.freq_high; }},
        {"freq_low_q", [](const Options& x) { return x.freq_low_q; }},
        {"freq_high_q", [](const Options& x) { return x.freq_high_q; }},
        {"readout_on", [](const Options& x) { return x.readout_on; }},
        {"time_mark_interval", [](const Options& x) { return x.time_mark_interval; }},
        {"utc_offset_hours", [](const Options& x) { return x.utc_offset_hours; }},
        {"ahe_ratio", [](const Options& x) { return x.ahe_ratio; }},
        {"phase_const", [](const Options& x) { return x.phase_const; }},
        {"phase_lin", [](const Options& x) { return x.phase_lin; }},
        {"phase_quad", [](const Options& x) { return x.phase_quad; }},
        {"rotation", [](const Options& x) { return x.rotation; }},
        {"null_on", [](const Options& x) { return x.null_on; }},
        {"null_dir", [](const Options& x) { return x.null_dir; }},
        {"null_ahe", [](const Options& x) { return x.null_ahe; }},
        {"null_power", [](const Options& x) { return x.null_power; }},
        {"blanker_on", [](const Options& x) { return x.blanker_on; }},
        {"blanker_level", [](const Options& x) { return x.blanker_level; }},
        {"blanker_threshold", [](const Options& x) { return x.blanker_threshold; }},
        {"rxcal_on", [](const Options& x) { return x.rxcal_on; }},
        {"rxcal_db_offset", [](const Options& x) { return x.rxcal_db_offset; }},
        {"rxcal_db_sign", [](const Options& x) { return x.rxcal_db_sign; }},
        {"rxcal_phase_offset", [](const Options& x) { return x.rxcal_phase_offset; }},
        {"rxcal_phase_sign", [](const Options& x) { return x.rxcal_phase_sign; }},
        {"rxcal_db", [](const Options& x) { return x.rxcal_db; }},
        {"antenna_model_on", [](const Options& x) { return x.antenna_model_on; }},
        {"ant_freq_h", [](const Options& x) { return x.ant_freq_h; }},
        {"ant_q_h", [](const Options& x) { return x.ant_q_h; }},
        {"ant_freq_e", [](const Options& x) { return x.ant_freq_e; }},
        {"ant_q_e", [](const Options& x) { return x.ant_q_e; }},
        {"keyer_on", [](const Options& x) { return x.keyer_on; }},
        {"dot_blocks", [](const Options& x) { return x.dot_blocks; }},
        {"tone_freq", [](const Options& x) { return x.tone_freq; }},
        {"tone_on", [](const Options& x) { return x.tone_on; }},
        {"keyer_port", [](const Options& x) { return x.keyer_port; }},
        {"dash_dots", [](const Options& x) { return x.dash_dots; }},
        {"replay_mode", [](const Options& x) { return x.replay_mode; }},
        {"live_mode", [](const Options& x) { return x.live_mode; }},
        {"screen_width", [](const Options& x) { return x.screen_width; }},
        {"pixel_layout", [](const Options& x) { return x.pixel_layout; }},
        {"sb_mixer", [](const Options& x) { return x.sb_mixer; }},
        {"sb_base", [](const Options& x) { return x.sb_base; }},
        {"sb_dma", [](const Options& x) { return x.sb_dma; }},
        {"source", [](const Options& x) { return x.source; }},
        {"overlap", [](const Options& x) { return x.overlap; }},
        {"follow_writer", [](const Options& x) { return x.follow_writer; }},
        {"strips", [](const Options& x) { return x.strips; }},
        {"colour_gain", [](const Options& x) { return x.colour_gain; }},
        {"white_on", [](const Options& x) { return x.white_on; }},
    };
    auto it = fields.find(name);
    // The failure is recorded but does not return, so the next line must still avoid the end
    // iterator. It also keeps a misspelt name from passing unnoticed in the many rows that expect
    // 0.
    if (it == fields.end()) ADD_FAILURE() << "no field " << name;
    return it == fields.end() ? 0 : it->second(o);
}

// Stops after parsing, on purpose for the rows below: values that the option check would refuse,
// such as SR=1E20, can still be read back, and so can values that later steps rewrite, such as
// UTC=-5, which parsing stores as -5.
Options parsed(const std::string& line) {
    Options o;
    parse_options(line, o);
    return o;
}

struct FieldValue {
    const char* field;
    // Must equal the stored number exactly. The Q default 137200 / 1200 is a repeating fraction,
    // so its row is rounded to float first, while 5538.287109375 fits a float exactly and needs no
    // cast.
    double value;
};

// The initial value of every field, as the command-line table states it.
const FieldValue kDefaults[] = {
    {"sample_rate_int", 5513},
    {"sample_rate", 5538.287109375},
    {"sample_rate_single", 5538.287109375},
    {"fft_log2", 10},
    {"average_count", 1},
    {"average_mode", 0},
    {"level_mode", 3},
    {"db_min", -65},
    {"db_max", -5},
    {"amp_max", 1},
    {"base_freq", 135500},
    {"decimation", 1},
    {"mix_freq", 0},
    {"centre_freq", 0},
    {"front_end_on", 0},
    {"fir_length", 12},
    {"freq_low", 0},
    {"freq_high", 5538.287109375 / 2},
    {"freq_low_q", 0},
    {"freq_high_q", 5538.287109375 / 2},
    {"readout_on", 1},
    {"time_mark_interval", 10},
    {"utc_offset_hours", 0},
    {"ahe_ratio", 1},
    {"phase_const", 75},
    {"phase_lin", -20},
    {"phase_quad", 15},
    {"rotation", 1},
    {"null_on", 0},
    {"null_dir", 160},
    {"null_ahe", 1},
    {"null_power", 0.5},
    {"blanker_on", 0},
    {"blanker_level", 10},
    {"blanker_threshold", 32767},
    {"rxcal_on", 1},
    {"rxcal_db_offset", -32.5},
    {"rxcal_db_sign", 1},
    {"rxcal_phase_offset", 270},
    {"rxcal_phase_sign", 1},
    {"rxcal_db", 1},
    {"antenna_model_on", 1},
    {"ant_freq_h", 137200},
    {"ant_q_h", static_cast<float>(137200.0 / 1200.0)},
    {"ant_freq_e", 137200},
    {"ant_q_e", 0},
    {"keyer_on", 1},
    {"dot_blocks", 1},
    {"tone_freq", 2277.123046875},
    {"tone_on", 1},
    {"keyer_port", 0},
    {"dash_dots", 3},
    {"replay_mode", 0},
    {"live_mode", 1},
    {"screen_width", 1024},
    {"pixel_layout", 0},
    {"sb_mixer", 0},
    {"sb_base", 544},
    {"sb_dma", 1},
    {"source", 0},
    {"overlap", 2},
    {"follow_writer", 1},
    {"strips", 1},
    {"colour_gain", 2},
    {"white_on", 0},
};

TEST(ParseOptions, EmptyLineGivesEveryInitialValue) {
    // Start from a record with every field disturbed: parsing must set them all.
    Options o;
    // These values differ from the initial ones, so a parser that wrote only the fields whose keys
    // appear on the line would leave them behind: overlap would stay 9 and the record would still
    // be in replay mode. A record can therefore be parsed into again without being reset by the
    // caller.
    o.fft_log2 = 12;
    o.level_mode = 0;
    o.keyer_port = 0x3F8;
    o.replay_file = "X.BMP";
    o.replay_mode = 1;
    o.live_mode = 0;
    o.overlap = 9;
    parse_options("", o);
    // The rate rows are not rounded forms of each other: with no SR= the integer rate is 5513
    // while the double and the float are 5538.287109375. Only a given SR= makes the integer follow
    // the double.
    for (const auto& d : kDefaults) EXPECT_EQ(field(o, d.field), d.value) << d.field;
    // Text fields are not in the number table and are compared one by one. The doubled backslashes
    // are C++ escapes, so the stored path has single ones.
    EXPECT_EQ(o.rxcal_path, "..\\fft\\rxcal486.txt");
    EXPECT_EQ(o.save_dir, "");
    EXPECT_EQ(o.snapshot_prefix, "cs");
    EXPECT_EQ(o.log_prefix, "ct");
    EXPECT_EQ(o.spectrum_prefix, "cf");
    EXPECT_EQ(o.replay_file, "");
    EXPECT_EQ(o.audio_file, "audio.dat");
}

TEST(ParseOptions, DeclaredInitialValuesMatchTheTable) {
    // Other parts read a default-constructed record too (before parsing in tests).
    Options o;
    // The same table is held against the member initialisers here and against the parser above.
    // Changing a default therefore means changing it in both places and in the table, or one of
    // the two tests fails.
    for (const auto& d : kDefaults) EXPECT_EQ(field(o, d.field), d.value) << d.field;
}

struct LineCase {
    const char* line;
    const char* field;
    double expected;
};

// Each row parses its line into a new record and looks at one field, so rows cannot influence each
// other. A rule that touches several fields, such as NB=, which sets the switch, the level and the
// threshold, takes one row per field.
TEST(ParseOptions, KeysAndTheirRules) {
    // Several fields hold something other than the typed number. DECFIL= is doubled and then
    // rounded half to even: 6.3 gives 12.6 and so 13, while 6.25 gives 12.5 and so 12. COL= is
    // doubled too, so 1.5 becomes 3. SBMIX= is stored plus one, which keeps 0 free to mean that
    // the key was absent. The sign of IN= goes to follow_writer and its size to overlap, and IN=0
    // counts as not given.
    const LineCase cases[] = {
        // Rate: int32_t rounded half to even, the double kept, the float from the double.
        {"SR=11025", "sample_rate_int", 11025},
        {"SR=11025", "sample_rate", 11025},
        {"SR=5512.5", "sample_rate_int", 5512},
        {"SR=5513.5", "sample_rate_int", 5514},
        {"SR=5538.287", "sample_rate", 5538.287},
        {"SR=5538.287", "sample_rate_single", 5538.287f},
        {"SR=8000", "freq_high", 4000},
        {"SR=8000", "freq_high_q", 4000},
        // Transform length: 3..13 only.
        {"LM=2", "fft_log2", 10},
        {"LM=14", "fft_log2", 10},
        {"LM=13", "fft_log2", 13},
        {"LM=3", "fft_log2", 3},
        {"LM=12.5", "fft_log2", 12},
        {"lm=12", "fft_log2", 12},
        // Defaults that follow the transform length.
        {"LM=11", "freq_low", 270},
        {"LM=12", "freq_low", 1500},
        {"LM=13", "freq_low", 1800},
        {"LM=13", "freq_low_q", 1800},
        {"LM=9", "time_mark_interval", 1},
        {"LM=10", "time_mark_interval", 10},
        {"LM=12", "time_mark_interval", 10},
        {"LM=13", "time_mark_interval", 60},
        {"LM=13", "dot_blocks", 2},
        {"LM=12", "dot_blocks", 1},
        {"LM=13", "tone_freq", 2200},
        {"LM=12", "tone_freq", 2277.123f},
        {"LM=14", "freq_low", 0},
        {"LM=13 FL=100", "freq_low", 100},
        {"LM=13 FL=100", "freq_low_q", 100},
        {"FU=2000", "freq_high_q", 2000},
        {"FL=100 FLQ=200 FUQ=300", "freq_low_q", 200},
        {"FL=100 FLQ=200 FUQ=300", "freq_high_q", 300},
        // Averaging.
        {"AV=0", "average_count", 1},
        {"AV=-3", "average_count", 1},
        {"AV=1", "average_count", 1},
        {"AV=2", "average_count", 2},
        {"AV=2.5", "average_count", 2},
        // Level mode and its window.
        {"DBMIN=-80", "level_mode", 1},
        {"DBMIN=-80", "db_min", -80},
        {"DBMAX=-10", "level_mode", 1},
        {"DBMAX=-10", "db_max", -10},
        {"AMAX=2", "level_mode", 0},
        {"DBMIN=-80 AMAX=2", "level_mode", 0},
        {"AMAX=2 DBMAX=-10", "level_mode", 0},
        {"AMAX=0.25", "amp_max", 0.25},
        // Front end.
        {"DEC=8", "front_end_on", 1},
        {"DEC=1", "front_end_on", 0},
        {"F0=1000", "front_end_on", 1},
        {"F0=1000", "mix_freq", 1000},
        {"FC=137200", "front_end_on", 1},
        {"FC=137200", "centre_freq", 137200},
        {"FC=137200", "mix_freq", 0},
        {"DECFIL=6", "fir_length", 12},
        {"DECFIL=6.3", "fir_length", 13},
        {"DECFIL=6.25", "fir_length", 12},
        // Plain values.
        {"FB=136000", "base_freq", 136000},
        {"UTC=-5", "utc_offset_hours", -5},
        {"UTC=1.5", "utc_offset_hours", 2},
        {"PH=80 PHG=-10 PHQ=5", "phase_const", 80},
        {"PH=80 PHG=-10 PHQ=5", "phase_lin", -10},
        {"PH=80 PHG=-10 PHQ=5", "phase_quad", 5},
        {"ROT=-1", "rotation", -1},
        {"NULLDIR=90 NULLPWR=0.7", "null_dir", 90},
        {"NULLDIR=90 NULLPWR=0.7", "null_power", 0.7f},
        {"ANTFH=136000 ANTQH=50 ANTFE=138000 ANTQE=7", "ant_freq_h", 136000},
        {"ANTFH=136000", "ant_q_h", static_cast<float>(137200.0 / 1200.0)},
        {"ANTFH=136000 ANTQH=50 ANTFE=138000 ANTQE=7", "ant_q_h", 50},
        {"ANTFH=136000 ANTQH=50 ANTFE=138000 ANTQE=7", "ant_freq_e", 138000},
        {"ANTFH=136000 ANTQH=50 ANTFE=138000 ANTQE=7", "ant_q_e", 7},
        {"DBDATAOFFS=-30 DBDATASIGN=-1", "rxcal_db_offset", -30},
        {"DBDATAOFFS=-30 DBDATASIGN=-1", "rxcal_db_sign", -1},
        {"PHDATAOFFS=90 PHDATASIGN=-1 RXCALDB=0", "rxcal_phase_offset", 90},
        {"PHDATAOFFS=90 PHDATASIGN=-1 RXCALDB=0", "rxcal_phase_sign", -1},
        {"PHDATAOFFS=90 PHDATASIGN=-1 RXCALDB=0", "rxcal_db", 0},
        {"DASH=4", "dash_dots", 4},
        {"COL=1.5", "colour_gain", 3},
        {"STR=3", "strips", 3},
        {"SCREEN=800", "screen_width", 800},
        {"XP=2", "pixel_layout", 2},
        {"SERVER=2", "source", 2},
        {"SBDMA=3", "sb_dma", 3},
        // Noise blanker: the key alone switches it on.
        {"NB=20", "blanker_on", 1},
        {"NB=20", "blanker_level", 20},
        {"NB=20", "blanker_threshold", 20},
        {"NB=", "blanker_on", 1},
        {"NB=", "blanker_threshold", 0},
        // Calibration switches: UNCAA decides when both are given.
        {"UNCAL", "antenna_model_on", 0},
        {"UNCAL", "rxcal_on", 0},
        {"UNCAA", "antenna_model_on", 0},
        {"UNCAA", "rxcal_on", 1},
        {"UNCAL UNCAA", "rxcal_on", 1},
        {"UNCAA UNCAL", "rxcal_on", 1},
        // Keyer port: COM2 decides when both are given.
        {"COM1", "keyer_port", 0x3F8},
        {"COM2", "keyer_port", 0x2F8},
        {"COM2 COM1", "keyer_port", 0x2F8},
        {"com1", "keyer_port", 0x3F8},
        {"NOTONE", "tone_on", 0},
        {"WHITE", "white_on", 1},
        {"white", "white_on", 1},
        // Sound card mixer and base.
        {"SBMIX=0", "sb_mixer", 1},
        {"SBMIX=3", "sb_mixer", 4},
        {"", "sb_mixer", 0},
        {"SBADR=&H220", "sb_base", 544},
        {"SBADR=&h240", "sb_base", 576},
        {"SBADR=220", "sb_base", 220},
        // Overlap and the capture order.
        {"IN=4", "overlap", 4},
        {"IN=4", "follow_writer", 1},
        {"IN=0", "overlap", 2},
        {"IN=0", "follow_writer", 1},
        {"IN=-4", "overlap", 4},
        {"IN=-4", "follow_writer", 0},
        // A key is not found inside another key: IN= in DBMIN=, AHE= in NULLAHE=.
        {"DBMIN=-100", "overlap", 2},
        {"DBMIN=-100", "follow_writer", 1},
        {"DBMIN=-100", "db_min", -100},
        {"IN=2 DBMIN=-80", "overlap", 2},
        {"DBMIN=-80 IN=4", "overlap", 4},
        {"DBMIN=-80 IN=4", "db_min", -80},
        {"NULLAHE=3", "ahe_ratio", 1},
        {"NULLAHE=3", "null_ahe", 3},
        {"NULLAHE=2 AHE=3", "ahe_ratio", 3},
        {"AHE=3 NULLAHE=2", "ahe_ratio", 3},
        {"nullahe=2 ahe=3", "ahe_ratio", 3},
        // A digit or another sign before a key ends the value before it.
        {"SR=5513LM=12", "sample_rate_int", 5513},
        {"SR=5513LM=12", "fft_log2", 12},
        {"FB=1,AV=4", "average_count", 4},
        // A value is read up to the first character that cannot continue it.
        {"SR=5513 LM=12", "sample_rate_int", 5513},
        {"SR=5513 LM=12", "fft_log2", 12},
        {"FB=135500 DEC=2", "base_freq", 135500},
        {"FB=135500 DEC=2", "decimation", 2},
        {"LM=X12", "fft_log2", 10},
        {"AV=", "average_count", 1},
        {"  LM=11   ", "fft_log2", 11},
        // Values beyond a field's range are pinned to its ends.
        {"SBADR=&H12345", "sb_base", 32767},
        {"UTC=-99999", "utc_offset_hours", -32768},
        {"SR=1E20", "sample_rate_int", 2147483647},
        // Replay.
        {"LOADBMP=A.BMP", "replay_mode", 1},
        {"LOADBMP=A.BMP", "live_mode", 0},
        {"LOADBMP=", "replay_mode", 0},
        {"LOADBMP=A.BMP LM=12", "fft_log2", 12},
        {"LOADBMP=A.BMP", "keyer_on", 1},
    };
    // The order of keys on the line does not decide conflicts. AMAX= sets level mode 0 whether it
    // stands before or after a dB key, and UNCAA and COM2 win in either position, so the parser
    // must settle these by rule and not by which key comes last. Values saturate instead of
    // wrapping: &H12345 is 74565 and is pinned to 32767, the top of a 16-bit integer, and SR=1E20
    // stops at the top of a 32-bit one.
    for (const auto& c : cases) EXPECT_EQ(field(parsed(c.line), c.field), c.expected) << c.line << " -> " << c.field;
}

// LOADBMP= takes everything after it, spaces included, so it has to be the last key if the file
// name is to be right. Keys in that tail are still obeyed: with LOADBMP=A.BMP LM=12 the name is
// "A.BMP LM=12" and the transform length is set to 12 as well. Keys match in either case, but the
// name must keep its own, since file systems may tell the two apart.
TEST(ParseOptions, ReplayFileIsTheRestOfTheLineInTheCaseTyped) {
    struct Case {
        const char* line;
        const char* replay_file;
    };
    // An empty name and a missing key give the same empty string, and the rows above show that
    // LOADBMP= with nothing after it does not start replay.
    const Case cases[] = {
        {"LOADBMP=A.BMP LM=12", "A.BMP LM=12"},
        {"LOADBMP=cs142530.bmp", "cs142530.bmp"},
        {"lm=12 loadbmp=Shots/cs142530.BMP", "Shots/cs142530.BMP"},
        {"LOADBMP=", ""},
        {"SR=5513", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.line).replay_file, c.replay_file) << c.line;
}

struct CheckCase {
    // Lines are parsed first and checked second, so a message quotes the value as stored and not
    // as typed: SR=0.4 comes back as .4, and 2e-44 as 1.961818E-44, the nearest number a float can
    // hold.
    const char* line;
    const char* message;  // "" = accepted
};

TEST(CheckOptions, RejectsValuesTheStationCannotRunWith) {
    // The strip limit follows the screen and leaves each strip at least one line: 480 - 16 = 464
    // at a width of 640, so 465 is refused. Limits are inclusive, as SR=1, SR=10000000 and STR=752
    // show. The finite test comes before the range test, so an infinite value gets its own
    // message. Whether a large value is infinite depends on the field's type: 1e39 still fits the
    // double behind SR= and fails on range, but overflows the floats behind FU= and AHE= to INF.
    const CheckCase cases[] = {
        {"", ""},
        {"STR=0", "moravine: STR=0: the number of strips must be at least 1"},
        {"STR=-2", "moravine: STR=-2: the number of strips must be at least 1"},
        {"STR=752", ""},
        {"STR=753", "moravine: STR=753: the number of strips must be at most 752 at this screen width"},
        {"SCREEN=640 STR=465", "moravine: STR=465: the number of strips must be at most 464 at this screen width"},
        {"DEC=0", "moravine: DEC=0: the decimation must be at least 1"},
        {"DEC=-4", "moravine: DEC=-4: the decimation must be at least 1"},
        {"SR=0", "moravine: SR=0: the sample rate must be at least 1"},
        {"SR=-8000", "moravine: SR=-8000: the sample rate must be at least 1"},
        {"SR=0.4", "moravine: SR=.4: the sample rate must be at least 1"},
        {"SR=1", ""},
        {"AMAX=0", "moravine: AMAX=0: the full-scale amplitude must be above 0"},
        {"AMAX=-1", "moravine: AMAX=-1: the full-scale amplitude must be above 0"},
        {"DBMIN=-5", "moravine: DBMIN=-5 DBMAX=-5: DBMAX must be above DBMIN"},
        {"DBMIN=-10 DBMAX=-20", "moravine: DBMIN=-10 DBMAX=-20: DBMAX must be above DBMIN"},
        {"DBMIN=-10 DBMAX=-9.5", ""},
        {"DBMIN=0 DBMAX=2e-44", "moravine: DBMIN=0 DBMAX=1.961818E-44: the dB window must be at least .001 dB wide"},
        {"DBMIN=-10 DBMAX=-9.9999", "moravine: DBMIN=-10 DBMAX=-9.9999: the dB window must be at least .001 dB wide"},
        {"DBMIN=-10 DBMAX=-9.999", ""},
        {"SCREEN=640", ""},
        {"SCREEN=800", ""},
        {"SCREEN=1280", "moravine: SCREEN=1280: the screen width must be 640, 800 or 1024"},
        {"SCREEN=0", "moravine: SCREEN=0: the screen width must be 640, 800 or 1024"},
        {"XP=2", ""},
        {"XP=3", "moravine: XP=3: the pixel layout must be 0, 1 or 2"},
        {"XP=-1", "moravine: XP=-1: the pixel layout must be 0, 1 or 2"},
        {"SBDMA=0", ""},
        {"SBDMA=7", ""},
        {"SBDMA=8", "moravine: SBDMA=8: the DMA channel must be 0 to 7"},
        {"SBDMA=-1", "moravine: SBDMA=-1: the DMA channel must be 0 to 7"},
        // Values that are not finite, or that the arithmetic cannot carry.
        {"SR=1e30", "moravine: SR=1D+30: the sample rate must be from 1 to 10000000"},
        {"SR=1e39", "moravine: SR=9.999999999999999D+38: the sample rate must be from 1 to 10000000"},
        {"SR=1e400", "moravine: SR=INF: the value must be a finite number"},
        {"SR=10000000", ""},
        {"FB=-1e40", "moravine: FB=-INF: the value must be a finite number"},
        {"FB=-2e9", "moravine: FB=-2E+09: the frequency must be from -1000000000 to 1000000000"},
        {"FB=1e9 FC=1e9", ""},
        {"FC=1e300", "moravine: FC=1D+300: the frequency must be from -1000000000 to 1000000000"},
        {"F0=-1e10", "moravine: F0=-1E+10: the frequency must be from -1000000000 to 1000000000"},
        {"FU=1e39", "moravine: FU=INF: the value must be a finite number"},
        {"COL=1e39", "moravine: COL=INF: the value must be a finite number"},
        {"COL=2e6", "moravine: COL=2000000: the colour saturation must be from -1000000 to 1000000"},
        {"COL=1e6", ""},
        {"DBMIN=-1e39", "moravine: DBMIN=-INF: the value must be a finite number"},
        {"DBMIN=-2000", "moravine: DBMIN=-2000: the dB window must be from -1000 to 1000"},
        {"AMAX=1e-9", "moravine: AMAX=1E-09: the full-scale amplitude must be from .000001 to 1000000"},
        {"AHE=1e39", "moravine: AHE=INF: the value must be a finite number"},
        {"PH=1e39", "moravine: PH=INF: the value must be a finite number"},
        {"PH=1e30", ""},
        {"NULLAHE=1e7", "moravine: NULLAHE=1E+07: the amplitude ratio must be from -1000000 to 1000000"},
        {"ANTFH=1e39", "moravine: ANTFH=INF: the value must be a finite number"},
        {"TI=-1e39", "moravine: TI=-INF: the value must be a finite number"},
    };
    // Messages are compared whole, so the number format is part of the contract: no zero before
    // the point, D as the exponent letter for values held as double, such as SR= and FC=, and E
    // for those held as float.
    for (const auto& c : cases) {
        // A named variable is needed because the check can change the record it is given, as the
        // overlap test below relies on.
        Options o = parsed(c.line);
        EXPECT_EQ(check_options(o), c.message) << c.line;
    }
}

TEST(CheckOptions, BoundsOverlapToTheTransformLength) {
    struct Case {
        const char* line;
        int overlap;
        int follow_writer;
    };
    // The limit is 2 to the power LM, so LM=3 allows 8 and LM=13 allows 8192. Only the size is
    // limited; the direction taken from the sign survives, so IN=-20 at LM=3 ends as 8 with
    // follow_writer 0. The DBMIN=-80 row guards against its IN= being read as an overlap, which
    // would give 80 and clear follow_writer.
    const Case cases[] = {
        {"", 2, 1},
        {"IN=1", 1, 1},
        {"IN=1024", 1024, 1},
        {"IN=1025", 1024, 1},
        {"DBMIN=-80", 2, 1},
        {"LM=3 IN=9", 8, 1},
        {"LM=3 IN=-20", 8, 0},
        {"LM=13 IN=30000", 8192, 1},
        {"IN=-99999", 1024, 0},
    };
    for (const auto& c : cases) {
        Options o = parsed(c.line);
        // Checked before the fields, since this call is what applies the bound. Without it,
        // IN=1025 would still read 1025 below.
        EXPECT_EQ(check_options(o), "") << c.line;
        EXPECT_EQ(o.overlap, c.overlap) << c.line;
        EXPECT_EQ(o.follow_writer, c.follow_writer) << c.line;
    }
}

TEST(OptionsHelp, NamesEveryKeyAndSwitch) {
    const std::string help = options_help();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: the result is 0 when the text begins with the usage line and npos otherwise.
    EXPECT_EQ(help.rfind("usage: moravine", 0), 0u);
    // Kept by hand, so a key added to the parser needs an entry here as well as in the help. Keys
    // that take a value are listed with their equals sign; plain switches such as UNCAL have none.
    const char* keys[] = {"SR=", "LM=", "AV=", "DBMIN=", "DBMAX=", "AMAX=", "FB=", "DEC=", "F0=", "FC=",
                          "DECFIL=", "FL=", "FU=", "FLQ=", "FUQ=", "TI=", "UTC=", "AHE=", "PH=", "PHG=",
                          "PHQ=", "ROT=", "NULLDIR=", "NULLAHE=", "NULLPWR=", "NB=", "DBDATAOFFS=",
                          "DBDATASIGN=", "PHDATAOFFS=", "PHDATASIGN=", "RXCALDB=", "ANTFH=", "ANTQH=",
                          "ANTFE=", "ANTQE=", "UNCAL", "UNCAA", "NOTONE", "COM1", "COM2", "DASH=",
                          "LOADBMP=", "SCREEN=", "XP=", "SBMIX=", "SBADR=", "SBDMA=", "SERVER=", "IN=",
                          "STR=", "COL=", "WHITE"};
    // The two spaces tie the match to the indentation in front of an entry. Without them IN= would
    // be found inside DBMIN= and AHE= inside NULLAHE=, and a missing entry would go unnoticed.
    for (const char* k : keys) EXPECT_NE(help.find(std::string("  ") + k), std::string::npos) << k;
}

// The help tells what the program really does: the calibration file at the
// path it opens, and the sound-card keys of old hardware for what they are here.
TEST(OptionsHelp, TellsThePlatformsTruth) {
    const std::string help = options_help();
    // The expected path comes from the function and not from a literal, so the help has to follow
    // if the path changes. The stored default is written with backslashes, yet the help must
    // contain none, so the path returned for it has to come without them too.
    EXPECT_NE(help.find(rxcal_file_path(Options{})), std::string::npos);
    EXPECT_EQ(help.find('\\'), std::string::npos);
    // Cuts one key's entry out of the help, so that a phrase such as "no effect" counts only when
    // it stands under the right key. Entries are indented by two spaces, so a line that starts
    // with three belongs to the entry above it and a line that starts with two opens the next one.
    auto entry = [&](const std::string& key) {
        // A key that is absent gives npos, and the substr call below then throws
        // std::out_of_range, which GoogleTest reports as a failure of this test, so no separate
        // check is made.
        const size_t at = help.find("  " + key);
        size_t end = help.find('\n', at);
        // An entry goes on over the lines indented beneath it.
        while (end + 3 < help.size() && help.compare(end + 1, 3, "   ") == 0) end = help.find('\n', end + 1);
        // The length stops short of the newline that ends the entry. If the text ends without one,
        // end is npos and the cut runs to the end of the help.
        return help.substr(at, end - at);
    };
    // The whole entry is printed on failure, since the search result alone would show only npos
    // and not the wording that was found. The matches are case-sensitive and literal, so rewording
    // these entries means updating the phrases here.
    EXPECT_NE(entry("SBADR=").find("no effect"), std::string::npos) << entry("SBADR=");
    EXPECT_NE(entry("SBDMA=").find("no effect"), std::string::npos) << entry("SBDMA=");
    EXPECT_NE(entry("SBMIX=").find("not available"), std::string::npos) << entry("SBMIX=");
    EXPECT_NE(entry("XP=").find("scramble"), std::string::npos) << entry("XP=");
}

}  // namespace
