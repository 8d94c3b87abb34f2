// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/fix/fix_tool.h"

#include "base/http_address.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/bearing_text.h"
#include "base/config_file.h"
#include "tools/fix/fix_outputs.h"

namespace {

// fmt must hold exactly one %s. Station names, paths and reasons go in as the argument and not as
// part of the format, so a percent sign in them is printed as it stands.
void tell(const char* fmt, const std::string& a) { std::fprintf(stderr, fmt, a.c_str()); }

// Skips an output that is not open (fd below 0) or already lost, so callers write without asking
// whether the option was given. A failed write sets t.output_lost, which nothing in these
// functions clears again. The line is passed without its line end.
void write_line(FixTool& t, LineOutput& o, const std::string& line) {
    if (o.fd < 0 || o.lost) return;
    if (!write_output_line(o, line)) {
        t.output_lost = true;
        tell("moravine-fix: %s\n", o.told);
    }
}

// The network's widest distance between two stations; beyond a hundred
// stations, twice the farthest from its middle (at most twice as much, in one
// pass rather than one per pair).
double span_km(const StationTable& stations) {
    // An empty table or a single station gives 0. process_windows copes with that by taking at
    // least 300 km as the length of lines that meet nowhere.
    std::vector<LatLon> places;
    for (const auto& [name, s] : stations) places.push_back({s.lat, s.lon});
    double widest = 0;
    if (places.size() <= 100) {
        for (const LatLon& a : places)
            for (const LatLon& b : places) widest = std::max(widest, distance_km(a, b));
        return widest;
    }
    // Any two stations are at most as far apart as the way over the middle, so twice the farthest
    // distance from the middle is no less than the true span. A farthest station 400 km out gives
    // 800 km.
    const auto middle = mean_place(places);
    if (!middle) return 0;
    double d = 0;
    for (const LatLon& p : places) d = std::max(d, distance_km(*middle, p));
    return 2 * d;
}

}  // namespace

// The defaults in brackets are plain text, not taken from FixSettings: a default changed there,
// such as window_s = 10 or max_range_km = 3000, has to be changed here as well. The 23 given to
// login_help is the column where the descriptions of the other options start.
std::string fix_help() {
    return std::string("Usage: moravine-fix --mqtt HOST[:PORT] [OUTPUTS] [OPTIONS]\n"
           "       moravine-fix --logs FILE... --stations FILE [OUTPUTS] [OPTIONS]\n"
           "Turns the bearings of several Moravine stations into positions.\n"
           "\n"
           "Input:\n"
           "  --mqtt HOST[:PORT]   subscribe to moravine/+/bearing, /info and /health (port 1883)\n") +
           login_help(23) +
           "  --logs FILE...       bearing logs (CSV as moravine --log writes them), for offline work\n"
           "  --stations FILE      station list: CSV \"station,lat,lon,bin_width_hz\" (WGS84 degrees);\n"
           "                       needed with --logs, with --mqtt it adds to the info messages\n"
           "Outputs:\n"
           "  --out FILE           fixes as CSV: time_utc,freq_hz,lat,lon,err_major_km,err_minor_km,\n"
           "                       err_azimuth_deg,stations,n_stations,crossing_min_deg,crossing_max_deg,\n"
           "                       residual,verdict (semi-axes of the 95 % ellipse; stations joined by ';';\n"
           "                       residual: chi-square per degree of freedom, empty for two stations;\n"
           "                       verdict: confirmed or unconfirmed); the file is written anew\n"
           "  --geojson FILE       stations, bearing lines, fixes and ellipses as GeoJSON\n"
           "  --png FILE           a map of the same (replaced whole whenever new fixes come)\n"
           "  --record FILE        every bearing received, in the bearing-log format (appended)\n"
           "  --http [ADDR:]PORT   serve the live map to browsers on ADDR (127.0.0.1) and PORT (0: a free\n"
           "                       one), with --mqtt; the address is told on stderr\n"
           "  (live, every 10 s)   the tool's health, retained on moravine-fix/ID/health: bearings and\n"
           "                       messages missing in each station's numbering (also told on stderr);\n"
           "                       beyond 250 stations, the stale ones and those missing messages\n"
           "Options:\n"
           "  --window S           length of the grouping windows [s] (10)\n"
           "  --bearing-error DEG  systematic bearing error of a station not known yet, one sigma [deg] (2);\n"
           "                       each station's own is learnt from its bearings\n"
           "  --min-crossing DEG   bearings crossing at a smaller angle count as parallel [deg] (3)\n"
           "  --min-bearings N     bearings a station needs in a window to take part (3)\n"
           "  --max-spread DEG     a station whose bearings of the signal spread more (one sigma)\n"
           "                       takes no part: noise points anywhere [deg] (10)\n"
           "  --max-range KM       a fix farther than this from every station is unconfirmed [km] (3000)\n"
           "  --max-ellipse SHARE  a fix whose ellipse's semi-major axis is more than this share of the\n"
           "                       distance to the nearest station is unconfirmed (0.5)\n"
           "  --confirm-stations N\n"
           "                       a fix of fewer stations is unconfirmed (3; 4: steady lines of local\n"
           "                       noise that meet by chance at three stations never pass)\n"
           "  --confirmed-only     leave unconfirmed fixes out of the files and the map\n"
           "  --stale S            a station silent this long is told as stale (and in the health) [s] (60)\n"
           "  --hold S             longest wait for a silent station before a window is fixed [s] (60)\n"
           "  --share K/N          fix share K of N (1 <= K <= N): N instances given 1/N to N/N, the same\n"
           "                       command otherwise, fix every signal once between them (below)\n"
           "  --id NAME            client id of the broker session, 1 to 65535 bytes (moravine-fix-HOSTNAME,\n"
           "                       with --share K/N moravine-fix-HOSTNAME-K-of-N)\n"
           "  --verbose            tell every fix, every group without a fix and why, every message ignored\n"
           "  --help               this text\n"
           "  --version            the version and the licence\n"
           "  --config FILE        read the settings from FILE, one --name VALUE a line (else\n"
           "                       ~/.config/moravine/moravine-fix.conf, else /etc/moravine/moravine-fix.conf)\n"
           "  --print-config       print the settings in force and where each came from, and end\n"
           "\n"
           "Bearings of one signal are those within the coarsest bin width of the stations in one window\n"
           "(windows start at whole multiples of S since 1970 UTC). Two stations give the crossing of their\n"
           "geodesics (WGS84), three or more a least-squares fix; parallel bearings or a crossing behind a\n"
           "station give no fix. A fix is unconfirmed when it is made of two stations (nothing checks it) or\n"
           "of three whose crossing has not yet held in one place for 3 windows one after another, lies\n"
           "beyond --max-range, has an ellipse beyond --max-ellipse, has bearings that disagree more\n"
           "than their errors explain (the 99 % point of chi-square), a station whose error is not known\n"
           "yet, or bearings that meet only within offsets no other signal of the stations shows (lines of\n"
           "local noise that meet by chance; for three stations, also over the signal's run of windows);\n"
           "--verbose and the GeoJSON's doubt tell why. Three stations are one check: lines from anywhere\n"
           "still pass it now and then (with --confirm-stations 4, only fixes of four or more stations,\n"
           "two checks, are confirmed).\n"
           "SIGINT or SIGTERM ends the run after the open windows are fixed.\n"
           "With --share K/N every instance still takes every bearing and groups each window whole; it then\n"
           "fixes only the signals whose mean frequency F has floor(F / 100 Hz) mod N = K - 1, so a signal's\n"
           "bearings are never split between shares. --record keeps the bearings of the share's 100 Hz bands\n"
           "(by their own frequency): the records of the N instances together hold every bearing once. Each\n"
           "instance tells the others what it learns of the stations (moravine-fix/share/K-of-N/STATION) and\n"
           "counts in theirs; share 1 publishes the stations' quality topics.\n"
           "Bearings dated over 10 minutes ahead of this machine's clock are refused. Exit status: 0, 1 when\n"
           "an output could not be written in full (a full disk), 2 for a bad command line or input file.\n"
           "\n"
           "Environment:\n"
           "  MORAVINE_MQTT_PASSWORD  the broker password for --mqtt-user (without --mqtt-password-file)\n";
}

// Reads words into o without judging how the options fit together; that is left to
// check_fix_options. Only options that are named are written, so parse_fix_settings can apply this
// to the same o several times, once per line of the file and then for the command line. A later
// value replaces an earlier one, except --logs, whose files add up. Returns "" or the first error,
// and leaves the words after an error, --help or --version unread.
std::string read_fix_arguments(int argc, const char* const* argv, FixToolOptions& o, bool& help) {
    help = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i], value;
        bool has_value = false;
        // Splits --name=value at the first equals sign, so the value may hold more of them:
        // --out=a=b.csv gives --out and a=b.csv. has_value tells an empty value (--out=) from one
        // that follows as the next word.
        if (const size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
            has_value = true;
        }
        // Takes the text after the equals sign, else the next word whatever it begins with. The
        // second case moves the loop's i forward, so an option that takes one value must call this
        // once only.
        auto take = [&](std::string& out) -> std::string {
            if (has_value) {
                out = value;
                return "";
            }
            if (i + 1 >= argc) return a + " needs a value";
            out = argv[++i];
            return "";
        };
        // Both bounds are allowed values. out may already hold the refused number when an error
        // comes back, so the error must end the reading, as it does at the end of the loop.
        auto take_number = [&](double& out, double lo, double hi) -> std::string {
            std::string s;
            if (std::string e = take(s); !e.empty()) return e;
            if (!parse_number(s, out) || out < lo || out > hi)
                return a + " \"" + s + "\" is not a number from " + fixed_text(lo, lo > 0 && lo < 1 ? 1 : 0) + " to " + fixed_text(hi, 0);
            return "";
        };
        std::string e;
        double n = 0;
        if (a == "--help" || a == "-h") {
            help = true;
            return "";
        } else if (a == "--version") {
            o.version = true;
            return "";
        } else if (a == "--config") {
            e = take(o.config_path);
            if (e.empty() && o.config_path.empty()) e = "--config needs a file name";
        } else if (a == "--print-config") {
            o.print_config = true;
        } else if (a == "--mqtt") {
            e = take(o.mqtt);
            // Parsed only to refuse a bad address at once; what is kept is the text in o.mqtt, and
            // b is dropped. --http is handled the same way.
            BrokerAddress b;
            if (e.empty()) {
                if (std::string why = parse_broker(o.mqtt, b); !why.empty()) e = "--mqtt \"" + o.mqtt + "\": " + why;
            }
        } else if (a == "--mqtt-user") {
            e = take(o.login.user);
        } else if (a == "--mqtt-password-file") {
            e = take(o.login.password_file);
        } else if (a == "--mqtt-cafile") {
            e = take(o.login.cafile);
        } else if (a == "--logs") {
            // The value after the equals sign and the words that follow add up: --logs=a.csv b.csv
            // names two files. The list ends at the next word with two dashes, so a word with a
            // single dash, such as -v, is taken as a file name here.
            if (has_value) o.logs.push_back(value);
            while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) o.logs.push_back(argv[++i]);
            if (o.logs.empty()) e = "--logs needs at least one file";
        } else if (a == "--stations") {
            e = take(o.stations_file);
        } else if (a == "--out") {
            e = take(o.out);
        } else if (a == "--geojson") {
            e = take(o.geojson);
        } else if (a == "--png") {
            e = take(o.png);
        } else if (a == "--record") {
            e = take(o.record);
        } else if (a == "--http") {
            HttpAddress address;
            e = take(o.http);
            if (e.empty()) {
                if (std::string why = parse_http_address(o.http, address); !why.empty()) e = "--http \"" + o.http + "\": " + why;
            }
        } else if (a == "--id") {
            e = take(o.client_id);
            // The protocol carries a client id of at most 65535 bytes, and an empty one is no name.
            if (e.empty() && o.client_id.empty()) e = "--id is empty";
            if (e.empty() && o.client_id.size() > 65535)
                e = "--id is " + std::to_string(o.client_id.size()) + " bytes long, more than 65535";
            if (e.empty() && printable(o.client_id) != o.client_id) e = "--id contains a control character";
        } else if (a == "--window") {
            e = take_number(o.settings.window_s, 0.1, 3600);
        } else if (a == "--bearing-error") {
            e = take_number(o.settings.systematic_deg, 0, 90);
        } else if (a == "--min-crossing") {
            e = take_number(o.settings.min_crossing_deg, 0, 90);
        } else if (a == "--max-spread") {
            e = take_number(o.settings.max_spread_deg, 0, 180);
        } else if (a == "--min-bearings") {
            // A fraction is accepted and cut off, so 3.7 means 3 bearings; --confirm-stations
            // refuses fractions instead.
            e = take_number(n, 1, 1000000);
            o.settings.min_bearings = static_cast<int>(n);
        } else if (a == "--max-range") {
            e = take_number(o.settings.max_range_km, 1, 20000);
        } else if (a == "--max-ellipse") {
            e = take_number(o.settings.max_ellipse, 0.001, 100);
        } else if (a == "--confirm-stations") {
            // The lower bound of 3 means that no setting lets a fix of two stations count as
            // confirmed by its number of stations.
            e = take_number(n, 3, 1000);
            if (e.empty() && n != std::floor(n)) e = "--confirm-stations needs a whole number of stations";
            o.settings.confirm_stations = static_cast<int>(n);
        } else if (a == "--stale") {
            e = take_number(o.stale_s, 1, 86400);
        } else if (a == "--share") {
            std::string v;
            e = take(v);
            const size_t slash = v.find('/');
            double k = 0, n = 0;
            // The test for the slash has to come first: without one, slash + 1 would wrap round to
            // 0 and the whole text would be read as N. Of the numbers, 2/4 passes, while 0/4 (K
            // below 1), 3/2 (N below K) and 1.5/4 (not whole) are refused.
            if (e.empty() && (slash == std::string::npos || !parse_number(v.substr(0, slash), k) ||
                              !parse_number(v.substr(slash + 1), n) || k != std::floor(k) || n != std::floor(n) ||
                              k < 1 || n < k || n > 1000))
                e = "--share \"" + v + "\" is not K/N with whole numbers 1 <= K <= N <= 1000";
            if (e.empty()) {
                o.share_k = static_cast<int>(k);
                o.share_n = static_cast<int>(n);
            }
        } else if (a == "--confirmed-only") {
            o.confirmed_only = true;
        } else if (a == "--hold") {
            e = take_number(o.hold_s, 0, 86400);
        } else if (a == "--verbose" || a == "-v") {
            o.verbose = true;
        } else {
            e = "unknown option \"" + a + "\"";
        }
        if (!e.empty()) return e;
    }
    return "";
}

// Checks that only make sense once every source of settings has been read, so it must run on the
// merged options and not on a single line of the file.
std::string check_fix_options(FixToolOptions& o) {
    // One comparison refuses both wrong cases: neither input given (both empty) and both given
    // (neither empty).
    if (o.mqtt.empty() == o.logs.empty()) return "give either --mqtt HOST[:PORT] or --logs FILE... with --stations FILE";
    if (std::string why = complete_login(o.login, !o.mqtt.empty()); !why.empty()) return why;
    if (!o.logs.empty() && o.stations_file.empty()) return "--logs needs --stations FILE (the stations' positions)";
    if (!o.http.empty() && o.mqtt.empty()) return "--http shows a live network: it needs --mqtt HOST[:PORT]";
    // --verbose counts as an output because it tells each fix on stderr.
    if (o.out.empty() && o.geojson.empty() && o.png.empty() && o.record.empty() && o.http.empty() && !o.verbose)
        return "nothing to write: give --out, --geojson, --png, --record, --http or --verbose";
    return "";
}

// Takes the settings from the command line alone: a --config path is stored but its file is not
// read. parse_fix_settings is the one that reads the file.
std::string parse_fix_options(int argc, const char* const* argv, FixToolOptions& o, bool& help) {
    if (std::string e = read_fix_arguments(argc, argv, o, help); !e.empty() || help || o.version) return e;
    return check_fix_options(o);
}

namespace {

// These options ask something of one start or choose the file itself, so they are refused inside
// the file and left out of the printed settings. The name is compared without its dashes.
bool file_option_only_on_command_line(const std::string& name) {
    return name == "help" || name == "version" || name == "config" || name == "print-config";
}

// The command line's settings: each option with the values that follow it.
std::vector<SettingOrigin> command_line_settings(int argc, const char* const* argv) {
    std::vector<SettingOrigin> out;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A word with two dashes opens a new entry and the words after it are joined on, so --logs
        // a.csv b.csv becomes one setting. The very first word opens an entry whatever it looks
        // like, since there is none to join it to.
        if (a.rfind("--", 0) == 0 || out.empty()) {
            const std::string name = a.substr(0, a.find('='));
            if (!file_option_only_on_command_line(name.substr(std::min<size_t>(2, name.size()))))
                out.push_back({a, "command line"});
            else
                out.push_back({a, ""});  // asks about this start: not a setting
        } else {
            out.back().setting += " " + a;
        }
    }
    // Entries such as --config are kept up to here with an empty origin so that their values join
    // them. Dropped earlier, the file name after --config would have been joined to the option
    // before it.
    std::erase_if(out, [](const SettingOrigin& s) { return s.origin.empty(); });
    return out;
}

// The name without dashes and value: "--window 5" and "--window=5" both give "window", the form in
// which split_long_option's names are compared. The setting must be at least two characters long,
// or substr throws.
std::string option_name(const std::string& setting) {
    const size_t end = setting.find_first_of(" =");
    return setting.substr(2, end == std::string::npos ? std::string::npos : end - 2);
}

}  // namespace

// The command line is read twice. The first pass, into line, finds --config and reports errors in
// the command line before any file is opened. Then the file's lines go into o, and the second pass
// puts the command line on top. shown receives the command line's settings first, then those lines
// of the file that the command line does not replace.
std::string parse_fix_settings(int argc, const char* const* argv, FixToolOptions& o, bool& help,
                               std::vector<SettingOrigin>& shown, std::string& config_path) {
    FixToolOptions line;
    config_path.clear();
    // With --help, --version or an error the file is left unread, so a broken file does not stand
    // in the way of the help text.
    if (std::string e = read_fix_arguments(argc, argv, line, help); !e.empty() || help || line.version) {
        o = line;
        return e;
    }
    const std::vector<SettingOrigin> given = command_line_settings(argc, argv);
    // A path named with --config goes before the default places. An empty path from
    // default_config_path means that there is no file to read, which is no error.
    config_path = line.config_path.empty() ? default_config_path("moravine-fix.conf") : line.config_path;
    if (!config_path.empty()) {
        std::vector<ConfigLine> lines;
        std::string error;
        if (!read_config_lines(config_path, lines, error)) return error;
        std::vector<std::string> set_in_file;
        for (const ConfigLine& l : lines) {
            auto refuse = [&](const std::string& why) { return line_error(config_path, l.number, why); };
            LongOptionLine opt;
            if (!split_long_option(l.text, opt)) return refuse("\"" + l.text + "\" is no option (one --name VALUE a line)");
            if (file_option_only_on_command_line(opt.name)) return refuse("--" + opt.name + " belongs on the command line");
            // On the command line the last of two equal options wins, but in the file a repeated
            // option is an error, so that no line there is silently without effect.
            if (std::find(set_in_file.begin(), set_in_file.end(), opt.name) != set_in_file.end())
                return refuse("--" + opt.name + " is set twice in the file");
            set_in_file.push_back(opt.name);
            // One line, read as the command line reads its words; --logs may name several files.
            std::vector<std::string> words = {"moravine-fix", "--" + opt.name};
            if (opt.has_value) {
                // Only --logs is split at spaces, so a log path in the file cannot hold a space,
                // while any other value stays one word with its spaces. Several spaces in a row
                // give no empty names, since a piece is kept only when end > at.
                if (opt.name == "logs") {
                    for (size_t at = 0; at < opt.value.size();) {
                        const size_t end = std::min(opt.value.find(' ', at), opt.value.size());
                        if (end > at) words.push_back(opt.value.substr(at, end - at));
                        at = end + 1;
                    }
                } else {
                    words.push_back(opt.value);
                }
            }
            // The pointers lead into the strings of words, so words must not change between here
            // and the call of read_fix_arguments.
            std::vector<const char*> args;
            for (const std::string& w : words) args.push_back(w.c_str());
            bool ignored = false;
            if (std::string e = read_fix_arguments(static_cast<int>(args.size()), args.data(), o, ignored); !e.empty())
                return refuse(e);
            // Decides only whether the line is shown as being in force. The value itself is
            // replaced by the second reading of the command line, after the loop.
            const bool overridden = std::any_of(given.begin(), given.end(), [&](const SettingOrigin& g) {
                return option_name(g.setting) == opt.name;
            });
            if (!overridden) shown.push_back({l.text, line_origin(config_path, l.number)});
        }
    }
    // The command line over the file: its values replace the file's, its logs the file's logs.
    if (!line.logs.empty()) o.logs.clear();
    // Switches can only be turned on: with --confirmed-only in the file, nothing on the command
    // line turns it off again.
    if (std::string e = read_fix_arguments(argc, argv, o, help); !e.empty()) return e;
    shown.insert(shown.begin(), given.begin(), given.end());
    // The rules apply to the file and the command line together: --logs in the file and --mqtt on
    // the command line are refused as two inputs, though each is fine by itself.
    return check_fix_options(o);
}

// Must run before the first bearing is collected, since it gives the collector its window length
// and waiting time; until then the collector has its own defaults of 10 s and 60 s. Returns "" or
// the first output that cannot be opened, and the later ones are then not tried.
std::string open_fix_outputs(FixTool& t) {
    std::string error;
    t.collector.window_s = t.options.settings.window_s;
    t.collector.hold_s = t.options.hold_s;
    std::string note;
    if (!t.options.out.empty() &&
        !(error = open_line_output(t.out, t.options.out, false, kFixCsvHeader, note)).empty())
        return error;
    if (!t.options.record.empty()) {
        if (!(error = open_line_output(t.record, t.options.record, true, kBearingLogHeader, note)).empty()) return error;
        if (!note.empty()) tell("moravine-fix: %s\n", note);
    }
    // The map files are written whole later; find out now whether they can be.
    for (const std::string* p : {&t.options.geojson, &t.options.png}) {
        if (p->empty()) continue;
        if (std::string why = map_path_problem(*p); !why.empty()) return *p + ": " + why;
        // The trial write puts an empty file in the place of any earlier map, so a wrong path or a
        // full disk shows at the start and not at the first fix. The refresh_maps call after the
        // loop replaces the empty file with a real map.
        if (std::string why = write_file_atomically(*p, ""); !why.empty()) return *p + ": " + why;
    }
    refresh_maps(t);
    return "";
}

// The record is flushed first because with hold_record its newest lines may still be only in
// memory; closed the other way round, they would be lost.
void close_fix_outputs(FixTool& t) {
    flush_record(t);
    close_line_output(t.out);
    close_line_output(t.record);
}

// The share, 1 to n, that handles a frequency. With bands of 100 Hz and n = 4, 14074250 Hz lies in
// band 140742, whose remainder 2 gives share 3. The second modulo is for negative frequencies: -50
// Hz is band -1 with remainder -1, which becomes 3 and so share 4. Every instance must use the
// same n, or signals are handled twice or by none.
int share_of(double freq_hz, int n) {
    const auto band = static_cast<long long>(std::floor(freq_hz / kShareBandHz));
    return static_cast<int>(((band % n) + n) % n) + 1;
}

// True when seq has not been seen in this run. r.bits is a ring with one bit for each of the
// newest kWindow numbers up to r.top, and a number's place is its remainder by kWindow. That needs
// kWindow to be a multiple of 64 and seq to be at least 0: a negative number would index outside
// the ring, so both callers of first_delivery test for it.
bool mark_seen(RunSeen& r, int64_t seq) {
    if (r.bits.empty()) r.bits.assign(RunSeen::kWindow / 64, 0);
    auto bit = [&](int64_t n) -> uint64_t& { return r.bits[static_cast<size_t>(n % RunSeen::kWindow / 64)]; };
    const uint64_t mask_of = 1;
    if (seq > r.top) {
        // The window moves up: the numbers it leaves behind are cleared for the new ones.
        const int64_t from = std::max(r.top + 1, seq - RunSeen::kWindow + 1);
        // Numbers skipped by the jump are cleared, not marked, so they still count as new when
        // they come late: with top 10, the arrival of 13 clears 11 to 13 and then marks 13 alone.
        // However far seq jumps, at most kWindow numbers are visited, since from is held within
        // one window of seq.
        for (int64_t n = from; n <= seq; ++n) {
            // Where a whole word lies within the range it is cleared at once. With seq 200, n =
            // 128 clears 128 to 191 and the loop goes on at 192; from there the word reaches to
            // 255, beyond seq, so single bits are cleared and the rest of the word keeps its
            // marks.
            if (n % 64 == 0 && n + 63 <= seq) {
                bit(n) = 0;
                n += 63;
                continue;
            }
            bit(n) &= ~(mask_of << (n % 64));
        }
        r.top = seq;
    } else if (seq <= r.top - RunSeen::kWindow) {
        // Nothing is marked for such a number: its place in the ring now belongs to a newer one,
        // which would then look like a duplicate.
        return true;  // older than any resend: new as far as can be told
    }
    uint64_t& word = bit(seq);
    const uint64_t m = mask_of << (seq % 64);
    if (word & m) return false;
    word |= m;
    return true;
}

namespace {

// Keeps the memory of runs bounded: a station's oldest runs beyond
// kRunsPerStation, then runs not heard for kRunAgeS, then the least recently
// heard, are forgotten. Told once per station, since a resend of a forgotten
// run would count twice.
void bound_runs(FixTool& t, const std::string& station, double now_s) {
    auto forget = [&](std::map<std::pair<std::string, int64_t>, RunSeen>::iterator it, const char* why) {
        const std::string name = it->first.first;
        ++t.runs_forgotten;
        // At most 100 stations are told about, which also bounds told_forgotten itself;
        // runs_forgotten goes on counting beyond that.
        if (t.told_forgotten.size() < 100 && t.told_forgotten.insert(name).second)
            tell("moravine-fix: %s\n", "the message numbers of an old run of station " + printable(name) + " are forgotten (" +
                                            why + "); a late resend of it would count twice");
        return t.seen.erase(it);
    };
    // The map is ordered by station and then by run, so the smallest possible run number finds the
    // station's first entry and its others follow directly.
    auto first = t.seen.lower_bound({station, INT64_MIN});
    size_t runs = 0;
    for (auto it = first; it != t.seen.end() && it->first.first == station; ++it) ++runs;
    while (runs > kRunsPerStation) {
        auto oldest = first;
        for (auto it = first; it != t.seen.end() && it->first.first == station; ++it)
            if (it->second.heard_s < oldest->second.heard_s) oldest = it;
        // Erasing from a map invalidates only the iterator of the erased entry. When that entry is
        // the station's first, first has to move on to the next one, or the following round would
        // start from a dead iterator.
        const bool was_first = oldest == first;
        auto next = forget(oldest, "more than 8 runs of one station");
        if (was_first) first = next;
        --runs;
    }
    if (t.seen.size() <= kRunsKept) return;
    // Age is tried before the harder cut below, and only once the total is over the limit: a quiet
    // run is kept as long as there is room.
    for (auto it = t.seen.begin(); it != t.seen.end();)
        it = now_s - it->second.heard_s > kRunAgeS ? forget(it, "not heard for an hour") : std::next(it);
    if (t.seen.size() <= kRunsKept) return;
    // Still too many: the least recently heard half goes.
    std::vector<double> heard;
    for (const auto& [k, r] : t.seen) heard.push_back(r.heard_s);
    std::nth_element(heard.begin(), heard.begin() + static_cast<long>(heard.size() / 2), heard.end());
    const double median = heard[heard.size() / 2];
    // Cutting down to half, not just below the limit, leaves room for many new runs before the
    // whole map has to be searched again. The size test ends the loop early when many entries
    // share the median time and the comparison alone would remove nearly all of them.
    for (auto it = t.seen.begin(); it != t.seen.end() && t.seen.size() > kRunsKept / 2;)
        it = it->second.heard_s <= median ? forget(it, "more than 4096 runs in all") : std::next(it);
}

}  // namespace

namespace {

// QoS 1 delivers at least once: a resent message has the number of its run
// again. True when (run, seq) of the station is new.
bool first_delivery(FixTool& t, const std::string& station, int64_t run, int64_t seq, double now_s) {
    // try_emplace leaves a known run untouched and creates an empty one otherwise. The time heard
    // is set before the duplicate test, so a resend also keeps its run from being forgotten.
    auto [it, fresh] = t.seen.try_emplace({station, run});
    it->second.heard_s = now_s;
    if (!mark_seen(it->second, seq)) return false;
    // bound_runs may erase the very entry that it points to, so this has to stay after the last
    // use of it. Only a fresh run makes the map grow, so the check is not needed for a known one.
    if (fresh) bound_runs(t, station, now_s);
    // Only new numbers reach the count of missing messages; a resend has already returned above.
    t.seqs.arrive(station, run, seq);
    return true;
}

// Bearings of one station, known to be new: counted, recorded (one write for
// all of them) and collected into their windows.
void take_bearings(FixTool& t, const std::vector<BearingRecord>& bearings, double now_s) {
    // All bearings must be of one station, because the counts and the time heard go to the station
    // of the first. An empty list returns early, as front() needs an element.
    if (bearings.empty()) return;
    const std::string& station = bearings.front().station;
    t.per_station[station] += static_cast<long>(bearings.size());
    t.last_heard[station] = now_s;
    t.counts.bearings += static_cast<long>(bearings.size());
    if (t.record.fd >= 0) {
        for (const BearingRecord& b : bearings) {
            // The share limits only what is recorded. Every bearing is counted and collected,
            // because a group's mean frequency is known only once its window is whole, and it may
            // fall into another band than a single bearing does.
            if (t.options.share_n > 1 && share_of(b.freq_hz, t.options.share_n) != t.options.share_k) continue;
            append_bearing_csv_line(t.record_pending, b);
            t.record_pending += '\n';
        }
        // Without hold_record the lines are written at the end of this call. With it they gather
        // over many calls until 1 MiB is reached or someone calls flush_record.
        if (!t.hold_record || t.record_pending.size() >= (1 << 20)) flush_record(t);
    }
    for (const BearingRecord& b : bearings)
        if (!collect_bearing(t.collector, b, now_s) && t.options.verbose)
            tell("moravine-fix: bearing after its window was fixed: %s\n", bearing_csv_line(b));
}

}  // namespace

// A bearing without a number (seq below 0) cannot be told from a resend and is taken as new. A
// false result means a duplicate; a bearing that is late for its window still gives true and is
// counted by the collector.
bool receive_bearing(FixTool& t, const BearingRecord& b, double now_s) {
    if (b.seq >= 0 && !first_delivery(t, b.station, b.run, b.seq, now_s)) {
        ++t.counts.duplicates;
        if (t.options.verbose) tell("moravine-fix: duplicate bearing ignored: %s\n", bearing_csv_line(b));
        return false;
    }
    take_bearings(t, {b}, now_s);
    return true;
}

// Compares a station's new health with the last one and returns a line only where a state has
// changed, so a lasting trouble is told once and not with every message. The caller prints the
// lines and has checked that the station name matches the topic.
std::vector<std::string> receive_health(FixTool& t, const StationHealth& h, double now_s, bool retained) {
    std::vector<std::string> lines;
    // Has to be asked before the next line, where operator[] creates the entry and makes every
    // station known.
    const bool known = t.health.count(h.station) > 0;
    HeardHealth& heard = t.health[h.station];
    const long before = known ? heard.health.outbox_dropped : 0;
    heard.health = h;
    const std::string name = "moravine-fix: station " + printable(h.station) + ": ";
    // A station that says nothing of its clock counts as synchronised, so no line is told for it.
    const bool unsynced = h.clock.known && !h.clock.synchronised;
    if (unsynced != heard.clock_unsynced)
        lines.push_back(name + (unsynced ? "its clock is not synchronised: the times of its bearings are only as good "
                                           "as its PC clock"
                                         : "its clock is synchronised again"));
    heard.clock_unsynced = unsynced;
    // A retained count is from before: only a rise seen here is news.
    const bool dropping = known && h.outbox_dropped > before;
    // Told at the start of a series of rises. Counts of 5, 8, 12, 12 and 15 tell of 3 bearings at
    // 8, nothing at 12, and 3 again at 15, because the message without a rise ended the first
    // series. The first count is only the starting point.
    if (dropping && !heard.outbox_dropping)
        lines.push_back(name + "its outbox is full: " + std::to_string(h.outbox_dropped - before) + " bearings not sent (" +
                        std::to_string(h.outbox_dropped) + " in all); its log keeps them");
    heard.outbox_dropping = dropping;
    if (h.log_held != heard.log_held)
        lines.push_back(name + (h.log_held ? "its bearing log is held (a full disk or its directory gone), " +
                                                 std::to_string(h.log_dropped) + " lines dropped in all"
                                           : "its bearing log is written again"));
    heard.log_held = h.log_held;
    // Alive, though perhaps hearing nothing: not stale.
    if (!retained) t.last_heard[h.station] = now_s;
    return lines;
}

// Sends each message by its topic to the share sums, the health, the station table or the
// bearings. What fails a check is counted as malformed and dropped before it changes any table.
// utc_now_ms is kNoClock where bearings are not to be held against this machine's clock.
void receive_message(FixTool& t, const std::string& topic, const std::string& payload, double now_s,
                     int64_t utc_now_ms, bool retained) {
    std::string why;
    auto ignore = [&](const std::string& reason) {
        ++t.counts.malformed;
        if (t.options.verbose)
            std::fprintf(stderr, "moravine-fix: ignored message on %s: %s\n", printable(topic).c_str(),
                         printable(reason).c_str());
    };
    // Share topics are sorted out first, since parse_topic is there for the topics of stations.
    // They come from the other instances and have their own form.
    if (topic.compare(0, std::strlen(kShareTopicRoot), kShareTopicRoot) == 0) {
        if (payload.empty()) return;  // a retained share message cleared
        if (std::string bad = receive_share_sums(t, topic, payload); !bad.empty()) ignore(bad);
        return;
    }
    const auto parts = parse_topic(topic);
    if (!parts) return ignore("not a station topic");
    if (parts->kind == "health") {
        if (payload.empty()) return;  // a retained health message cleared
        auto h = parse_health_json(payload, why);
        if (!h) return ignore(why);
        if (h->station != parts->station) return ignore("station \"" + h->station + "\" on another station's topic");
        // The limit applies only to a new name, so known stations go on being heard when the table
        // is full. It must stand before receive_health, which creates the entry. The branches for
        // info and bearings follow the same order.
        if (!t.health.count(h->station) && t.health.size() >= kMaxStations)
            return ignore("more than " + std::to_string(kMaxStations) + " stations");
        for (const auto& line : receive_health(t, *h, now_s, retained)) tell("%s\n", line);
        return;
    }
    if (parts->kind == "info") {
        if (payload.empty()) return;  // a retained info message cleared
        auto info = parse_info_json(payload, why);
        if (!info) return ignore(why);
        if (info->station != parts->station) return ignore("station \"" + info->station + "\" on another station's topic");
        const auto known = t.stations.find(info->station);
        if (known == t.stations.end() && t.stations.size() >= kMaxStations)
            return ignore("more than " + std::to_string(kMaxStations) + " stations");
        if (t.options.verbose && known == t.stations.end())
            std::fprintf(stderr, "moravine-fix: station %s at %.5f %.5f, %.2f Hz per bin\n", info->station.c_str(),
                         info->lat, info->lon, info->bin_width_hz);
        // A station does not move; a new place is a mistake or someone speaking for it.
        auto where = [](const StationInfo& s) { return fixed_text(s.lat, 5) + " " + fixed_text(s.lon, 5); };
        // The places are compared as text with five decimals, about one metre, so smaller
        // differences are not told as a move. The new place is stored in either case.
        if (known != t.stations.end() && where(known->second) != where(*info))
            tell("moravine-fix: %s\n", "station " + info->station + " moved from " + where(known->second) + " to " +
                                          where(*info) + ": its bearings are placed at the new place from now on");
        t.stations[info->station] = *info;
        return;
    }
    // One bearing, or a column of them.
    auto m = parse_bearing_message(payload, why);
    if (!m) return ignore(why);
    if (m->station != parts->station) return ignore("station \"" + m->station + "\" on another station's topic");
    if (t.per_station.size() >= kMaxStations && !t.per_station.count(m->station))
        return ignore("more than " + std::to_string(kMaxStations) + " stations");
    // Bearings dated too far ahead are taken out before the number of the message is marked as
    // seen and before any window is opened for them. One message may lose some of its bearings and
    // keep the others.
    if (utc_now_ms != kNoClock) {
        const size_t before = m->bearings.size();
        std::erase_if(m->bearings, [&](const BearingRecord& b) {
            if (b.time_utc_ms <= utc_now_ms + kAheadToleranceMs) return false;
            if (t.options.verbose)
                tell("moravine-fix: %s\n", "bearing dated more than 10 minutes ahead of this clock (" +
                                              format_utc_ms(utc_now_ms) + ") refused: " + bearing_csv_line(b));
            return true;
        });
        t.counts.ahead += static_cast<long>(before - m->bearings.size());
        // When every bearing was refused, the message ends here without its number being marked,
        // so it is not counted as arrived. A message that held no bearings from the start goes on,
        // and its number does count.
        if (m->bearings.empty() && before > 0) return;
    }
    // One number covers the whole message, so its bearings are new or duplicate together; the
    // duplicates are nevertheless counted by bearing.
    if (m->seq >= 0 && !first_delivery(t, m->station, m->run, m->seq, now_s)) {
        t.counts.duplicates += static_cast<long>(m->bearings.size());
        if (t.options.verbose)
            for (const BearingRecord& b : m->bearings)
                tell("moravine-fix: duplicate bearing ignored: %s\n", bearing_csv_line(b));
        return;
    }
    take_bearings(t, m->bearings, now_s);
}

// Turns each finished window into groups, fixes, learnt errors, output lines and map data, oldest
// window first, because the learning and the runs build on the window before. Returns the fixes
// that were also written, so with --confirmed-only the unconfirmed ones are not among them. flush
// takes the open windows too, as at the end of a run.
std::vector<Fix> process_windows(FixTool& t, double now_s, bool flush) {
    std::vector<Fix> made;
    auto windows = finished_windows(t.collector, now_s, flush);
    if (windows.empty()) return made;
    // The length of lines that meet nowhere: across the network (taken again when stations come).
    if (t.span_stations != t.stations.size()) {
        t.span_km = span_km(t.stations);
        t.span_stations = t.stations.size();
    }
    // Lines without a fix are drawn 1.5 times the network's span, but at least 300 km: a span of
    // 400 km gives 600 km, one of 100 km gives 300 km.
    const double default_length = std::max(300.0, 1.5 * t.span_km);
    const int64_t window_ms = std::max<int64_t>(1, std::llround(t.options.settings.window_s * 1000));
    for (auto& [start, bearings] : windows) {
        // The tolerance has to be taken before group_by_frequency, to which the bearings are
        // moved. With no bin width known it would be 0 and split a signal at the smallest
        // difference in frequency, so 1 Hz is used instead.
        double tol = coarsest_bin_width(t.stations, bearings);
        if (tol <= 0) tol = 1;
        for (const SignalGroup& g : group_by_frequency(start, std::move(bearings), tol)) {
            // The share is chosen after grouping, by the mean of the whole group, so a signal
            // across the edge of two bands is handled by one instance with all its bearings.
            if (t.options.share_n > 1 && share_of(g.freq_hz, t.options.share_n) != t.options.share_k) continue;
            std::vector<std::string> names;
            for (const auto& b : g.bearings)
                if (std::find(names.begin(), names.end(), b.station) == names.end()) names.push_back(b.station);
            // Such a group appears neither among the fixes nor among the groups without a fix, and
            // its bearing is not drawn.
            if (names.size() < 2) continue;  // one station alone is a bearing, not a fix
            // The fix is judged with what was learnt from earlier windows; learn_station_errors
            // follows below. In the other order a group's own residuals would help to excuse
            // themselves.
            GroupResult r = fix_group(g, t.stations, t.options.settings, &t.errors, &t.runs);
            // The signal's fix of the window before, for learning how its bearings move.
            auto p = signal_near(t.learnt_fix, g.freq_hz, tol);
            // Set only when the last fix lies in the window directly before. With windows of 10 s,
            // a fix at second 7 belongs to the window from 0, and 0 + 10 matches a group that
            // starts at 10 but not one that starts at 20.
            const Fix* previous = nullptr;
            if (p != t.learnt_fix.end() &&
                window_start_ms(p->second.time_ms, t.options.settings.window_s) + window_ms == g.window_start_ms)
                previous = &p->second;
            learn_station_errors(t.errors, g, tol, r.lines, r.outcome, previous, t.options.settings);
            // previous points into this entry, so it must stay until learn_station_errors has
            // returned. The entry goes even when the group has no fix, and since the mean
            // frequency shifts a little, the new fix may be stored under another key.
            if (p != t.learnt_fix.end()) t.learnt_fix.erase(p);
            if (r.outcome.fix) {
                // Once there are more than 4096 signals, those whose last fix is over 10 windows
                // old go: with windows of 10 s, a group starting at second 200 removes the fixes
                // of windows that started before second 100.
                if (t.learnt_fix.size() > 4096)  // signals not fixed for a while are forgotten
                    for (auto it = t.learnt_fix.begin(); it != t.learnt_fix.end();)
                        it = window_start_ms(it->second.time_ms, t.options.settings.window_s) + 10 * window_ms <
                                     g.window_start_ms
                                 ? t.learnt_fix.erase(it)
                                 : std::next(it);
                // The key is the frequency in tenths of a hertz: 7038600.3 Hz becomes 70386003.
                // signal_near divides by 10 again, so every map searched with it needs this scale.
                t.learnt_fix[std::llround(g.freq_hz * 10)] = *r.outcome.fix;
            }
            const std::string when = format_utc_ms(g.time_ms) + " " + fixed_text(g.freq_hz, 1) + " Hz";
            std::vector<MapLine> lines;
            for (const auto& l : r.lines) {
                // A line runs a quarter beyond the fix, so that the crossing can be seen on the
                // map: 250 km for a station 200 km away.
                const double len = r.outcome.fix ? 1.25 * distance_km(l.place, r.outcome.fix->pos) : default_length;
                lines.push_back({l.station, l.place, l.mean_deg, len, g.freq_hz, r.outcome.fix.has_value()});
            }
            // A group in which no station took part keeps the lines the map already has for the
            // signal. Otherwise the old entry is erased first, as the new one may have a slightly
            // different key and both would be drawn.
            if (!lines.empty()) {
                auto it = signal_near(t.newest_lines, g.freq_hz, tol);
                if (it != t.newest_lines.end()) t.newest_lines.erase(it);
                t.newest_lines[std::llround(g.freq_hz * 10)] = lines;
            }
            if (!r.outcome.fix) {
                ++t.counts.no_fix;
                if (t.options.verbose) tell("moravine-fix: no fix: %s\n", when + ": " + r.outcome.reason);
                continue;
            }
            const Fix& f = *r.outcome.fix;
            ++t.counts.fixes;
            if (!f.confirmed) ++t.counts.unconfirmed;
            if (t.options.verbose) {
                const std::string also = r.outcome.reason.empty() ? "" : " (" + r.outcome.reason + ")";
                if (f.confirmed)
                    tell("moravine-fix: fix %s\n", fix_csv_line(f) + also);
                else
                    tell("moravine-fix: unconfirmed fix %s\n", fix_csv_line(f) + ": " + f.doubt + also);
            }
            // An unconfirmed fix held back here has already been counted, learnt from and had its
            // lines put on the map; only the fix itself stays out of the CSV, the map and the
            // result.
            if (!f.confirmed && t.options.confirmed_only) continue;
            write_line(t, t.out, fix_csv_line(f));
            // The signal's fix so far moves to the earlier ones, so newest_fix keeps one per
            // signal and the map can show the two kinds apart.
            auto it = signal_near(t.newest_fix, f.freq_hz, tol);
            if (it != t.newest_fix.end()) {
                t.earlier.push_back(it->second);
                t.newest_fix.erase(it);
            }
            // The oldest thousand go at once, from 5001 down to 4001, so the costly shift to the
            // front of the vector comes once in a thousand additions.
            if (t.earlier.size() > 5000) t.earlier.erase(t.earlier.begin(), t.earlier.begin() + 1000);
            t.newest_fix[std::llround(f.freq_hz * 10)] = f;
            made.push_back(f);
        }
    }
    // With defer_maps nothing is drawn here; the flag tells the caller that map_data and draw_maps
    // are due.
    if (t.defer_maps)
        t.maps_changed = true;
    else
        refresh_maps(t);
    return made;
}

// Gathers all that the drawing needs, so that draw_maps works without the tool itself. The station
// errors are those in force now, with the setting as prior, and not those at the time of each fix.
MapData map_data(const FixTool& t) {
    MapData m;
    m.stations = t.stations;
    for (const auto& [k, lines] : t.newest_lines) m.lines.insert(m.lines.end(), lines.begin(), lines.end());
    for (const auto& [k, f] : t.newest_fix) m.fixes.push_back(f);
    m.earlier = t.earlier;
    for (const auto& [name, e] : t.errors) m.station_error_deg[name] = station_systematic_deg(e, t.options.settings);
    return m;
}

// Writes the maps that have a path, each on its own: a failure of the GeoJSON does not stop the
// PNG. The caller passes in files.failing from the last drawing and takes it back afterwards, as
// it is the memory of which failures have been told. fixes is only for the title and may exceed
// the number drawn.
void draw_maps(MapFiles& files, const MapData& m, long fixes) {
    auto put = [&](const std::string& path, const std::string& content) {
        std::string why = map_path_problem(path);
        if (why.empty()) why = write_file_atomically(path, content);
        if (why.empty()) {
            // erase gives 1 only when the path was failing before, so the recovery is told once;
            // insert below does the same for the start of a failure.
            if (files.failing.erase(path)) tell("moravine-fix: %s\n", path + ": written again");
            return;
        }
        // The file keeps its last whole map; told once until a write succeeds again.
        files.lost = true;
        if (files.failing.insert(path).second) tell("moravine-fix: %s\n", path + ": " + why + "; the last map stays");
    };
    if (!files.geojson.empty()) put(files.geojson, map_geojson(m));
    if (!files.png.empty()) {
        std::string title =
            "moravine-fix: " + std::to_string(m.stations.size()) + " stations, " + std::to_string(fixes) + " fixes";
        if (!m.fixes.empty()) {
            int64_t newest = 0;
            for (const auto& f : m.fixes) newest = std::max(newest, f.time_ms);
            title += ", newest " + format_utc_ms(newest);
        }
        put(files.png, map_png(m, fit_view(m, 1000, 800), title));
    }
}

// Returns before map_data when no map is wanted, which saves copying all lines and fixes after
// every window. maps_failing goes into MapFiles and back so that a failure is told once across
// drawings, and a loss once noted stays noted.
void refresh_maps(FixTool& t) {
    if (t.options.geojson.empty() && t.options.png.empty()) return;
    MapFiles files{t.options.geojson, t.options.png, t.maps_failing, false};
    draw_maps(files, map_data(t), t.counts.fixes);
    t.maps_failing = files.failing;
    t.output_lost = t.output_lost || files.lost;
}

// Hands all pending lines over as one piece of text, so many bearings cost one write. The pending
// text is cleared even when the write failed, so it does not grow while an output is lost.
void flush_record(FixTool& t) {
    if (t.record_pending.empty()) return;
    t.record_pending.pop_back();  // the line end write_line adds
    write_line(t, t.record, t.record_pending);
    t.record_pending.clear();
}

namespace {

// The longest line of a bearing log or station list: a bearing line is under
// 100 bytes; a file whose lines run longer (a device, a binary) is not one.
constexpr size_t kMaxInputLine = 4096;

// Calls line(text, number) for every line of the file (without its line end);
// "" or one line naming the file and the reason.
template <class Line>
std::string read_lines(const std::string& path, Line line) {
    std::error_code ec;
    // Asked first because on some systems a directory opens like a file and fails only when read,
    // which would give a less clear message.
    if (std::filesystem::is_directory(path, ec)) return path + ": is a directory";
    std::ifstream in(path, std::ios::binary);
    if (!in) return path + ": " + std::strerror(errno);
    std::string text;
    char buf[65536];
    int n = 0;
    for (;;) {
        in.read(buf, sizeof buf);
        const std::streamsize got = in.gcount();
        // The last block is usually shorter than the buffer and leaves the stream in a failed
        // state, yet its bytes count. So the end is taken from gcount and not from the state of
        // the stream.
        if (got <= 0) break;
        size_t from = 0;
        for (size_t i = 0; i < static_cast<size_t>(got); ++i) {
            if (buf[i] != '\n') continue;
            // text may already hold the start of this line from the block before; it is emptied
            // only once a line is complete.
            text.append(buf + from, i - from);
            from = i + 1;
            // The break leads to the length test after the loop, which reports the line; the rest
            // of the block appended on the way only makes the text longer. Because the test also
            // runs after each block without a line end, a file without any is given up after one
            // block and not read whole into memory.
            if (text.size() > kMaxInputLine) break;
            if (!text.empty() && text.back() == '\r') text.pop_back();
            line(text, ++n);
            text.clear();
        }
        text.append(buf + from, static_cast<size_t>(got) - from);
        if (text.size() > kMaxInputLine)
            return path + ":" + std::to_string(n + 1) + ": a line longer than " + std::to_string(kMaxInputLine) +
                   " bytes: not a bearing log or station list";
    }
    if (in.bad()) return path + ": read error";
    // A last line without a line end still counts. A file that ends with one leaves text empty
    // here, so no extra empty line is passed on.
    if (!text.empty()) {
        if (text.back() == '\r') text.pop_back();
        line(text, ++n);
    }
    return "";
}

}  // namespace

// The station list comes first, and an unreadable file of either kind ends the reading with its
// error. A bad line within a log is only counted as malformed and skipped. This only collects the
// bearings; the fixes come from process_windows.
std::string read_offline_inputs(FixTool& t) {
    std::string list;
    if (std::string e = read_lines(t.options.stations_file, [&](const std::string& l, int) { list += l + "\n"; });
        !e.empty())
        return e;
    if (std::string e = parse_station_list(list, t.options.stations_file, t.stations); !e.empty()) return e;
    for (const auto& path : t.options.logs) {
        std::string e = read_lines(path, [&](const std::string& line, int n) {
            // The header line is skipped wherever it stands, so logs that were joined into one
            // file can be read.
            if (line.empty() || line == kBearingLogHeader) return;
            std::string why;
            auto b = parse_bearing_csv(line, why);
            if (!b) {
                ++t.counts.malformed;
                if (t.options.verbose) tell("moravine-fix: %s\n", path + ":" + std::to_string(n) + ": line ignored: " + why);
                return;
            }
            // Every logged bearing arrives at wall time 0, so no waiting time passes while the
            // logs are read, however many hours they cover.
            receive_bearing(t, *b, 0);
        });
        if (!e.empty()) return e;
    }
    return "";
}

// The bearings counted include the late ones but neither duplicates nor those dated ahead, which
// are turned away before take_bearings. The last part appears only when it is not zero.
std::string summary_line(const FixTool& t) {
    return "moravine-fix: " + std::to_string(t.counts.bearings) + " bearings from " +
           std::to_string(t.per_station.size()) + " stations, " + std::to_string(t.counts.fixes) + " fixes (" + std::to_string(t.counts.unconfirmed) + " unconfirmed), " +
           std::to_string(t.counts.no_fix) + " groups without a fix, " + std::to_string(t.counts.malformed) +
           " malformed messages ignored, " + std::to_string(t.counts.duplicates) + " duplicates, " +
           std::to_string(t.collector.late) + " late, " + std::to_string(t.seqs.total_missing()) + " missing" +
           (t.counts.ahead ? ", " + std::to_string(t.counts.ahead) + " dated ahead of this clock refused" : "");
}

// Returns "" unless the total has changed since it was last told and 10 s have passed. A change
// that comes too soon is not lost, because missing_told keeps the old total and a later call
// reports it. force drops the wait but not the need for a change.
std::string missing_report(FixTool& t, double now_s, bool force) {
    const long total = t.seqs.total_missing();
    if (total == t.missing_told || (!force && now_s - t.missing_told_s < 10)) return "";
    t.missing_told = total;
    t.missing_told_s = now_s;
    std::string each;
    for (const auto& [station, n] : t.seqs.missing)
        if (n > 0) each += (each.empty() ? "" : ", ") + station + " " + std::to_string(n);
    return "moravine-fix: " + std::to_string(total) + " messages missing in the stations' numbering" +
           (each.empty() ? "" : " (" + each + ")") + ": lost between the stations and this tool";
}

// Tells only the changes: insert and erase on t.stale succeed once for each turn from heard to
// silent and back. Stations heard of only through a retained health message are not in last_heard
// and so cannot become stale.
std::vector<std::string> stale_report(FixTool& t, double now_s) {
    std::vector<std::string> lines;
    for (const auto& [name, heard] : t.last_heard) {
        const bool silent = now_s - heard >= t.options.stale_s;
        if (silent && t.stale.insert(name).second)
            lines.push_back("moravine-fix: station " + printable(name) + " is stale: nothing heard for " +
                            fixed_text(now_s - heard, 0) + " s");
        else if (!silent && t.stale.erase(name))
            lines.push_back("moravine-fix: station " + printable(name) + " is heard again");
    }
    return lines;
}

// The earliest time at which stale_report can have a new silent station to tell, so that the
// caller knows how long it may sleep. Stations already stale are left out, or their past times
// would wake it at once. Nothing comes back when no station is left to wait for.
std::optional<double> next_stale_s(const FixTool& t) {
    std::optional<double> next;
    for (const auto& [name, heard] : t.last_heard)
        if (!t.stale.count(name)) next = std::min(next.value_or(1e300), heard + t.options.stale_s);
    return next;
}

namespace {

// These are the JSON names the instances exchange, and their order must be that of sum_fields.
// Sums and counts alternate: receive_share_sums takes every odd index for a count, which may not
// be negative.
constexpr const char* kSumNames[] = {"excess_ss", "excess_n", "drift_ss", "drift_n", "scatter_ss", "scatter_dof"};

// The sums in kSumNames' order, of a station's error (all that is known) or of a share's part of it.
template <class Sums>
auto sum_fields(Sums& s) {
    // Pointers into s, which must outlive them. As a template it serves both StationError and its
    // Sums, whose members have the same names, and gives pointers to const for a const object.
    return std::array{&s.excess_ss, &s.excess_n, &s.drift_ss, &s.drift_n, &s.scatter_ss, &s.scatter_dof};
}

std::string share_text(int k, int n) { return std::to_string(k) + "-of-" + std::to_string(n); }

}  // namespace

std::vector<std::pair<std::string, std::string>> share_messages(const FixTool& t, int64_t now_ms) {
    std::vector<std::pair<std::string, std::string>> out;
    if (t.options.share_n < 2) return out;
    const std::string root = kShareTopicRoot + share_text(t.options.share_k, t.options.share_n) + "/";
    for (const auto& [name, e] : t.errors) {
        if (station_name_problem(name) != "") continue;
        // This instance's own: the sums less what the others told.
        const auto mine = sum_fields(e), theirs = sum_fields(e.peers);
        nlohmann::json j{{"station", name}, {"time_utc", format_utc_ms(now_ms)},
                         {"share", std::to_string(t.options.share_k) + "/" + std::to_string(t.options.share_n)}};
        // With 8 checked windows in all, of which 5 came from the others, this instance tells 3.
        // If it told all 8, the others would get their own 5 back and the sums would grow with
        // each exchange.
        for (size_t i = 0; i < mine.size(); ++i) j[kSumNames[i]] = *mine[i] - *theirs[i];
        out.push_back({root + name, j.dump()});
    }
    return out;
}

// Takes another share's sums for one station into t.errors. All six values are read and tested in
// s before anything in t changes, so a bad message leaves no half-done sums. Returns "" when the
// message was used or is rightly passed over, else the reason, which receive_message counts as
// malformed.
std::string receive_share_sums(FixTool& t, const std::string& topic, const std::string& payload) {
    if (t.options.share_n < 2) return "";  // a tool alone learns from every signal itself
    // moravine-fix/share/K-of-N/<station>
    const std::string rest = topic.substr(std::strlen(kShareTopicRoot));
    const size_t slash = rest.find('/');
    int k = 0, n = 0;
    char tail = 0;
    // The extra %c finds anything after the second number: "2-of-4x" reads three fields instead of
    // two. Writing the numbers out again and comparing refuses forms that sscanf lets through,
    // such as "02-of-4".
    if (slash == std::string::npos || std::sscanf(rest.substr(0, slash).c_str(), "%d-of-%d%c", &k, &n, &tail) != 2 ||
        k < 1 || n < 2 || k > n || share_text(k, n) != rest.substr(0, slash))
        return "not a share topic";
    const std::string station = rest.substr(slash + 1);
    if (std::string why = station_name_problem(station); !why.empty()) return why;
    if (k == t.options.share_k && n == t.options.share_n) return "";  // our own, back from the broker
    // Shares of another division overlap this one's bands, so their sums could hold signals that
    // this instance has learnt from itself.
    if (n != t.options.share_n)
        return "share " + share_text(k, n) + " of another division of the range than --share " +
               std::to_string(t.options.share_k) + "/" + std::to_string(t.options.share_n);
    // The false turns exceptions off: text that is no JSON gives a discarded value, which is not
    // an object and is refused by the next line.
    const auto j = nlohmann::json::parse(payload, nullptr, false);
    if (!j.is_object()) return "not a JSON object";
    if (!j.contains("station") || !j["station"].is_string() || j["station"].get<std::string>() != station)
        return "station on another station's topic";
    StationError::Sums s;
    const auto fields = sum_fields(s);
    for (size_t i = 0; i < fields.size(); ++i) {
        if (!j.contains(kSumNames[i]) || !j[kSumNames[i]].is_number()) return std::string("no number ") + kSumNames[i];
        const double v = j[kSumNames[i]].get<double>();
        // Only the counts must be 0 or more. The sums may be negative, since they hold what is
        // left of a squared residual after the scatter has been taken off.
        const bool count = i % 2 == 1;
        if (!std::isfinite(v) || std::fabs(v) > 1e12 || (count && v < 0)) return std::string("bad ") + kSumNames[i];
        *fields[i] = v;
    }
    // Tested before operator[] creates the entry; a station already known is updated even when the
    // table is full.
    if (!t.errors.count(station) && t.errors.size() >= kMaxStations)
        return "more than " + std::to_string(kMaxStations) + " stations";
    // The share's newest sums replace what it told before.
    StationError& e = t.errors[station];
    StationError::Sums& before = t.peer_sums[{station, k}];
    const auto total = sum_fields(e), peers = sum_fields(e.peers), old = sum_fields(before);
    // Each message carries a share's whole sums, so only the change since its last one is added.
    // If it told 5 before and 7 now, total and peers both rise by 2; if it has started anew and
    // tells 1, both fall by 4. What this instance learnt itself, total less peers, stays as it
    // was.
    for (size_t i = 0; i < fields.size(); ++i) {
        *total[i] += *fields[i] - *old[i];
        *peers[i] += *fields[i] - *old[i];
    }
    before = s;
    return "";
}

// Unlike share_messages, this tells the full sums with the other shares' part counted in, so one
// instance can speak for all of them. Names that cannot stand in a topic are passed over.
std::vector<std::pair<std::string, std::string>> quality_messages(const FixTool& t, int64_t now_ms) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, e] : t.errors) {
        if (station_name_problem(name) != "") continue;
        out.push_back({std::string(kTopicRoot) + name + "/quality",
                       nlohmann::json{{"station", name},
                                      {"time_utc", format_utc_ms(now_ms)},
                                      {"bearing_error_deg", station_systematic_deg(e, t.options.settings)},
                                      {"scatter_deg", station_scatter_deg(e)},
                                      {"checked_windows", e.excess_n},
                                      {"steady_windows", e.drift_n}}
                           .dump()});
    }
    return out;
}

std::string health_json(const FixTool& t, int64_t now_ms) {
    // name points to a key in the maps of t, which stays in place as long as t is not changed; the
    // entries are used only within this function.
    struct Entry {
        const std::string* name;
        long bearings, missing;
        bool stale;
    };
    // Every station heard: of its bearings or only of its own health.
    std::vector<Entry> all;
    auto add = [&](const std::string& name) {
        const auto n = t.per_station.find(name);
        const auto m = t.seqs.missing.find(name);
        all.push_back({&name, n == t.per_station.end() ? 0 : n->second, m == t.seqs.missing.end() ? 0 : m->second,
                       t.stale.count(name) > 0});
    };
    for (const auto& [name, n] : t.per_station) add(name);
    // A station that has sent bearings is already in the list, so only those known by their health
    // alone are added here.
    for (const auto& [name, h] : t.health)
        if (!t.per_station.count(name)) add(name);
    long stale = 0, with_missing = 0;
    for (const Entry& e : all) {
        stale += e.stale;
        with_missing += e.missing > 0;
    }
    // A large network lists the stations that have something to report, the
    // worst first (stale, then the most messages missing), as many as fit.
    std::vector<const Entry*> listed;
    for (const Entry& e : all)
        if (all.size() <= kHealthStationsListed || e.stale || e.missing > 0) listed.push_back(&e);
    if (listed.size() > kHealthStationsListed) {
        // Only the part that will be listed is sorted. The name decides between equals, so the
        // same state gives the same choice each time and stations do not come and go in the list.
        std::partial_sort(listed.begin(), listed.begin() + kHealthStationsListed, listed.end(),
                          [](const Entry* a, const Entry* b) {
                              if (a->stale != b->stale) return a->stale;
                              if (a->missing != b->missing) return a->missing > b->missing;
                              return *a->name < *b->name;
                          });
        listed.resize(kHealthStationsListed);
    }
    nlohmann::json stations = nlohmann::json::object();
    // What a station says of itself stays on its own topic.
    for (const Entry* e : listed)
        stations[*e->name] = {{"bearings", e->bearings}, {"missing", e->missing}, {"stale", e->stale}};
    // The totals cover every station, also those not listed. With 300 stations of which 14 are
    // stale or have messages missing, and room for 250, the list has 14 entries, station_count is
    // 300 and stations_not_listed is 286.
    return nlohmann::json{{"time_utc", format_utc_ms(now_ms)},
                          {"bearings", t.counts.bearings},
                          {"duplicates", t.counts.duplicates},
                          {"missing", t.seqs.total_missing()},
                          {"late", t.collector.late},
                          {"fixes", t.counts.fixes},
                          {"station_count", static_cast<long>(all.size())},
                          {"stale_stations", stale},
                          {"stations_with_missing", with_missing},
                          {"stations_not_listed", static_cast<long>(all.size() - listed.size())},
                          {"stations", stations}}
        .dump();
}
