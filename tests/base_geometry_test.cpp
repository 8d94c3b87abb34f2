// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "base/geometry.h"
#include "base/options.h"

namespace {

// Checks the sizes, bin ranges and scales worked out from a command line against hand-calculated
// numbers. Rows of command line, field name and expected number go through derived(), which parses
// the line, checks the options and fills the geometry; value() then looks the field up by name.
// Both records are kept because the steps after parsing also change options, such as the mixer
// frequency that follows from FC=. Other tests set an option by hand, compare constants directly,
// or loop over transform lengths and hold the sizes to general relations instead of fixed numbers.
struct Derived {
    Options o;
    Geometry g;
};

// The command line through parsing, the option check and both halves of the derivation.
Derived derived(const std::string& line) {
    Derived d;
    parse_options(line, d.o);
    // A refused line only records a failure and the derivation below still runs, so later
    // mismatches for that line may simply follow from the refusal. The call also matters for its
    // effect on the record: it lowers the overlap to the transform length before the hop mask is
    // computed from it.
    EXPECT_EQ(check_options(d.o), "") << line;
    derive_geometry(d.o, d.g);
    derive_bin_width(d.o, d.g);
    return d;
}

double value(const Derived& d, const std::string& name) {
    using Get = std::function<double(const Derived&)>;
    // Built once, on the first call. Returning double lets one table serve integer and float
    // fields, since the integers used here and all floats convert to double without loss and can
    // be compared exactly.
    static const std::map<std::string, Get> fields = {
        {"fft_size", [](const Derived& x) { return x.g.fft_size; }},
        {"ring_len", [](const Derived& x) { return x.g.ring_len; }},
        {"block_len", [](const Derived& x) { return x.g.block_len; }},
        {"ring_mask", [](const Derived& x) { return x.g.ring_mask; }},
        {"block_last", [](const Derived& x) { return x.g.block_last; }},
        {"hop_mask", [](const Derived& x) { return x.g.hop_mask; }},
        {"bits_per_pixel", [](const Derived& x) { return x.g.bits_per_pixel; }},
        {"screen_height", [](const Derived& x) { return x.g.screen_height; }},
        {"header_height", [](const Derived& x) { return x.g.header_height; }},
        {"waterfall_height", [](const Derived& x) { return x.g.waterfall_height; }},
        {"waterfall_top", [](const Derived& x) { return x.g.waterfall_top; }},
        {"strip_height", [](const Derived& x) { return x.g.strip_height; }},
        {"history_columns", [](const Derived& x) { return x.g.history_columns; }},
        {"bin_low", [](const Derived& x) { return x.g.bin_low; }},
        {"bin_high", [](const Derived& x) { return x.g.bin_high; }},
        {"bins_shown", [](const Derived& x) { return x.g.bins_shown; }},
        {"bin_low_q", [](const Derived& x) { return x.g.bin_low_q; }},
        {"bin_high_q", [](const Derived& x) { return x.g.bin_high_q; }},
        {"ref_first", [](const Derived& x) { return x.g.ref_first; }},
        {"ref_last", [](const Derived& x) { return x.g.ref_last; }},
        {"bin_width", [](const Derived& x) { return x.g.bin_width; }},
        {"readout_rounding", [](const Derived& x) { return x.g.readout_rounding; }},
        {"utc_offset_s", [](const Derived& x) { return x.g.utc_offset_s; }},
        {"amp_scale", [](const Derived& x) { return x.g.amp_scale; }},
        {"db_scale", [](const Derived& x) { return x.g.db_scale; }},
        {"mix_freq", [](const Derived& x) { return x.o.mix_freq; }},
        {"utc_offset_hours", [](const Derived& x) { return x.o.utc_offset_hours; }},
    };
    auto it = fields.find(name);
    // ADD_FAILURE does not leave the function, so 0 is returned instead of calling through the end
    // iterator. Without the failure, a misspelt name would pass in a row that expects 0.
    if (it == fields.end()) ADD_FAILURE() << "no field " << name;
    return it == fields.end() ? 0 : it->second(d);
}

struct Case {
    const char* line;
    const char* field;
    // Compared exactly, so a float field whose value has no exact binary form needs its expected
    // number rounded to float first, as with 100/3 and 1/60 below.
    double expected;
};

TEST(DeriveGeometry, SampleAndBlockSizes) {
    const Case cases[] = {
        {"", "fft_size", 1024},
        {"", "ring_len", 8192},
        {"", "block_len", 2048},
        {"", "ring_mask", 8191},
        {"", "block_last", 2047},
        {"", "hop_mask", 7168},  // 8191 AND NOT 1023
        {"SERVER=1", "ring_len", 4096},
        {"SERVER=2", "ring_len", 4096},
        {"SERVER=1", "ring_mask", 4095},
        {"SERVER=1", "hop_mask", 3072},
        {"IN=4", "hop_mask", 7680},
        {"IN=-4", "hop_mask", 7680},
        {"IN=1", "hop_mask", 6144},
        {"IN=3", "hop_mask", 8191 & ~681},  // 2048 \ 3 - 1 = 681
        {"IN=80", "hop_mask", 8191 & ~24},  // 2048 \ 80 - 1 = 24
        {"DBMIN=-80", "hop_mask", 7168},    // no IN= inside DBMIN=
        // The smallest transform still has the ring of 8192 bytes.
        {"LM=3", "fft_size", 8},
        {"LM=3", "ring_len", 8192},
        {"LM=3 SERVER=1", "ring_len", 4096},
        {"LM=3", "block_len", 16},
        {"LM=3", "block_last", 15},
        {"LM=11", "ring_len", 8192},
        {"LM=12", "ring_len", 16384},
        {"LM=13", "fft_size", 8192},
        {"LM=13", "ring_len", 32768},
        {"LM=13 SERVER=1", "ring_len", 16384},
        {"LM=13", "hop_mask", 32767 & ~8191},
    };
    for (const auto& c : cases) EXPECT_EQ(value(derived(c.line), c.field), c.expected) << c.line << " -> " << c.field;
}

TEST(DeriveGeometry, ScreenAndStrips) {
    const Case cases[] = {
        {"", "bits_per_pixel", 24},
        {"", "screen_height", 768},
        {"", "header_height", 16},
        {"", "waterfall_height", 752},
        {"", "waterfall_top", 16},
        {"", "strip_height", 752},
        {"", "history_columns", 1024},
        {"SCREEN=800", "screen_height", 600},
        {"SCREEN=640", "screen_height", 480},
        {"SCREEN=640", "waterfall_height", 464},
        {"STR=3 SCREEN=800", "strip_height", 194},  // 584 \ 3
        {"STR=3 SCREEN=800", "history_columns", 2400},
        {"STR=2", "strip_height", 376},
        {"STR=5 SCREEN=640", "strip_height", 92},
        {"LOADBMP=X.BMP", "header_height", 16},  // replay clears the keyer only later
    };
    for (const auto& c : cases) EXPECT_EQ(value(derived(c.line), c.field), c.expected) << c.line << " -> " << c.field;
}

TEST(DeriveGeometry, HeaderIsOneLineWithoutTheKeyer) {
    Options o;
    parse_options("", o);
    // Set after parsing, because parsing writes the initial value 1 here. The header shrinks from
    // 16 to 8 lines and the waterfall gains them: 768 - 8 = 760.
    o.keyer_on = 0;
    Geometry g;
    derive_geometry(o, g);
    EXPECT_EQ(g.header_height, 8);
    EXPECT_EQ(g.waterfall_top, 8);
    EXPECT_EQ(g.waterfall_height, 760);
}

TEST(DeriveGeometry, DisplayedBins) {
    // The mixer sits a quarter of the decimated rate below the centre: with DEC=8 that is
    // 5538.287109375 / 8 / 4, hence the factor 0.03125, about 173.07 Hz. FL=137000 then lies below
    // the mixer frequency of about 137026.93 and clamps to bin 0.
    const double mix = 137200 - 0.03125 * 5538.287109375;
    // A bin number is (frequency - mixer frequency) / bin width, and by default a bin is about
    // 5.408 Hz wide. The count includes both ends, so 92 to 185 is 94 bins. When the count exceeds
    // the strip height, the top bin becomes bin_low + strip_height - 1, as in 2662 + 752 - 1 =
    // 3413.
    const Case cases[] = {
        // Defaults: 0 Hz to half the rate is bins 0 to N/2.
        {"", "bin_low", 0},
        {"", "bin_high", 512},
        {"", "bins_shown", 513},
        {"FL=500 FU=1000", "bin_low", 92},  // 92.45
        {"FL=500 FU=1000", "bin_high", 185},  // 184.90
        {"FL=500 FU=1000", "bins_shown", 94},
        // Clamped to 0 .. N/2 before rounding.
        {"FL=-300 FU=99999", "bin_low", 0},
        {"FL=-300 FU=99999", "bin_high", 512},
        // Halves round to even (at this rate a bin is 1 Hz).
        {"SR=1024 FL=2.5 FU=100", "bin_low", 2},
        {"SR=1024 FL=3.5 FU=100", "bin_low", 4},
        {"SR=1024 FL=2 FU=100.5", "bin_high", 100},
        {"SR=1024 FL=2 FU=101.5", "bin_high", 102},
        // A band wider than a strip keeps its lower edge and loses its top.
        {"LM=13 FL=0 FU=2756", "bins_shown", 752},
        {"LM=13 FL=0 FU=2756", "bin_low", 0},
        {"LM=13 FL=0 FU=2756", "bin_high", 751},
        {"LM=13", "bin_low", 2662},  // 1800 Hz default: 2662.48
        {"LM=13", "bins_shown", 752},
        {"LM=13", "bin_high", 3413},
        {"LM=12 STR=4", "bins_shown", 188},
        // An inverted band shows one bin at its lower edge.
        {"FL=2000 FU=1000", "bins_shown", 1},
        {"FL=2000 FU=1000", "bin_low", 370},
        {"FL=2000 FU=1000", "bin_high", 370},
        // The centre frequency sets the mixer (double arithmetic) and shifts the bins.
        {"FC=137200 DEC=8", "mix_freq", mix},
        {"FC=137200 DEC=8 FL=137000 FU=137100", "bin_low", 0},
        {"FC=137200 DEC=8 FL=137000 FU=137100", "bin_high", 108},  // 108.08
        {"FC=137200 DEC=8 FL=137030 FU=137100", "bin_low", 5},      // 4.54
        {"F0=136000 FC=0", "mix_freq", 136000},
        {"F0=136000 FL=136100 FU=136200", "bin_low", 18},  // 18.49
        {"F0=136000 FL=136100 FU=136200", "bin_high", 37},
    };
    for (const auto& c : cases) EXPECT_EQ(value(derived(c.line), c.field), c.expected) << c.line << " -> " << c.field;
}

TEST(DeriveGeometry, ReferenceBandInsideTheDisplayedBins) {
    // The _q bins count from the start of the spectrum, while ref_first and ref_last count from
    // bin_low, so they index the displayed bins. Rows that give no FLQ= or FUQ= take the display
    // limits, which is why the last row reaches the cut top at 751.
    const Case cases[] = {
        {"", "bin_low_q", 0},
        {"", "bin_high_q", 512},
        {"", "ref_first", 0},
        {"", "ref_last", 512},
        {"FLQ=500 FUQ=1000", "bin_low_q", 92},
        {"FLQ=500 FUQ=1000", "bin_high_q", 185},
        {"FL=500 FLQ=1000 FUQ=1500", "ref_first", 93},  // 185 - 92
        {"FL=500 FLQ=1000 FUQ=1500", "ref_last", 185},  // 277 - 92
        // Below the display: raised to bin_low; above it: lowered to bin_high.
        {"FL=1000 FLQ=0", "bin_low_q", 185},
        {"FL=1000 FLQ=0", "ref_first", 0},
        {"FU=1000 FUQ=2000", "bin_high_q", 185},
        {"FU=1000 FLQ=2000", "bin_low_q", 185},
        // An inverted band is closed up at its lower edge.
        {"FLQ=1000 FUQ=500", "bin_low_q", 185},
        {"FLQ=1000 FUQ=500", "bin_high_q", 185},
        // A band cut by the strip height is clamped to the shown top.
        {"LM=13 FL=0 FU=2756", "bin_high_q", 751},
    };
    for (const auto& c : cases) EXPECT_EQ(value(derived(c.line), c.field), c.expected) << c.line << " -> " << c.field;
}

TEST(DeriveGeometry, ScalesTimeAndBinWidth) {
    // A negative UTC offset wraps into 0 to 23 hours: -5 becomes 19, or 68400 s, and -24 becomes
    // 0. The readout rounding changes at a bin width of exactly 10 Hz: SR=10240 gives 10 and
    // rounding 1, while SR=10239 gives just under 10 and rounding 100.
    const Case cases[] = {
        {"UTC=-5", "utc_offset_hours", 19},
        {"UTC=-5", "utc_offset_s", 68400},
        {"UTC=10", "utc_offset_s", 36000},
        {"UTC=-24", "utc_offset_s", 0},
        {"", "utc_offset_s", 0},
        {"", "amp_scale", 100},
        {"AMAX=8", "amp_scale", 12.5},
        {"AMAX=3", "amp_scale", static_cast<float>(100.0 / 3.0)},
        {"", "db_scale", static_cast<float>(1.0 / 60.0)},
        {"DBMIN=-100 DBMAX=0", "db_scale", 0.01f},
        {"", "bin_width", 5538.287109375 / 1024},
        {"", "readout_rounding", 100},
        {"DEC=8", "bin_width", static_cast<float>(5538.287109375 / 8192)},
        {"LM=9", "bin_width", 5538.287109375 / 512},
        {"LM=9", "readout_rounding", 1},  // 10.8 Hz per bin
        {"LM=3", "readout_rounding", 1},
        {"SR=10240", "bin_width", 10},
        {"SR=10240", "readout_rounding", 1},
        {"SR=10239", "readout_rounding", 100},
    };
    for (const auto& c : cases) EXPECT_EQ(value(derived(c.line), c.field), c.expected) << c.line << " -> " << c.field;
}

TEST(DeriveGeometry, ConstantsInSinglePrecision) {
    Derived d = derived("");
    // Nine significant digits are enough to name one particular float, so these comparisons allow
    // no difference even in the last bit.
    EXPECT_EQ(d.g.pi, 3.14159274f);
    EXPECT_EQ(d.g.two_pi, 6.28318548f);
    EXPECT_EQ(d.g.sqrt3, 1.73205081f);
    EXPECT_EQ(d.g.sqrt2, 1.41421354f);
    EXPECT_EQ(d.g.db_factor, 4.34294462f);
}

TEST(DeriveGeometry, EveryTransformLengthGivesConsistentSizes) {
    for (int lm = 3; lm <= 13; ++lm) {
        for (int source = 0; source <= 1; ++source) {
            // Powers of two only: the mask relations below do not hold for an overlap such as 3,
            // whose hop of 682 is not a power of two.
            for (int in : {1, 2, 4, 8}) {
                std::string line = "LM=" + std::to_string(lm) + " SERVER=" + std::to_string(source) +
                                   " IN=" + std::to_string(in);
                Derived d = derived(line);
                const int32_t n = 1 << lm;
                // The two sources state the ring length in different units, so the length for
                // SERVER=1 is doubled before both are held to the same size.
                const int32_t bytes = source == 0 ? d.g.ring_len : 2 * d.g.ring_len;
                EXPECT_EQ(bytes, std::max(4 * n, 8192)) << line;
                EXPECT_EQ(d.g.ring_len & d.g.ring_mask, 0) << line;  // a power of two
                // Every block start that the mask allows is a whole number of hops.
                const int32_t hop = d.g.block_len / std::min(in, n);
                EXPECT_EQ(d.g.hop_mask % hop, 0) << line;
                // The highest start the mask allows is one hop before the end of the ring, for
                // example 7168 + 1024 = 8192 with the defaults.
                EXPECT_EQ(d.g.hop_mask + hop, d.g.ring_len) << line;
                EXPECT_GE(d.g.bins_shown, 1) << line;
                EXPECT_LE(d.g.bins_shown, d.g.strip_height) << line;
                EXPECT_LE(d.g.bin_high, n / 2) << line;
                EXPECT_LE(d.g.bin_low_q, d.g.bin_high_q) << line;
                EXPECT_GE(d.g.ref_first, 0) << line;
                // ref_last is an index into the displayed bins, so it has to stay below their
                // count; reaching it would point one past the last bin.
                EXPECT_LT(d.g.ref_last, d.g.bins_shown) << line;
            }
        }
    }
}

}  // namespace
