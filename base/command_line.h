// SPDX-License-Identifier: GPL-3.0-or-later
// The GNU-style options of the command line (--name value, --name=value). They
// are taken out of the arguments first; what remains, joined with blanks, is
// the KEY=value tail that the option check reads.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "base/broker_login.h"
#include "base/config_file.h"

// What the GNU-style options ask for; written once by parse_command_line.
struct RunArgs {
    bool help = false;
    bool version = false;                    // --version: tell the version and end
    std::string config_path;                 // --config FILE; "" = the first file of the search path
    bool print_config = false;               // --print-config: the settings in force and their origins
    bool headless = false;                   // no window, keyboard or mouse
    std::string log_path;                    // the bearing log; "" = none
    // [dB] a logged signal's least margin over its bin's noise floor; NaN = the
    // margin that keeps noise to kStrayLinesPerColumn over the band
    float log_snr_db = std::numeric_limits<float>::quiet_NaN();
    bool log_band_given = false;
    double log_band[2] = {0, 0};             // [Hz, radio] the band the bearings come from (--log-band)
    float log_min_clarity = 0;               // signals of less clarity are not logged
    std::string station;                     // the log's station name; "" = the host name
    std::vector<std::string> recorder_args;  // appended to the recorder's arguments (SERVER=2)
    bool lat_given = false, lon_given = false;
    double lat = 0;                          // [deg] WGS84, north positive: the station's place
    double lon = 0;                          // [deg] WGS84, east positive
    int keep_days = 0;                       // [days] --keep-days: older snapshots, exports, rotated logs removed; 0 = keep
    std::string mqtt;                        // HOST[:PORT] of the broker to publish to; "" = none
    std::vector<std::string> inputs;         // recordings to analyse instead of live audio, in order
    std::string start_time;                  // ISO 8601 time of the first frame of inputs; "" = their own
    bool realtime = false;                   // inputs at their own pace rather than as fast as they go
    std::string record_audio;                // strftime pattern (UTC) of the recordings of the input; "" = none
    BrokerLogin login;                       // the user, password and TLS of that broker
    std::string grab_pattern;                // strftime pattern (UTC) of the waterfall images; "" = none
    double grab_every_s = 60;                // [s] between waterfall images
    bool grab_every_given = false;
    int grab_keep = 0;                       // waterfall images kept, the newest; 0 = all
    bool grab_keep_given = false;
    std::string http;                        // ADDR:PORT of the web page; "" = none
};

// One GNU-style option. A new option is one more line in the table of
// command_line.cpp, with the function that stores its value.
struct GnuOption {
    const char* name;        // without the leading "--"
    const char* value_name;  // shown in the help; nullptr for a switch without a value
    const char* help;        // one line
    // Stores the value (ignored by a switch); "" or the reason it cannot be used.
    std::string (*store)(RunArgs& args, const std::string& value);
};
const std::vector<GnuOption>& gnu_options();

// Splits argv (without the program name): GNU-style options into args, the
// rest into tail. "--" ends the options. False with a one-line message naming
// the option and the reason. The checks across options follow (check_run_args).
bool parse_command_line(const std::vector<std::string>& argv, RunArgs& args, std::string& tail, std::string& error);

// The same split without the checks across options, each option and key of
// the command line added to shown.
bool read_command_line(const std::vector<std::string>& argv, RunArgs& args, std::string& tail,
                       std::vector<SettingOrigin>& shown, std::string& error);
// A configuration file's lines under the command line: an option or key the
// command line gave is left as the command line has it; the file's keys join
// the tail. False at the first bad line: "FILE:LINE: reason".
bool apply_config_lines(const std::string& path, const std::vector<ConfigLine>& lines, RunArgs& args,
                        std::string& tail, std::vector<SettingOrigin>& shown, std::string& error);
// The whole start: the command line over the configuration file (--config
// FILE, else the first of the search path of default_config_path), then the
// checks across options. config_path: the file read, "" for none. With --help
// or --version nothing more is read.
bool parse_settings(const std::vector<std::string>& argv, RunArgs& args, std::string& tail,
                    std::vector<SettingOrigin>& shown, std::string& config_path, std::string& error);
// The checks across options, once all are read: --mqtt needs the station's
// place, a login is complete. False with the one-line message.
bool check_run_args(RunArgs& args, std::string& error);

// The station's name: --station, else the host name, else "moravine".
std::string station_name(const RunArgs& args);

// The help section of the GNU-style options.
std::string command_line_help();
