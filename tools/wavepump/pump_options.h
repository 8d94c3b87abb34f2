// SPDX-License-Identifier: GPL-3.0-or-later
// wavepump's command line: /sr<rate> /ch2 /dt<seconds> and the source options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/config_file.h"

inline constexpr uint32_t kMinRate = 1000;        // [frames/s]
inline constexpr uint32_t kMaxRate = 384000;      // [frames/s]
inline constexpr int kMaxFileFrames = 1 << 24;    // one capture file at most (64 MiB)
inline constexpr double kMaxTotalSeconds = 1e8;   // [s] /len at most: frames stay far inside 64 bits

struct PumpOptions {
    enum class Input { card, wav, sim };

    int32_t rate = 5513;        // [frames/s] /sr
    bool rate_given = false;    // /sr was on the command line
    double file_seconds = 1.0;  // [s] audio per capture file, /dt
    Input input = Input::card;
    std::string wav_path;       // /wav:<path>
    uint32_t seed = 1;          // /seed:<n>, simulated station only
    bool seed_given = false;
    std::string scene_path;     // /scene:<file>, simulated station only
    bool lat_given = false, lon_given = false;
    double lat = 0, lon = 0;    // [deg] /lat: /lon:, the simulated station's place
    bool fast = false;          // /fast: as fast as the consumer takes the files
    double total_seconds = 0;   // [s] /len: total audio; 0 = until the input ends or a stop
    std::string record_pattern; // /rec:<pattern>: the input also to WAV/RF64 files (strftime, UTC)
    bool help = false;          // --help
    bool version = false;       // --version
    std::string config_path;    // --config FILE; "" = the first file of the search path
    bool print_config = false;  // --print-config
};

// Reads the arguments (argv[1..]) alone, no file; "" when they are usable, else one line for the user.
std::string parse_pump_options(int argc, const char* const* argv, PumpOptions& o);
// The command line over the configuration file (--config FILE, else the first
// of ~/.config/moravine/wavepump.conf and /etc/moravine/wavepump.conf), then
// the checks across the options: "" or the one line ("FILE:LINE: reason" for a
// bad line). shown: the settings in force and where each came from;
// config_path: the file read, "" for none.
std::string parse_pump_settings(int argc, const char* const* argv, PumpOptions& o, std::vector<SettingOrigin>& shown,
                                std::string& config_path);

// The --help text.
std::string pump_help();
