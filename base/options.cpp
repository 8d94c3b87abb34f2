// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/options.h"

#include <cmath>
#include <limits>

#include "base/format.h"

namespace {

// Rounds half to even and keeps the result inside the field's type: a value
// the field cannot hold is pinned to its nearest end rather than wrapped.
template <typename T>
T round_to(double v) {
    double r = std::nearbyint(v);
    // NaN would fail both comparisons below and reach a cast that is undefined for it.
    if (std::isnan(r)) return 0;
    if (r <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    // The ends are compared in double before the cast, so an int16_t field given 40000 becomes
    // 32767.
    if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(r);
}

// The upper-cased command line and the lookups of the keys in it.
struct KeyLine {
    // Upper-casing changes only a-z, byte for byte, so a position found here is valid in original
    // too.
    std::string upper;     // where keys are searched and numbers read
    std::string original;  // the same bytes in the case typed (for the replay file name)

    // Position from 1, with 0 for a key that is absent.
    long at(const char* key) const { return key_position(upper, key); }

    bool has(const char* key) const { return at(key) != 0; }

    // The number after key=: the rest of the line read as far as it is a number.
    double value(const char* key) const {
        // Call only after has(): an absent key has position 0, which names no place in the line.
        // For "SR=8000 LM=11" the text read is "8000 LM=11", and the number ends at the blank.
        long pos = at(key);
        return read_number(upper.substr(static_cast<size_t>(pos - 1) + std::char_traits<char>::length(key)));
    }

    // The rest of the line after key, in the case typed.
    std::string remainder(const char* key) const {
        // Unlike value(), this copes with an absent key; a key that ends the line also gives an
        // empty text.
        long pos = at(key);
        if (pos == 0) return "";
        return original.substr(static_cast<size_t>(pos - 1) + std::char_traits<char>::length(key));
    }
};

// A value beyond the single range becomes an infinity of its sign, which the
// option check refuses (the plain conversion would be undefined).
float to_single(double v) {
    // NaN fails both tests and is passed on as NaN, which check_ranges refuses as not finite.
    if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (v < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

// An absent key leaves the field alone, so whatever default it holds at the time of the call
// survives. parse_options relies on this when it sets computed defaults just before reading a key.
void read_single(const KeyLine& line, const char* key, float& field) {
    if (line.has(key)) field = to_single(line.value(key));
}

// As read_single, but for integer fields: the value is rounded and pinned to the range of the
// field's own type.
template <typename T>
void read_rounded(const KeyLine& line, const char* key, T& field) {
    if (line.has(key)) field = round_to<T>(line.value(key));
}

// format_number puts a blank in the sign position of a number that is not negative; it is dropped
// so that the text can follow a key directly, while a minus sign stays.
std::string number(double v) { return trim_left(format_number(v)); }
std::string number(float v) { return trim_left(format_number(v)); }
std::string number(int32_t v) { return trim_left(format_number(v)); }

// What the arithmetic can carry: frequencies and the rate stay well inside the
// 32-bit hertz of the title and the scales, gains and levels far from the ends
// of single precision. Every other value must at least be finite.
constexpr double kMaxRate = 1e7;          // [frames/s]
// Also the limit for both antenna resonances, not only for the tuning and display frequencies.
constexpr double kMaxFrequency = 1e9;     // [Hz], either sign
// A common limit for ratios, signs, quality factors and the colour saturation, as well as the
// upper end of AMAX=.
constexpr double kMaxGain = 1e6;
// derive_geometry divides 100 by the amplitude; at this lower end the scale is 1e8, still well
// within single precision.
constexpr double kMinAmplitude = 1e-6;
constexpr double kMaxDb = 1000;           // [dB], either sign
// derive_geometry takes the reciprocal of the window, at most 1000 with this width.
constexpr double kMinDbWindow = 0.001;    // [dB] DBMAX above DBMIN

// Returns the message for the first value in table order that is out of range, or an empty text.
// It judges the parsed fields, not the typed text, so defaults are checked as well.
std::string check_ranges(const Options& o) {
    struct Range {
        const char* key;
        double value;
        double low, high;
        const char* what;  // "the ... must be"
    };
    const auto f = [](float v) { return static_cast<double>(v); };
    const double inf = std::numeric_limits<double>::infinity();
    // Rows with infinite limits only have to be finite, and their empty wording is never shown.
    // COL= is halved because parse_options stores twice the typed value, and the message should
    // show what was typed.
    const Range ranges[] = {
        {"SR=", o.sample_rate, 1, kMaxRate, "the sample rate"},
        {"DBMIN=", f(o.db_min), -kMaxDb, kMaxDb, "the dB window"},
        {"DBMAX=", f(o.db_max), -kMaxDb, kMaxDb, "the dB window"},
        {"AMAX=", f(o.amp_max), kMinAmplitude, kMaxGain, "the full-scale amplitude"},
        {"FB=", f(o.base_freq), -kMaxFrequency, kMaxFrequency, "the frequency"},
        {"F0=", o.mix_freq, -kMaxFrequency, kMaxFrequency, "the frequency"},
        {"FC=", o.centre_freq, -kMaxFrequency, kMaxFrequency, "the frequency"},
        {"FL=", f(o.freq_low), -kMaxFrequency, kMaxFrequency, "the frequency"},
        {"FU=", f(o.freq_high), -kMaxFrequency, kMaxFrequency, "the frequency"},
        {"FLQ=", f(o.freq_low_q), -kMaxFrequency, kMaxFrequency, "the frequency"},
        {"FUQ=", f(o.freq_high_q), -kMaxFrequency, kMaxFrequency, "the frequency"},
        {"TI=", f(o.time_mark_interval), -inf, inf, ""},
        {"AHE=", f(o.ahe_ratio), -kMaxGain, kMaxGain, "the amplitude ratio"},
        {"PH=", f(o.phase_const), -inf, inf, ""},
        {"PHG=", f(o.phase_lin), -inf, inf, ""},
        {"PHQ=", f(o.phase_quad), -inf, inf, ""},
        {"ROT=", f(o.rotation), -kMaxGain, kMaxGain, "the sense of rotation"},
        {"NULLDIR=", f(o.null_dir), -inf, inf, ""},
        {"NULLAHE=", f(o.null_ahe), -kMaxGain, kMaxGain, "the amplitude ratio"},
        {"NULLPWR=", f(o.null_power), -kMaxGain, kMaxGain, "the power factor"},
        {"DBDATAOFFS=", f(o.rxcal_db_offset), -kMaxDb, kMaxDb, "the level offset"},
        {"DBDATASIGN=", f(o.rxcal_db_sign), -kMaxGain, kMaxGain, "the sign"},
        {"PHDATAOFFS=", f(o.rxcal_phase_offset), -inf, inf, ""},
        {"PHDATASIGN=", f(o.rxcal_phase_sign), -kMaxGain, kMaxGain, "the sign"},
        {"ANTFH=", f(o.ant_freq_h), -kMaxFrequency, kMaxFrequency, "the frequency"},
        {"ANTQH=", f(o.ant_q_h), -kMaxGain, kMaxGain, "the quality factor"},
        {"ANTFE=", f(o.ant_freq_e), -kMaxFrequency, kMaxFrequency, "the frequency"},
        {"ANTQE=", f(o.ant_q_e), -kMaxGain, kMaxGain, "the quality factor"},
        {"COL=", f(o.colour_gain) / 2, -kMaxGain, kMaxGain, "the colour saturation"},
    };
    for (const Range& r : ranges) {
        // A single field is shown with its own digits.
        const bool single = static_cast<double>(static_cast<float>(r.value)) == r.value;
        // Widened to double, a single 0.1 would be shown as 0.1000000014901161; formatting it as
        // float again gives back the short digits.
        const std::string shown = r.key + (single ? number(static_cast<float>(r.value)) : number(r.value));
        // This must come before the range test: NaN compares false with both limits and would pass
        // it.
        if (!std::isfinite(r.value)) return shown + ": the value must be a finite number";
        if (r.value < r.low || r.value > r.high)
            return shown + ": " + r.what + " must be from " + number(r.low) + " to " + number(r.high);
    }
    return "";
}

}  // namespace

// A match counts only when no letter stands directly before it. In "NULLAHE=2" the search for AHE=
// hits after an L, moves on and returns 0, so a longer key is not taken for a shorter one that
// ends it. A digit before it is no obstacle: "LM=11AV=4" holds both keys. The first match wins, so
// a repeated key has no further effect. The text must already be in upper case.
long key_position(const std::string& upper, const char* key) {
    for (size_t k = upper.find(key); k != std::string::npos; k = upper.find(key, k + 1))
        if (k == 0 || !(upper[k - 1] >= 'A' && upper[k - 1] <= 'Z')) return static_cast<long>(k) + 1;
    return 0;
}

// Entries without an equals sign are switches, which take no value. parse_options does not read
// this list but spells its keys itself, so a new key has to be entered in both places. The list is
// built on the first call and lives until the program ends, so the reference stays valid.
const std::vector<std::string>& option_keys() {
    static const std::vector<std::string> keys = {
        "SR=",     "LM=",        "AV=",        "DBMIN=",     "DBMAX=",     "AMAX=",    "FB=",    "DEC=",
        "F0=",     "FC=",        "DECFIL=",    "FL=",        "FU=",        "FLQ=",     "FUQ=",   "TI=",
        "UTC=",    "AHE=",       "PH=",        "PHG=",       "PHQ=",       "ROT=",     "NULLDIR=", "NULLAHE=",
        "NULLPWR=", "NB=",       "DBDATAOFFS=", "DBDATASIGN=", "PHDATAOFFS=", "PHDATASIGN=", "RXCALDB=", "ANTFH=",
        "ANTQH=",  "ANTFE=",     "ANTQE=",     "UNCAL",      "UNCAA",      "NOTONE",   "COM1",   "COM2",
        "DASH=",   "LOADBMP=",   "SCREEN=",    "XP=",        "SBMIX=",     "SBADR=",   "SBDMA=", "SERVER=",
        "IN=",     "STR=",       "COL=",       "WHITE",
    };
    return keys;
}

// Starts from fresh defaults, so nothing set in the structure before the call survives. Keys are
// looked up in the fixed order of the code, whatever order they were typed in. That order matters,
// because several defaults are computed from fields read earlier. No error is reported here:
// values are stored as read or pinned, and check_options has to run afterwards.
void parse_options(const std::string& tail, Options& o) {
    o = Options{};
    const KeyLine line{upper_case(tail), tail};

    if (line.has("SR=")) {
        double v = line.value("SR=");
        // The rounded rate serves whole-number uses and the check; the exact one is kept beside
        // it.
        o.sample_rate_int = round_to<int32_t>(v);
        o.sample_rate = v;
    }
    // Stands outside the branch so that the default rate gets its single-precision copy too. The
    // upper display edge below depends on it.
    o.sample_rate_single = to_single(o.sample_rate);

    o.fft_log2 = 10;
    if (line.has("LM=")) {
        int16_t v = round_to<int16_t>(line.value("LM="));
        // A length outside 3..13 is ignored without a message, so LM=14 leaves 10. Later code
        // relies on the range when it computes 1 << fft_log2 in 16 bits.
        if (v >= 3 && v <= 13) o.fft_log2 = v;
    }

    read_rounded(line, "AV=", o.average_count);
    // Zero and negative counts also mean a single block.
    if (o.average_count < 2) o.average_count = 1;

    // The last assignment wins: 3 without a level key, 1 with either dB limit, 0 with AMAX=.
    // "DBMIN=-70 AMAX=2" therefore ends with 0, although db_min is stored as well.
    o.level_mode = 3;
    if (line.has("DBMIN=") || line.has("DBMAX=")) o.level_mode = 1;
    read_single(line, "DBMIN=", o.db_min);
    read_single(line, "DBMAX=", o.db_max);
    if (line.has("AMAX=")) {
        o.amp_max = to_single(line.value("AMAX="));
        o.level_mode = 0;
    }

    read_single(line, "FB=", o.base_freq);
    read_rounded(line, "DEC=", o.decimation);
    if (line.has("F0=")) o.mix_freq = line.value("F0=");
    if (line.has("FC=")) o.centre_freq = line.value("FC=");
    // Needs DEC=, F0= and FC= to have been read. Any one of them that departs from its neutral
    // value switches the front end on.
    o.front_end_on = (o.decimation > 1 || o.centre_freq != 0 || o.mix_freq != 0) ? 1 : 0;

    // Doubled before rounding, so a half survives: 6.5 gives 13.
    if (line.has("DECFIL=")) o.fir_length = round_to<int16_t>(2 * line.value("DECFIL="));

    // Defaults that follow the transform length and the rate read above.
    o.freq_low = o.fft_log2 == 11 ? 270.0f : o.fft_log2 == 12 ? 1500.0f : o.fft_log2 == 13 ? 1800.0f : 0.0f;
    read_single(line, "FL=", o.freq_low);
    // Half the analysis rate, the highest frequency the samples can carry. Set after SR= has been
    // read, so that it follows a changed rate.
    o.freq_high = o.sample_rate_single / 2;
    read_single(line, "FU=", o.freq_high);
    // Copied after FL= has been read: with FL=500 and no FLQ= the reference band also starts at
    // 500. The upper edge follows FU= in the same way.
    o.freq_low_q = o.freq_low;
    read_single(line, "FLQ=", o.freq_low_q);
    o.freq_high_q = o.freq_high;
    read_single(line, "FUQ=", o.freq_high_q);

    // The longer lengths must be tested first: 13 gives 60 s, 10 to 12 give 10 s and anything
    // shorter 1 s.
    o.time_mark_interval = o.fft_log2 > 12 ? 60.0f : o.fft_log2 > 9 ? 10.0f : 1.0f;
    read_single(line, "TI=", o.time_mark_interval);
    // Stored with its sign; derive_geometry later adds 24 to a negative offset, so -5 becomes 19
    // there.
    read_rounded(line, "UTC=", o.utc_offset_hours);

    read_single(line, "AHE=", o.ahe_ratio);
    read_single(line, "PH=", o.phase_const);
    read_single(line, "PHG=", o.phase_lin);
    read_single(line, "PHQ=", o.phase_quad);
    read_single(line, "ROT=", o.rotation);

    read_single(line, "NULLDIR=", o.null_dir);
    read_single(line, "NULLAHE=", o.null_ahe);
    read_single(line, "NULLPWR=", o.null_power);

    if (line.has("NB=")) {
        o.blanker_on = 1;
        o.blanker_level = round_to<int16_t>(line.value("NB="));
    }
    // The threshold takes the level only with the blanker on; otherwise it keeps its default.
    if (o.blanker_on == 1) o.blanker_threshold = o.blanker_level;

    read_single(line, "DBDATAOFFS=", o.rxcal_db_offset);
    read_single(line, "DBDATASIGN=", o.rxcal_db_sign);
    read_single(line, "PHDATAOFFS=", o.rxcal_phase_offset);
    read_single(line, "PHDATASIGN=", o.rxcal_phase_sign);
    read_rounded(line, "RXCALDB=", o.rxcal_db);

    read_single(line, "ANTFH=", o.ant_freq_h);
    read_single(line, "ANTQH=", o.ant_q_h);
    read_single(line, "ANTFE=", o.ant_freq_e);
    read_single(line, "ANTQE=", o.ant_q_e);
    if (line.has("UNCAL")) {
        o.antenna_model_on = 0;
        o.rxcal_on = 0;
    }
    // Tested after UNCAL, so with both switches on the line the receiver calibration stays on.
    if (line.has("UNCAA")) {
        o.antenna_model_on = 0;
        o.rxcal_on = 1;
    }

    o.dot_blocks = o.fft_log2 == 13 ? 2 : 1;
    o.tone_freq = o.fft_log2 == 13 ? 2200.0f : 2277.123f;
    if (line.has("NOTONE")) o.tone_on = 0;
    if (line.has("COM1")) o.keyer_port = 0x3F8;
    // With both port switches given, the second port wins because it is tested last.
    if (line.has("COM2")) o.keyer_port = 0x2F8;
    read_rounded(line, "DASH=", o.dash_dots);

    // save_dir has its default here, as the structure was reset above. Whoever changes save_dir
    // after parsing must build this prefix again, since it is a copy.
    o.snapshot_prefix = o.save_dir + "cs";

    // The replay file keeps the case it was typed in, so that it is found on a
    // file system that tells upper from lower case.
    o.replay_file = line.remainder("LOADBMP=");
    // LOADBMP= with nothing after it counts as no replay. live_mode is the complement, so exactly
    // one of the two modes is on.
    o.replay_mode = o.replay_file.empty() ? 0 : 1;
    o.live_mode = static_cast<int16_t>(1 - o.replay_mode);

    read_rounded(line, "SCREEN=", o.screen_width);
    read_rounded(line, "XP=", o.pixel_layout);
    // The field holds the typed value plus one; without the key it keeps its default.
    if (line.has("SBMIX=")) o.sb_mixer = round_to<int16_t>(line.value("SBMIX=") + 1);
    read_rounded(line, "SBADR=", o.sb_base);
    read_rounded(line, "SBDMA=", o.sb_dma);
    read_rounded(line, "SERVER=", o.source);

    if (line.has("IN=")) {
        // The sign chooses the mode and the magnitude the overlap: 4 sets overlap 4, while -4 sets
        // overlap 4 and clears follow_writer. Zero leaves both defaults as they are.
        int32_t v = round_to<int16_t>(line.value("IN="));
        if (v > 0) {
            o.overlap = static_cast<int16_t>(v);
        } else if (v < 0) {
            // Negated in double, because -32768 has no positive counterpart in 16 bits; it is
            // pinned to 32767.
            o.overlap = round_to<int16_t>(-static_cast<double>(v));
            o.follow_writer = 0;
        }
    }

    read_rounded(line, "STR=", o.strips);
    // Twice the typed value is stored, and check_ranges divides by two again; change both
    // together.
    if (line.has("COL=")) o.colour_gain = to_single(2 * line.value("COL="));
    if (line.has("WHITE")) o.white_on = 1;
}

// Returns the first problem as a message for the operator, or an empty text. Run it after
// parse_options, whose limits on fft_log2 it relies on, and before derive_geometry, which divides
// by the decimation, the amplitude and the dB window. Apart from the overlap, which is corrected
// in place, no option is changed.
std::string check_options(Options& o) {
    // Overlap beyond the transform length would make a hop of less than one frame.
    const int16_t n = static_cast<int16_t>(1 << o.fft_log2);
    if (o.overlap < 1) o.overlap = 1;
    // Corrected without a message: with LM=3 an IN=20 becomes 8. derive_geometry then divides a
    // block of 16 interleaved values into steps of 2, which is one frame.
    if (o.overlap > n) o.overlap = n;

    const std::string lead = "moravine: ";
    if (o.strips < 1)
        return lead + "STR=" + number(int32_t{o.strips}) + ": the number of strips must be at least 1";
    if (o.decimation < 1)
        return lead + "DEC=" + number(int32_t{o.decimation}) + ": the decimation must be at least 1";
    // The negated comparison also refuses NaN, as do the two below. The rounded rate is tested
    // too, because 0.4 is above 0 but rounds to 0; 0.6 passes here and is refused by check_ranges.
    if (!(o.sample_rate > 0) || o.sample_rate_int < 1)
        return lead + "SR=" + number(o.sample_rate) + ": the sample rate must be at least 1";
    if (!(o.amp_max > 0))
        return lead + "AMAX=" + number(static_cast<double>(o.amp_max)) + ": the full-scale amplitude must be above 0";
    if (!(o.db_max > o.db_min))
        return lead + "DBMIN=" + number(static_cast<double>(o.db_min)) + " DBMAX=" +
               number(static_cast<double>(o.db_max)) + ": DBMAX must be above DBMIN";
    // The colour scale divides by the window: a narrower one overflows it.
    if (static_cast<double>(o.db_max) - o.db_min < kMinDbWindow)
        return lead + "DBMIN=" + number(o.db_min) + " DBMAX=" + number(o.db_max) +
               ": the dB window must be at least " + number(kMinDbWindow) + " dB wide";
    // Comes after the tests above so that their more specific messages are the ones shown.
    if (std::string bad = check_ranges(o); !bad.empty()) return lead + bad;
    // derive_geometry takes any width other than 640 and 800 as 768 rows high, so other widths
    // must not get that far.
    if (o.screen_width != 640 && o.screen_width != 800 && o.screen_width != 1024)
        return lead + "SCREEN=" + number(o.screen_width) + ": the screen width must be 640, 800 or 1024";
    // Every strip needs at least one pixel row under the two header lines.
    const int32_t rows = (o.screen_width == 640 ? 480 : o.screen_width == 800 ? 600 : 768) - 16;
    // At width 640 there are 464 rows and at 1024 there are 752. With more strips than rows the
    // integer division in derive_geometry would give a strip height of 0. The 16 is the taller of
    // its two header heights, so the limit holds with or without the keyer line.
    if (o.strips > rows)
        return lead + "STR=" + number(int32_t{o.strips}) + ": the number of strips must be at most " + number(rows) +
               " at this screen width";
    if (o.pixel_layout < 0 || o.pixel_layout > 2)
        return lead + "XP=" + number(int32_t{o.pixel_layout}) + ": the pixel layout must be 0, 1 or 2";
    if (o.sb_dma < 0 || o.sb_dma > 7)
        return lead + "SBDMA=" + number(int32_t{o.sb_dma}) + ": the DMA channel must be 0 to 7";
    return "";
}

// The defaults shown are fixed text, not read from Options, so a changed default or range has to
// be changed here as well. Some are derived: 2769.1 for FU= is half of the analysis rate 5538.287.
// The literals join into one string, so each line needs its own line end.
std::string options_help() {
    return "usage: moravine [--OPTION ...] [KEY=value ...] [SWITCH ...]\n"
           "Keys may be given in any case and in any order; a value is read up to the first\n"
           "character that cannot belong to a number (&H220 is hexadecimal).\n"
           "\n"
           "Capture\n"
           "  SR=5513          sound card rate in frames/s (analysis rate 5538.287)\n"
           "  SERVER=0         0 sound card, 1 capture file audio.dat, 2 also start wavepump\n"
           "  SBADR=&H220      sound card I/O base: no effect here, the system's capture device is used\n"
           "  SBDMA=1          DMA channel (0..7): checked, otherwise no effect here\n"
           "  SBMIX=           the card's mixer input volume: not available here, a warning says so;\n"
           "                   set the input level in the system's mixer\n"
           "  IN=2             analysis blocks per transform length; negative: newest block only\n"
           "Analysis\n"
           "  LM=10            transform length 2^LM (3..13)\n"
           "  AV=1             blocks averaged per waterfall column\n"
           "  DEC=1            front-end decimation factor\n"
           "  F0=0             front-end mixer frequency in Hz\n"
           "  FC=0             centre frequency in Hz (sets the mixer frequency)\n"
           "  DECFIL=6         front-end low-pass length\n"
           "  NB=10            noise blanker on; samples above this magnitude become 0\n"
           "Display\n"
           "  FB=135500        Hz added to every displayed frequency\n"
           "  FL=0             lowest displayed audio frequency in Hz (270/1500/1800 for LM=11/12/13)\n"
           "  FU=2769.1        highest displayed audio frequency in Hz (half the sample rate)\n"
           "  FLQ=0            lower edge of the reference band of the weighted averaging (FL)\n"
           "  FUQ=2769.1       upper edge of that band (FU)\n"
           "  DBMIN=-65        lower end of the dB window (selects the dB scale)\n"
           "  DBMAX=-5         upper end of the dB window (selects the dB scale)\n"
           "  AMAX=1           full-scale amplitude (selects the linear scale)\n"
           "  COL=1            colour saturation\n"
           "  TI=10            seconds between time marks (1 below LM=10, 60 at LM=13)\n"
           "  UTC=0            hours the PC clock is ahead of the time shown\n"
           "  STR=1            number of waterfall strips\n"
           "  SCREEN=1024      screen width: 640, 800 or 1024\n"
           "  XP=0             frame-buffer pixel layout 0, 1 or 2; the window shows layout 0,\n"
           "                   so 1 and 2 (the layouts of some old cards) scramble the picture\n"
           "  LOADBMP=         replay a saved cs*.bmp snapshot (the rest of the line is the name)\n"
           "Direction finding\n"
           "  AHE=1            antenna amplitude ratio\n"
           "  PH=75            antenna phase, degrees\n"
           "  PHG=-20          antenna phase, degrees per kHz\n"
           "  PHQ=15           antenna phase, degrees per kHz squared\n"
           "  ROT=1            sense of rotation; -1 maps a bearing B to 180 - B (E and W stay, N and S swap)\n"
           "  NULLDIR=160      null steering direction, degrees\n"
           "  NULLAHE=1        null steering amplitude ratio\n"
           "  NULLPWR=0.5      null steering power factor\n"
           "  ANTFH=137200     loop antenna resonance in Hz\n"
           "  ANTQH=114.3333   loop antenna quality factor\n"
           "  ANTFE=137200     E-field antenna resonance in Hz\n"
           "  ANTQE=0          E-field antenna quality factor\n"
           "Receiver calibration (the file ../fft/rxcal486.txt, from the directory moravine runs in)\n"
           "  DBDATAOFFS=-32.5 level offset of the file's data in dB\n"
           "  DBDATASIGN=1     sign of the file's level data\n"
           "  PHDATAOFFS=270   phase offset of the file's data in degrees\n"
           "  PHDATASIGN=1     sign of the file's phase data\n"
           "  RXCALDB=1        the file's levels are in dB (0: linear amplitudes)\n"
           "Beacon\n"
           "  DASH=3           dash length in dots\n"
           "\n"
           "Switches\n"
           "  UNCAL            no antenna model and no receiver calibration\n"
           "  UNCAA            no antenna model, receiver calibration kept\n"
           "  NOTONE           no keying tone\n"
           "  COM1             key the transmitter through RTS of the first serial port\n"
           "  COM2             the same on the second serial port\n"
           "  WHITE            strong signals without a clear bearing saturate to white\n"
           "\n";
}
