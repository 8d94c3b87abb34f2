// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/wavepump/pump_options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace {

// Turns the command line and an optional settings file into one set of options. The arguments are
// read first; then each file line is applied unless the command line already makes that setting,
// and last come the checks that compare options with each other. Both kinds of item go through the
// same parser, and the list of items in force, with their origins, also tells which file lines to
// skip. Errors travel as text: an empty string means success, and the first reason found ends the
// parsing.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A whole decimal number, nothing else.
bool whole_number(const std::string& text, long long& out) {
    if (text.empty()) return false;
    // strtoll sets errno on overflow but never clears it, so an old value would look like a
    // failure. Text after the digits, as in "7x", leaves end short of the terminator and is
    // refused.
    errno = 0;
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0';
}

bool decimal_number(const std::string& text, double& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    // strtod also accepts "inf" and "nan"; isfinite refuses them, so callers need to check only
    // the range.
    return errno == 0 && end && *end == '\0' && std::isfinite(out);
}

// The value after a key written either "/key:value" or "/keyvalue".
std::string value_after(const std::string& arg, size_t key_len) {
    std::string v = arg.substr(key_len);
    // One separator at most is removed: "/dt1", "/dt:1" and "/dt=1" all give "1", while "/dt::1"
    // gives ":1", which is then refused as a number.
    if (!v.empty() && (v[0] == ':' || v[0] == '=')) v.erase(0, 1);
    return v;
}

}  // namespace

namespace {

// What the arguments chose, for the checks across them.
struct PumpSeen {
    // Kept apart from o.input, which has a default and so can't tell a source that was asked for
    // from one that wasn't, nor show that both were.
    bool wav = false, sim = false;
};

// One item of the command line or of a file line: "" when it is usable, else why not.
std::string parse_item(const std::string& arg, PumpOptions& o, PumpSeen& seen) {
    // The lower-case copy serves only to recognise the option; values are cut from arg, so
    // "/WAV:Night.wav" keeps the name Night.wav. A refused item may already have changed o, which
    // is why callers give up at the first reason.
    const std::string key = lower(arg);
    if (key.rfind("/wav:", 0) == 0) {
        o.wav_path = arg.substr(5);
        if (o.wav_path.empty()) return "/wav: needs a file name, e.g. /wav:station.wav";
        seen.wav = true;
    } else if (key.rfind("/rec:", 0) == 0) {
        o.record_pattern = arg.substr(5);
        if (o.record_pattern.empty()) return "/rec: needs a file name pattern, e.g. /rec:night-%Y%m%d-%H.wav";
    } else if (key.rfind("/scene:", 0) == 0) {
        o.scene_path = arg.substr(7);
        if (o.scene_path.empty()) return "/scene: needs a file name, e.g. /scene:network.json";
    } else if (key.rfind("/lat", 0) == 0) {
        // A longer word that starts the same way is caught here: "/latitude:50" leaves "itude:50",
        // which is no number.
        if (!decimal_number(value_after(arg, 4), o.lat) || o.lat < -90 || o.lat > 90)
            return "/lat: needs the station's latitude in degrees from -90 to 90 (north positive), e.g. /lat:50.1";
        o.lat_given = true;
    } else if (key.rfind("/lon", 0) == 0) {
        if (!decimal_number(value_after(arg, 4), o.lon) || o.lon < -180 || o.lon > 180)
            return "/lon: needs the station's longitude in degrees from -180 to 180 (east positive), e.g. /lon:8.6";
        o.lon_given = true;
    } else if (key == "/sim") {
        seen.sim = true;
    } else if (key == "/fast") {
        o.fast = true;
    } else if (key.rfind("/seed", 0) == 0) {
        long long n = 0;
        // The range is checked in 64 bits before the cast; 4294967296 is refused instead of
        // wrapping to 0.
        if (!whole_number(value_after(arg, 5), n) || n < 0 || n > 0xFFFFFFFFLL)
            return "/seed: needs a whole number from 0 to 4294967295, e.g. /seed:7";
        o.seed = static_cast<uint32_t>(n);
        // Any seed is a valid value, the default too, so only this flag lets check_options see
        // that one was given.
        o.seed_given = true;
    } else if (key.rfind("/len", 0) == 0) {
        double s = 0;
        if (!decimal_number(value_after(arg, 4), s) || s <= 0 || s > kMaxTotalSeconds)
            return "/len: needs a length in seconds above 0 and at most 1e8 (three years), e.g. /len:60";
        o.total_seconds = s;
    } else if (key.rfind("/sr", 0) == 0) {
        long long r = 0;
        if (!whole_number(value_after(arg, 3), r) || r < kMinRate || r > kMaxRate)
            return "/sr needs a sample rate from 1000 to 384000 frames per second, e.g. /sr5513";
        o.rate = static_cast<int32_t>(r);
        o.rate_given = true;
    } else if (key.rfind("/dt", 0) == 0) {
        double s = 0;
        if (!decimal_number(value_after(arg, 3), s) || s < 0.01 || s > 3600)
            return "/dt needs the seconds per capture file, from 0.01 to 3600, e.g. /dt1";
        o.file_seconds = s;
    } else if (key.rfind("/ch", 0) == 0) {
        // Nothing is stored, since two channels are the only layout.
        if (value_after(arg, 3) != "2") return "only two channels are written (E field, then the loops): use /ch2";
    } else {
        return "unknown option '" + arg + "'; wavepump --help lists the options";
    }
    return "";
}

// The setting an item makes, by which the command line's item overrides the
// file's: the source (/wav: or /sim) is one; "" for no item.
struct ItemKind {
    const char* prefix;
    // With exact set "/sim" matches but "/simple" doesn't; the other entries match by their start
    // because a value follows.
    bool exact;        // the whole item, not its start
    const char* key;
    bool takes_path;   // its value is a file name, blanks and all
};
// Has to list the same options as parse_item. An option absent here would be refused in a file as
// unknown, and on the command line would not override the file. The two sources share one key, so
// either of them on the command line displaces either in the file.
constexpr ItemKind kItems[] = {
    {"/wav:", false, "the source", true}, {"/sim", true, "the source", false}, {"/rec:", false, "/rec:", true},
    {"/scene:", false, "/scene:", true},  {"/lat", false, "/lat:", false},     {"/lon", false, "/lon:", false},
    {"/fast", true, "/fast", false},      {"/seed", false, "/seed:", false},   {"/len", false, "/len:", false},
    {"/sr", false, "/sr", false},         {"/dt", false, "/dt", false},        {"/ch", false, "/ch", false},
};

// Needs only the start of an item, so a file line's first word is enough even when its path goes
// on after a blank. Null means no such setting; otherwise the pointer is into the constant table
// and stays valid.
const ItemKind* item_kind(const std::string& arg) {
    const std::string key = lower(arg);
    for (const ItemKind& k : kItems)
        if (k.exact ? key == k.prefix : key.rfind(k.prefix, 0) == 0) return &k;
    return nullptr;
}

// Expects lower-case text. These ask for an action or name the file itself, so apply_file refuses
// them with a message of their own.
bool command_line_only(const std::string& lower_arg) {
    for (const char* s : {"--help", "-h", "/?", "/help", "--version", "/version", "--print-config"})
        if (lower_arg == s) return true;
    return lower_arg == "--config" || lower_arg.rfind("--config=", 0) == 0;
}

// The arguments alone (--config FILE and --print-config among them), without the checks across them.
std::string read_arguments(int argc, const char* const* argv, PumpOptions& o, PumpSeen& seen,
                           std::vector<SettingOrigin>& shown) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string key = lower(arg);
        if (key == "--help" || key == "-h" || key == "/?" || key == "/help") {
            o.help = true;
        } else if (key == "--version" || key == "/version") {
            o.version = true;
        } else if (key == "--print-config") {
            o.print_config = true;
        } else if (key == "--config" || key.rfind("--config=", 0) == 0) {
            if (key == "--config" && i + 1 >= argc) return "--config needs a FILE";
            // The separate form takes the next argument whatever it looks like and steps over it;
            // the joined form cuts off the 9 characters of "--config=". If given again, the last
            // one counts.
            o.config_path = key == "--config" ? argv[++i] : arg.substr(9);
            if (o.config_path.empty()) return "--config needs a FILE";
        } else if (std::string why = parse_item(arg, o, seen); !why.empty()) {
            return why;
        } else {
            // Kept as typed. Help, version and the config options never get here, so the list
            // holds settings only.
            shown.push_back({arg, "command line"});
        }
    }
    return "";
}

// Run once everything is read, so the order of the options doesn't matter and those of the file
// count too: /seed: on the command line is accepted when the file says /sim. A file's /seed: is
// refused here if /wav: on the command line displaced its /sim.
std::string check_options(PumpOptions& o, const PumpSeen& seen) {
    // Two sources can meet here only from the command line; within a file the second is refused as
    // a repeated setting, and across the two the command line's wins.
    if (seen.wav && seen.sim) return "/wav: and /sim are two sources; give one of them";
    if (seen.wav) o.input = PumpOptions::Input::wav;
    if (seen.sim) o.input = PumpOptions::Input::sim;
    if (o.seed_given && !seen.sim) return "/seed: applies to the simulated station (/sim) only";
    if (!o.scene_path.empty() && !seen.sim) return "/scene: applies to the simulated station (/sim) only";
    if ((o.lat_given || o.lon_given) && !seen.sim) return "/lat: and /lon: place the simulated station (/sim) only";
    if (o.lat_given != o.lon_given) return "/lat: and /lon: go together: give both";
    if (o.fast && !seen.wav && !seen.sim) return "/fast applies to /wav: and /sim; the sound card runs in real time";
    return "";
}

// The file's lines under the command line: an item whose setting the command
// line makes is skipped.
std::string apply_file(const std::string& path, const std::vector<ConfigLine>& lines, PumpOptions& o, PumpSeen& seen,
                       std::vector<SettingOrigin>& shown) {
    // Collected before the loop, while shown still holds only the command line's items; the loop
    // adds the file's own.
    std::vector<std::string> given;
    for (const SettingOrigin& s : shown)
        if (const ItemKind* k = item_kind(s.setting)) given.push_back(k->key);
    std::vector<std::pair<std::string, int>> in_file;  // setting, the line that made it
    for (const ConfigLine& line : lines) {
        const std::string& text = line.text;
        auto refuse = [&](const std::string& why) { return line_error(path, line.number, why); };
        // Without a blank find_first_of gives npos, and substr then takes the whole line.
        const std::string first_word = lower(text.substr(0, text.find_first_of(" \t")));
        if (command_line_only(first_word)) return refuse(first_word.substr(0, first_word.find('=')) + " belongs on the command line");
        const ItemKind* kind = item_kind(first_word);
        if (!kind) return refuse("unknown setting '" + text + "'; wavepump --help lists them");
        // A file name may hold blanks, so "/wav:my night.wav" passes while "/sr5513 /dt1" is
        // refused.
        if (!kind->takes_path && text.find_first_of(" \t") != std::string::npos)
            return refuse("one setting a line: '" + text + "'");
        for (const auto& [key, number] : in_file)
            if (key == kind->key) return refuse(std::string(kind->key) + " is set on line " + std::to_string(number) + " already");
        // Noted before the command line is considered, so a setting made twice in the file is
        // refused even if the command line overrides both.
        in_file.push_back({kind->key, line.number});
        // A skipped line is not parsed: its value is not checked, and it doesn't appear among the
        // settings in force.
        if (std::find(given.begin(), given.end(), kind->key) != given.end()) continue;
        if (std::string why = parse_item(text, o, seen); !why.empty()) return refuse(why);
        shown.push_back({text, line_origin(path, line.number)});
    }
    return "";
}

}  // namespace

// Works from the arguments alone: a --config name is stored in o but the file isn't opened, and
// the origins are thrown away.
std::string parse_pump_options(int argc, const char* const* argv, PumpOptions& o) {
    PumpSeen seen;
    std::vector<SettingOrigin> shown;
    if (std::string why = read_arguments(argc, argv, o, seen, shown); !why.empty()) return why;
    // Help and version skip the checks across options, but read_arguments has gone through the
    // whole line by then, so an unknown option beside --help is still an error.
    if (o.help || o.version) return "";
    return check_options(o, seen);
}

// Both outputs are cleared first, so nothing from an earlier call remains. After success shown
// lists the command line's items and then the file's, each in the order given.
std::string parse_pump_settings(int argc, const char* const* argv, PumpOptions& o, std::vector<SettingOrigin>& shown,
                                std::string& config_path) {
    PumpSeen seen;
    shown.clear();
    config_path.clear();
    if (std::string why = read_arguments(argc, argv, o, seen, shown); !why.empty()) return why;
    if (o.help || o.version) return "";
    // A FILE from --config replaces the default search. An empty path means there is no file to
    // read, and the command line stands alone.
    config_path = o.config_path.empty() ? default_config_path("wavepump.conf") : o.config_path;
    if (!config_path.empty()) {
        std::vector<ConfigLine> lines;
        std::string error;
        if (!read_config_lines(config_path, lines, error)) return error;
        if (std::string why = apply_file(config_path, lines, o, seen, shown); !why.empty()) return why;
    }
    // Only now are the options of both places together, so a pair such as /lat: and /lon: may be
    // split between them.
    return check_options(o, seen);
}

// The defaults and options are written out as plain text, not taken from the constants or from
// kItems, so a change to the parser has to be made here too. The raw string begins right after its
// bracket, so no blank line comes first.
std::string pump_help() {
    return R"(wavepump: the recorder that feeds moravine's capture-file mode.

  wavepump [/sr<rate>] [/ch2] [/dt<seconds>] [/fast] [/len:<seconds>]
           [/wav:<file> | /sim [/seed:<n>] [/scene:<file>] [/lat:<deg> /lon:<deg>]]

It writes the audio as a series of files "audio.dat" in the current directory:
no header, 4-byte frames of two signed 16-bit little-endian samples, the E-field
antenna first, then the loops. moravine (SERVER=1, or SERVER=2 which starts
"wavepump /dt1 /sr<rate> /ch2" itself) reads each file and deletes it; wavepump
writes the next one only after that. A file appears under its name only when it
is complete (it is written under a temporary name first).

Options (upper or lower case):
  /sr<rate>      sample rate in frames per second (default 5513); give moravine
                 the same rate with SR=<rate>
  /ch2           two channels; the only layout there is (accepted for moravine)
  /dt<seconds>   seconds of audio per file (default 1; decimals allowed)
  /wav:<file>    read a recording instead of the sound card: WAV, W64 or RF64
                 (beyond 4 GB), FLAC, AIFF or another container libsndfile
                 reads, stereo PCM of 16, 24 or 32 bits or float; converted to
                 16 bits with rounding and clipping. Its rate must equal /sr;
                 without /sr the file's own rate is used. A progress bar runs
                 on stderr.
  /sim           the built-in simulated station (carriers of known bearing, a
                 keyed beacon, a drifting carrier, sferics, noise)
  /seed:<n>      seed of the simulated station's noise (default 1)
  /scene:<file>  the simulated station receives the transmitters of this JSON
                 scene file (docs/scene.md) instead of the built-in scene
  /lat:<deg>     the simulated station's latitude (north positive) and
  /lon:<deg>     longitude (east positive); a scene's transmitters that have a
                 place arrive from the geodesic bearing to them (WGS84)
  /fast          /wav: and /sim as fast as moravine takes the files, instead
                 of in real time
  /len:<seconds> stop after this much audio (any source; by default the sound
                 card and /sim run until stopped, a WAV file until its end)
  /rec:<pattern> also record the input as it is handed over, to WAV files (RF64
                 beyond 4 GB, or named .rf64) with a bext chunk holding the UTC
                 time of their first frame: one file per name of the strftime
                 pattern in UTC (/rec:night-%Y%m%d-%H.wav: a file an hour), each
                 written as <name>.part and renamed when complete
  --config FILE  the settings of FILE, one a line as on the command line ("#"
                 comments, blank lines), instead of the first there is of
                 $XDG_CONFIG_HOME/moravine/wavepump.conf (~/.config/...) and
                 /etc/moravine/wavepump.conf; the command line overrides them
  --print-config the settings in force and where each came from, and end
  --help         this text
  --version      the version and the licence

Without /wav: or /sim it records the default sound capture device (signed 16-bit
stereo at /sr).

wavepump ends at the end of its input, or on Ctrl-C (SIGINT) or SIGTERM, and a
wavepump that moravine started (SERVER=2) ends when moravine ends. At the
end of its input it waits (a bounded time) until moravine has taken the last
file, so no audio is lost; on a stop it ends at once, removing its temporary
file; a complete "audio.dat" not yet taken may stay. A recorder killed outright
(SIGKILL, a power cut) can leave its temporary "audio.dat.<pid>.part"; the
next wavepump in that directory removes those of recorders no longer running.

Examples:
  wavepump /sim                 then: moravine SERVER=1
  wavepump /wav:night.wav /fast then: moravine SERVER=1 SR=<the file's rate>
)";
}
