// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/command_line.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "base/format.h"
#include "base/http_address.h"
#include "base/options.h"
#include "base/station_address.h"
#include "base/utc_time.h"
#include "platform/host.h"

namespace {

// Turns the command line and an optional configuration file into RunArgs, plus a string of plain
// keys (the tail) and a list of where each setting came from. Both sources look an option up in
// the table of gnu_options and call its setter, which checks the value and stores it. The command
// line is read first, and the file then fills in only what it left open. Rules that span several
// options wait for check_run_args, when both sources are in. A setter returns an empty string or a
// reason worded to follow the option's name; on failure RunArgs may already be partly filled.
std::string set_headless(RunArgs& a, const std::string&) {
    a.headless = true;
    return "";
}

std::string set_help(RunArgs& a, const std::string&) {
    a.help = true;
    return "";
}

std::string set_version(RunArgs& a, const std::string&) {
    a.version = true;
    return "";
}

std::string set_config(RunArgs& a, const std::string& v) {
    if (v.empty()) return "needs a file name";
    a.config_path = v;
    return "";
}

std::string set_print_config(RunArgs& a, const std::string&) {
    a.print_config = true;
    return "";
}

std::string set_keep_days(RunArgs& a, const std::string& v) {
    // Read as a double so that "7.5" is refused rather than cut to 7; the range is tested before
    // the cast, which therefore fits an int.
    double days = 0;
    if (!parse_number(v, days) || days != std::floor(days) || days < 1 || days > 36500)
        return "\"" + v + "\" is not a whole number of days from 1 to 36500";
    a.keep_days = static_cast<int>(days);
    return "";
}

std::string set_log(RunArgs& a, const std::string& v) {
    if (v.empty()) return "needs a file name";
    a.log_path = v;
    return "";
}

std::string set_log_snr(RunArgs& a, const std::string& v) {
    char* end = nullptr;
    const double db = std::strtod(v.c_str(), &end);
    // strtod stops at the first character it cannot use, so "12dB" leaves end on the d and is
    // refused. An empty text leaves end on the terminator and needs its own test.
    if (v.empty() || *end != '\0' || !std::isfinite(db) || db < 0 || db > 300)
        return "\"" + v + "\" is not a margin in dB from 0 to 300";
    a.log_snr_db = static_cast<float>(db);
    return "";
}

// LO:HI, two frequencies in rising order.
std::string set_log_band(RunArgs& a, const std::string& v) {
    const size_t colon = v.find(':');
    double lo = 0, hi = 0;
    // The colon test has to come first, as the two substr calls rely on its position. Only HI is
    // held against 1e9; LO is bounded through the LO <= HI test that follows.
    if (colon == std::string::npos || !parse_number(v.substr(0, colon), lo) || !parse_number(v.substr(colon + 1), hi) ||
        !std::isfinite(lo) || !std::isfinite(hi) || lo < 0 || hi > 1e9)
        return "\"" + v + "\" is not LO:HI, two frequencies in Hz";
    // Equal limits pass, so a band may be a single frequency.
    if (!(lo <= hi)) return "\"" + v + "\": LO is above HI";
    a.log_band_given = true;
    a.log_band[0] = lo;
    a.log_band[1] = hi;
    return "";
}

std::string set_log_min_clarity(RunArgs& a, const std::string& v) {
    double c = 0;
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused.
    if (!parse_number(v, c) || !(c >= 0 && c <= 1)) return "\"" + v + "\" is not a clarity from 0 to 1";
    a.log_min_clarity = static_cast<float>(c);
    return "";
}

// The name is a field of every CSV line and a level of a topic name: nothing
// that would split either.
std::string set_station(RunArgs& a, const std::string& v) {
    if (v.empty()) return "needs a name";
    // unsigned char matters: as a signed char, a byte of a UTF-8 letter would be negative and
    // count as a control character.
    for (unsigned char c : v)
        if (c <= ' ' || c == 127 || c == ',' || c == '"' || c == '/' || c == '+' || c == '#')
            return "\"" + v + "\" holds a blank, a control character or one of , \" / + #";
    a.station = v;
    return "";
}

// Shared by latitude and longitude; limit is a whole number, so the casts in the message lose
// nothing. The given flag is set only once the value has passed, and check_run_args goes by that
// flag, since 0 degrees is a valid place and cannot mean "not set".
std::string set_degrees(const std::string& v, double limit, const char* positive, double& out, bool& given) {
    if (!parse_number(v, out) || out < -limit || out > limit)
        return "\"" + v + "\" is not degrees from " + std::to_string(static_cast<int>(-limit)) + " to " +
               std::to_string(static_cast<int>(limit)) + " (" + positive + " positive)";
    given = true;
    return "";
}

std::string set_lat(RunArgs& a, const std::string& v) { return set_degrees(v, 90, "north", a.lat, a.lat_given); }
std::string set_lon(RunArgs& a, const std::string& v) { return set_degrees(v, 180, "east", a.lon, a.lon_given); }

std::string set_mqtt(RunArgs& a, const std::string& v) {
    // Parsed only to refuse a bad address at start; the text itself is what is kept, and b is
    // dropped.
    BrokerAddress b;
    if (std::string why = parse_broker(v, b); !why.empty()) return "\"" + v + "\": " + why;
    a.mqtt = v;
    return "";
}

std::string set_mqtt_user(RunArgs& a, const std::string& v) {
    // complete_login takes an empty user as "not given", so --mqtt-user= has to be refused here or
    // it would pass unnoticed. The same holds for the password file and the CA file below.
    if (v.empty()) return "needs a name";
    a.login.user = v;
    return "";
}

std::string set_mqtt_password_file(RunArgs& a, const std::string& v) {
    if (v.empty()) return "needs a file name";
    a.login.password_file = v;
    return "";
}

std::string set_mqtt_cafile(RunArgs& a, const std::string& v) {
    if (v.empty()) return "needs a file name";
    a.login.cafile = v;
    return "";
}

std::string set_grab(RunArgs& a, const std::string& v) {
    // The empty test also protects back(), which needs at least one character; check_run_args
    // reads an empty pattern as "no --grab".
    if (v.empty()) return "needs a file name pattern";
    if (v.back() == '/') return "\"" + v + "\" names a directory, not a file name pattern";
    a.grab_pattern = v;
    return "";
}

std::string set_grab_every(RunArgs& a, const std::string& v) {
    double s = 0;
    if (!parse_number(v, s) || !(s >= 0.01) || s > 86400 * 366.0) return "\"" + v + "\" is not seconds from 0.01 to a year";
    a.grab_every_s = s;
    // Tells a value the user gave from the default, so that check_run_args can refuse --grab-every
    // without --grab.
    a.grab_every_given = true;
    return "";
}

std::string set_grab_keep(RunArgs& a, const std::string& v) {
    double n = 0;
    // The upper limit of 1e9 keeps the cast below within a 32-bit int.
    if (!parse_number(v, n) || n < 1 || n > 1e9 || n != std::floor(n)) return "\"" + v + "\" is not a whole number of files from 1";
    a.grab_keep = static_cast<int>(n);
    a.grab_keep_given = true;
    return "";
}

std::string set_http(RunArgs& a, const std::string& v) {
    HttpAddress addr;
    if (std::string why = parse_http_address(v, addr); !why.empty()) return "\"" + v + "\": " + why;
    a.http = v;
    return "";
}

std::string add_input(RunArgs& a, const std::string& v) {
    // Each use adds a file, and the order given is the order kept.
    if (v.empty()) return "needs a file name";
    a.inputs.push_back(v);
    return "";
}

std::string set_start_time(RunArgs& a, const std::string& v) {
    // The parsed second and fraction are only a check; the text is stored.
    int64_t second = 0;
    double fraction = 0;
    if (!parse_iso_time(v, second, fraction))
        return "\"" + v + "\" is not an ISO 8601 time such as 2026-12-24T21:00:00Z";
    a.start_time = v;
    return "";
}

std::string set_realtime(RunArgs& a, const std::string&) {
    a.realtime = true;
    return "";
}

std::string set_record_audio(RunArgs& a, const std::string& v) {
    if (v.empty()) return "needs a file name pattern";
    a.record_audio = v;
    return "";
}

std::string add_recorder_arg(RunArgs& a, const std::string& v) {
    // Taken without any check, even when empty, because the argument is meant for another program.
    a.recorder_args.push_back(v);
    return "";
}

}  // namespace

const std::vector<GnuOption>& gnu_options() {
    // Built on the first call and kept for the life of the program, so the pointers find_option
    // returns stay valid. A null value name marks a switch: both readers then refuse a value, and
    // the setter ignores its second argument. A new option needs a row here and a setter.
    static const std::vector<GnuOption> table = {
        {"headless", nullptr,
         "no window, keyboard or mouse; ends on Ctrl-C or SIGTERM, with SERVER=2 also when the recorder ends",
         set_headless},
        {"log", "FILE", "append one CSV line per signal and column to FILE, a strftime pattern in UTC "
                        "(bearings-%Y%m%d.csv: a file a day)", set_log},
        {"log-snr", "DB",
         "a logged signal stands DB above its bin's noise floor (by default the margin that keeps noise alone "
         "to about 1 line in 500 columns over the band)",
         set_log_snr},
        {"log-band", "LO:HI", "log only signals from LO to HI Hz (with FB=; by default all of FL..FU)", set_log_band},
        {"log-min-clarity", "C", "log only signals of clarity C (0..1) or more (0)", set_log_min_clarity},
        {"keep-days", "N", "remove snapshots, exports and rotated logs older than N days (hourly)", set_keep_days},
        {"station", "NAME", "the station column of the log (the host name; the --mqtt-user when logging in)",
         set_station},
        {"input", "FILE", "analyse this recording (WAV, W64, RF64, FLAC, AIFF) instead of live audio; repeatable",
         add_input},
        {"start-time", "ISO8601", "UTC time of the first frame of --input when it has no bext chunk", set_start_time},
        {"realtime", nullptr, "read --input at the recording's own pace, not as fast as it goes", set_realtime},
        {"record-audio", "PATTERN", "record the raw input to WAV/RF64 files, a strftime pattern in UTC (one file a name)",
         set_record_audio},
        {"recorder-arg", "ARG", "one more argument for the recorder SERVER=2 starts (repeatable)", add_recorder_arg},
        {"lat", "DEG", "the station's latitude, WGS84 decimal degrees, north positive", set_lat},
        {"lon", "DEG", "the station's longitude, WGS84 decimal degrees, east positive", set_lon},
        {"mqtt", "HOST[:PORT]", "publish every logged bearing to this MQTT broker (port 1883; needs --lat, --lon)", set_mqtt},
        {"mqtt-user", "NAME", kMqttUserHelp, set_mqtt_user},
        {"mqtt-password-file", "FILE", kMqttPasswordFileHelp, set_mqtt_password_file},
        {"mqtt-cafile", "FILE", kMqttCafileHelp, set_mqtt_cafile},
        {"grab", "PATTERN", "write the waterfall as PNG to the strftime PATTERN (UTC), e.g. grab-%H%M%S.png", set_grab},
        {"grab-every", "SECONDS", "seconds between waterfall images (60)", set_grab_every},
        {"grab-keep", "N", "keep only the newest N files of the --grab pattern", set_grab_keep},
        {"http", "[ADDR:]PORT", "serve the live waterfall to browsers on ADDR (127.0.0.1) and PORT (0: a free one)", set_http},
        {"help", nullptr, "this text (also -h)", set_help},
        {"version", nullptr, "the version and the licence", set_version},
        {"config", "FILE",
         "read the settings from FILE (else ~/.config/moravine/moravine.conf, else /etc/moravine/moravine.conf)",
         set_config},
        {"print-config", nullptr, "print the settings in force and where each came from, and end", set_print_config},
    };
    return table;
}

namespace {

const GnuOption* find_option(const std::string& name) {
    // Names have to match in full; an abbreviation such as --head finds nothing and is reported as
    // unknown.
    for (const GnuOption& o : gnu_options())
        if (name == o.name) return &o;
    return nullptr;
}

// Options that ask about one start rather than configure a station.
bool command_line_only(const std::string& name) {
    // Used twice: apply_config_lines refuses these names in a file, and read_command_line leaves
    // them out of the list of settings.
    return name == "help" || name == "version" || name == "config" || name == "print-config";
}

// The options a file may give more than once, each adding to the others.
bool repeatable(const std::string& name) { return name == "recorder-arg"; }

// An option as a configuration file writes it.
std::string option_setting(const GnuOption& o, const std::string& value) {
    // apply_config_lines reads the name back out of this form, as the text between the dashes and
    // the first blank, so the two have to change together.
    return std::string("--") + o.name + (o.value_name ? " " + value : "");
}

// A key's value as the option check reads it: a decimal number, or &H and
// hexadecimal digits.
bool key_value_ok(const std::string& v) {
    double number = 0;
    if (parse_number(v, number)) return true;
    // At least one digit has to follow the prefix: "&H1F" passes, "&H" alone does not.
    if (v.size() < 3 || (v.compare(0, 2, "&H") != 0 && v.compare(0, 2, "&h") != 0)) return false;
    for (size_t i = 2; i < v.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(v[i]))) return false;
    return true;
}

// The key a file's item sets: the longest key at its start ("PHG=" before
// "PH="); a switch only as the whole item. "" when none.
std::string key_of(const std::string& upper_item) {
    std::string best;
    for (const std::string& k : option_keys()) {
        // A trailing '=' in the key list separates keys with a value from switches. rfind with
        // position 0 tests only the start of the item, so a key further inside it does not match.
        const bool takes_value = k.back() == '=';
        const bool match = takes_value ? upper_item.rfind(k, 0) == 0 : upper_item == k;
        if (match && k.size() > best.size()) best = k;
    }
    return best;
}

// Why a key item of a file cannot be used; "" when it can.
std::string key_item_problem(const std::string& item, const std::string& key) {
    // The tail is a list separated by blanks, so a line such as "FL=100 FU=200" would slip in a
    // second key that was never checked or recorded.
    if (item.find_first_of(" \t") != std::string::npos)
        return "one setting a line: \"" + item + "\" holds more than one";
    if (key.empty()) {
        const size_t eq = item.find('=');
        if (eq != std::string::npos)
            return "unknown key " + upper_case(item.substr(0, eq + 1)) + " (moravine --help lists the keys)";
        return "unknown setting \"" + item + "\" (a key is KEY=value or a switch, an option --name VALUE)";
    }
    // Comes before the number test, so that a file name given here gets this answer and not a
    // complaint about a missing number.
    if (key == "LOADBMP=") return "LOADBMP= replays one snapshot; give it on the command line";
    if (key.back() == '=') {
        // The key was found in the upper-case copy, but its length fits the original item too, so
        // the value keeps the case it was written in.
        const std::string value = item.substr(key.size());
        if (!key_value_ok(value)) return key + " needs a number, not \"" + value + "\"";
    }
    return "";
}

}  // namespace

bool read_command_line(const std::vector<std::string>& argv, RunArgs& args, std::string& tail,
                       std::vector<SettingOrigin>& shown, std::string& error) {
    // Only the tail is emptied; entries already in shown stay, and new ones are added behind them.
    tail.clear();
    bool options_end = false;
    auto add_to_tail = [&](const std::string& item) {
        if (!tail.empty()) tail += ' ';
        tail += item;
        shown.push_back({item, "command line"});
    };
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& item = argv[i];
        // Whatever does not begin with two dashes is a key for the tail. After a lone "--"
        // everything is, including -h and items that look like options.
        if (options_end || item.size() < 2 || item.compare(0, 2, "--") != 0) {
            if (!options_end && item == "-h") {
                args.help = true;
                continue;
            }
            add_to_tail(item);
            continue;
        }
        if (item == "--") {
            options_end = true;
            continue;
        }
        // Only the first '=' splits: "--log=a=b" gives the name log and the value a=b. For
        // "--log-snr=12" eq is 9, so 7 characters are taken from position 2.
        const size_t eq = item.find('=');
        const std::string name = item.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const GnuOption* option = find_option(name);
        if (!option) {
            error = "moravine: unknown option --" + name + " (moravine --help lists them)";
            return false;
        }
        std::string value;
        if (option->value_name) {
            if (eq != std::string::npos) {
                value = item.substr(eq + 1);
            } else if (i + 1 < argv.size()) {
                // The next item is taken as it stands, even if it begins with dashes, so that
                // --recorder-arg can pass on an option. The increment keeps the loop from reading
                // it again.
                value = argv[++i];
            } else {
                error = "moravine: --" + name + " needs a value " + option->value_name;
                return false;
            }
        } else if (eq != std::string::npos) {
            error = "moravine: --" + name + " takes no value";
            return false;
        }
        // Options are stored from left to right, so of a single-valued option given twice the last
        // one counts; a file, in contrast, is refused for that.
        const std::string why = option->store(args, value);
        if (!why.empty()) {
            error = "moravine: --" + name + ": " + why;
            return false;
        }
        if (!command_line_only(name)) shown.push_back({option_setting(*option, value), "command line"});
    }
    return true;
}

bool apply_config_lines(const std::string& path, const std::vector<ConfigLine>& lines, RunArgs& args,
                        std::string& tail, std::vector<SettingOrigin>& shown, std::string& error) {
    // What the command line set stays as it is.
    std::vector<std::string> given;
    // This needs shown to hold only the command line's entries, so it runs before any line of the
    // file is added. For "--log-snr 12" the blank is at 9 and 7 characters are taken; for a switch
    // find gives npos, and the huge count makes substr run to the end.
    for (const SettingOrigin& s : shown)
        if (s.setting.rfind("--", 0) == 0) given.push_back(s.setting.substr(2, s.setting.find(' ') - 2));
    auto on_command_line = [&](const std::string& name) {
        return std::find(given.begin(), given.end(), name) != given.end();
    };
    // Upper case because keys are matched that way; taken once, since the tail itself does not
    // change until the end.
    const std::string command_upper = upper_case(tail);
    std::vector<std::pair<std::string, int>> in_file;  // option or key, the line that set it
    // Returns the line number, with 0 for "not set yet", so a caller can use the result as a
    // condition; this relies on lines being numbered from 1.
    auto set_before = [&](const std::string& what) {
        for (const auto& [w, line] : in_file)
            if (w == what) return line;
        return 0;
    };
    std::string file_tail;
    for (const ConfigLine& line : lines) {
        // Returns false so that a failing check can set the error and leave in one statement.
        auto refuse = [&](const std::string& why) {
            error = "moravine: " + line_error(path, line.number, why);
            return false;
        };
        const std::string origin = line_origin(path, line.number);
        LongOptionLine o;
        if (split_long_option(line.text, o)) {
            const GnuOption* option = find_option(o.name);
            if (!option) return refuse("unknown option --" + o.name + " (moravine --help lists them)");
            if (command_line_only(o.name)) return refuse("--" + o.name + " belongs on the command line");
            if (option->value_name && !o.has_value)
                return refuse("--" + o.name + " needs a value " + option->value_name);
            if (!option->value_name && o.has_value) return refuse("--" + o.name + " takes no value");
            if (const int first = set_before(o.name); first && !repeatable(o.name))
                return refuse("--" + o.name + " is set on line " + std::to_string(first) + " already");
            // Noted before the command line is consulted, so an option set twice in the file is
            // refused even where the command line overrides both.
            in_file.push_back({o.name, line.number});
            // The file's value is skipped without a check by its setter. This covers
            // --recorder-arg as well: one on the command line replaces all of the file's instead
            // of joining them.
            if (on_command_line(o.name)) continue;
            if (const std::string why = option->store(args, o.value); !why.empty())
                return refuse("--" + o.name + ": " + why);
            shown.push_back({option_setting(*option, o.value), origin});
            continue;
        }
        // Long options are dealt with by now, so a dash here is a short option or a slip, and
        // would otherwise be reported as an unknown key.
        if (line.text[0] == '-') return refuse("\"" + line.text + "\" is no option (a long option is --name)");
        const std::string key = key_of(upper_case(line.text));
        if (const std::string why = key_item_problem(line.text, key); !why.empty()) return refuse(why);
        if (const int first = set_before(key); first)
            return refuse(key + " is set on line " + std::to_string(first) + " already");
        in_file.push_back({key, line.number});
        // A position other than 0 means the command line already has this key, and the file's line
        // is passed over.
        if (key_position(command_upper, key.c_str()) != 0) continue;
        // Collected apart from the tail, so a refused line further down leaves the caller's tail
        // untouched. The leading blank separates the item from what stands before it.
        file_tail += ' ' + line.text;
        shown.push_back({line.text, origin});
    }
    // After the command line's keys: the first occurrence of a key is the one read.
    tail += file_tail;
    return true;
}

bool check_run_args(RunArgs& args, std::string& error) {
    // The network places every bearing on the map from where its station stands.
    if (!args.mqtt.empty() && !(args.lat_given && args.lon_given)) {
        error = "moravine: --mqtt needs the station's place: --lat DEG and --lon DEG";
        return false;
    }
    if ((args.grab_every_given || args.grab_keep_given) && args.grab_pattern.empty()) {
        error = std::string("moravine: --") + (args.grab_every_given ? "grab-every" : "grab-keep") +
                " needs --grab PATTERN";
        return false;
    }
    if (args.inputs.empty() && (args.realtime || !args.start_time.empty())) {
        error = std::string("moravine: --") + (args.realtime ? "realtime" : "start-time") + " is for --input";
        return false;
    }
    // Has effects beyond checking: it fills in login.password and, with a broker, takes the
    // password variable out of the environment. The simpler refusals above come first, so they
    // happen before any of that.
    if (std::string why = complete_login(args.login, !args.mqtt.empty()); !why.empty()) {
        error = "moravine: " + why;
        return false;
    }
    // A broker that lets each user write only under moravine/<user>/ (docs/network.md)
    // takes a station's messages only under its user's name: logged in, the two are one.
    if (!args.mqtt.empty() && !args.login.user.empty()) {
        if (args.station.empty()) {
            // Filled in here so that station_name later returns the user's name and not the
            // host's.
            args.station = args.login.user;
        } else if (args.station != args.login.user) {
            error = "moravine: --station \"" + args.station + "\" differs from the broker user \"" + args.login.user +
                    "\": a station logged in publishes under its user's name";
            return false;
        }
    }
    return true;
}

bool parse_settings(const std::vector<std::string>& argv, RunArgs& args, std::string& tail,
                    std::vector<SettingOrigin>& shown, std::string& config_path, std::string& error) {
    config_path.clear();
    if (!read_command_line(argv, args, tail, shown, error)) return false;
    // Leaves before the file is opened, so that a mistake in it cannot keep --help or --version
    // from answering; config_path stays empty then.
    if (args.help || args.version) return true;
    config_path = args.config_path.empty() ? default_config_path("moravine.conf") : args.config_path;
    // With neither --config nor a default file the path is empty, and the command line alone
    // decides.
    if (!config_path.empty()) {
        std::vector<ConfigLine> lines;
        if (!read_config_lines(config_path, lines, error)) {
            error = "moravine: " + error;
            return false;
        }
        if (!apply_config_lines(config_path, lines, args, tail, shown, error)) return false;
    }
    return check_run_args(args, error);
}

bool parse_command_line(const std::vector<std::string>& argv, RunArgs& args, std::string& tail, std::string& error) {
    std::vector<SettingOrigin> shown;
    // The same reading and checks without a configuration file; the origins are collected and
    // thrown away. The checks run only if the reading succeeded.
    return read_command_line(argv, args, tail, shown, error) && check_run_args(args, error);
}

std::string station_name(const RunArgs& args) {
    if (!args.station.empty()) return args.station;
    const std::string host = host_name();
    // A host name is not chosen with the log and topic names in mind, so it has to pass the
    // station name check; otherwise a fixed name stands in. A name from --station or from the
    // login comes first, which is why check_run_args has to run before this.
    return station_name_problem(host).empty() ? host : "moravine";
}

std::string command_line_help() {
    std::string text = "Options (before, between or after the keys; --name=value also works)\n";
    for (const GnuOption& o : gnu_options()) {
        std::string left = std::string("  --") + o.name + (o.value_name ? std::string(" ") + o.value_name : "");
        // Help texts start at column 21: "  --headless" (12 characters) is padded, while a longer
        // entry such as "  --mqtt-password-file FILE" (27) is followed by one blank and its text
        // starts further right.
        if (left.size() < 21) left.resize(21, ' ');
        else left += ' ';
        text += left + o.help + "\n";
    }
    text += "\nEnvironment\n"
            "  MORAVINE_RENDERER=accelerated  present the window through SDL's accelerated renderer (a GPU)\n"
            "                                 instead of drawing it directly (software, the default)\n"
            "  MORAVINE_MQTT_PASSWORD=...     the broker password for --mqtt-user (without --mqtt-password-file)\n";
    return text;
}
