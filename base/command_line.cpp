#include "base/command_line.h"

#include <cmath>
#include <cstdlib>

#include "base/format.h"
#include "base/http_address.h"
#include "base/station_address.h"
#include "platform/host.h"

namespace {

std::string set_headless(RunArgs& a, const std::string&) {
    a.headless = true;
    return "";
}

std::string set_help(RunArgs& a, const std::string&) {
    a.help = true;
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
    if (v.empty() || *end != '\0' || !std::isfinite(db) || db < 0 || db > 300)
        return "\"" + v + "\" is not a margin in dB from 0 to 300";
    a.log_snr_db = static_cast<float>(db);
    return "";
}

// The name is a field of every CSV line and a level of a topic name: nothing
// that would split either.
std::string set_station(RunArgs& a, const std::string& v) {
    if (v.empty()) return "needs a name";
    for (unsigned char c : v)
        if (c <= ' ' || c == 127 || c == ',' || c == '"' || c == '/' || c == '+' || c == '#')
            return "\"" + v + "\" holds a blank, a control character or one of , \" / + #";
    a.station = v;
    return "";
}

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
    BrokerAddress b;
    if (std::string why = parse_broker(v, b); !why.empty()) return "\"" + v + "\": " + why;
    a.mqtt = v;
    return "";
}

std::string set_mqtt_user(RunArgs& a, const std::string& v) {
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
    if (v.empty()) return "needs a file name pattern";
    if (v.back() == '/') return "\"" + v + "\" names a directory, not a file name pattern";
    a.grab_pattern = v;
    return "";
}

std::string set_grab_every(RunArgs& a, const std::string& v) {
    double s = 0;
    if (!parse_number(v, s) || !(s >= 0.01) || s > 86400 * 366.0) return "\"" + v + "\" is not seconds from 0.01 to a year";
    a.grab_every_s = s;
    a.grab_every_given = true;
    return "";
}

std::string set_grab_keep(RunArgs& a, const std::string& v) {
    double n = 0;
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

std::string add_recorder_arg(RunArgs& a, const std::string& v) {
    a.recorder_args.push_back(v);
    return "";
}

}  // namespace

const std::vector<GnuOption>& gnu_options() {
    static const std::vector<GnuOption> table = {
        {"headless", nullptr,
         "no window, keyboard or mouse; ends on Ctrl-C or SIGTERM, with SERVER=2 also when the recorder ends",
         set_headless},
        {"log", "FILE", "append one CSV line per signal and column to FILE", set_log},
        {"log-snr", "DB", "a logged signal stands DB above the column's median power (10)", set_log_snr},
        {"station", "NAME", "the station column of the log (the host name; the --mqtt-user when logging in)",
         set_station},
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
    };
    return table;
}

bool parse_command_line(const std::vector<std::string>& argv, RunArgs& args, std::string& tail, std::string& error) {
    tail.clear();
    bool options_end = false;
    auto add_to_tail = [&tail](const std::string& item) {
        if (!tail.empty()) tail += ' ';
        tail += item;
    };
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& item = argv[i];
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
        const size_t eq = item.find('=');
        const std::string name = item.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const GnuOption* option = nullptr;
        for (const GnuOption& o : gnu_options())
            if (name == o.name) option = &o;
        if (!option) {
            error = "moravine: unknown option --" + name + " (moravine --help lists them)";
            return false;
        }
        std::string value;
        if (option->value_name) {
            if (eq != std::string::npos) {
                value = item.substr(eq + 1);
            } else if (i + 1 < argv.size()) {
                value = argv[++i];
            } else {
                error = "moravine: --" + name + " needs a value " + option->value_name;
                return false;
            }
        } else if (eq != std::string::npos) {
            error = "moravine: --" + name + " takes no value";
            return false;
        }
        const std::string why = option->store(args, value);
        if (!why.empty()) {
            error = "moravine: --" + name + ": " + why;
            return false;
        }
    }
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
    if (std::string why = complete_login(args.login, !args.mqtt.empty()); !why.empty()) {
        error = "moravine: " + why;
        return false;
    }
    // A broker that lets each user write only under moravine/<user>/ (docs/network.md)
    // takes a station's messages only under its user's name: logged in, the two are one.
    if (!args.mqtt.empty() && !args.login.user.empty()) {
        if (args.station.empty()) {
            args.station = args.login.user;
        } else if (args.station != args.login.user) {
            error = "moravine: --station \"" + args.station + "\" differs from the broker user \"" + args.login.user +
                    "\": a station logged in publishes under its user's name";
            return false;
        }
    }
    return true;
}

std::string station_name(const RunArgs& args) {
    if (!args.station.empty()) return args.station;
    const std::string host = host_name();
    return station_name_problem(host).empty() ? host : "moravine";
}

std::string command_line_help() {
    std::string text = "Options (before, between or after the keys; --name=value also works)\n";
    for (const GnuOption& o : gnu_options()) {
        std::string left = std::string("  --") + o.name + (o.value_name ? std::string(" ") + o.value_name : "");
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
