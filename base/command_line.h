// The GNU-style options of the command line (--name value, --name=value). They
// are taken out of the arguments first; what remains, joined with blanks, is
// the KEY=value tail that the option check reads.
#pragma once

#include <string>
#include <vector>

#include "base/broker_login.h"

// What the GNU-style options ask for; written once by parse_command_line.
struct RunArgs {
    bool help = false;
    bool headless = false;                   // no window, keyboard or mouse
    std::string log_path;                    // the bearing log; "" = none
    float log_snr_db = 10;                   // [dB] a logged signal's least margin over the noise floor
    std::string station;                     // the log's station name; "" = the host name
    std::vector<std::string> recorder_args;  // appended to the recorder's arguments (SERVER=2)
    bool lat_given = false, lon_given = false;
    double lat = 0;                          // [deg] WGS84, north positive: the station's place
    double lon = 0;                          // [deg] WGS84, east positive
    std::string mqtt;                        // HOST[:PORT] of the broker to publish to; "" = none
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
// the option and the reason.
bool parse_command_line(const std::vector<std::string>& argv, RunArgs& args, std::string& tail, std::string& error);

// The station's name: --station, else the host name, else "moravine".
std::string station_name(const RunArgs& args);

// The help section of the GNU-style options.
std::string command_line_help();
