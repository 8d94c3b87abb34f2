// SPDX-License-Identifier: GPL-3.0-or-later
// Configuration files: one setting a line, written as on the command line,
// "#" comments and blank lines. The programs read the first file of a search
// path, or the one --config names; their command line overrides the file.
#pragma once

#include <string>
#include <vector>

// One setting of a file: its text without comment and surrounding blanks.
struct ConfigLine {
    int number = 0;    // from 1
    std::string text;  // "SR=5513", "--log bearings.csv"
};

// The lines of a file that hold a setting. False with "FILE: reason" when it
// cannot be read.
bool read_config_lines(const std::string& path, std::vector<ConfigLine>& lines, std::string& error);

// The file a program reads without --config: the first that exists of
// $XDG_CONFIG_HOME/moravine/NAME (~/.config/moravine/NAME when that is not
// set) and /etc/moravine/NAME; "" when there is none.
std::string default_config_path(const std::string& name);

// A long option's line: "--name value" or "--name=value" ("--name" alone for a
// switch). False when the line is not one.
struct LongOptionLine {
    std::string name;  // without "--"
    std::string value;
    bool has_value = false;
};
bool split_long_option(const std::string& text, LongOptionLine& out);

// Where a line came from, as --print-config names it: "FILE:LINE".
std::string line_origin(const std::string& path, int number);
// "FILE:LINE: reason", the refusal of a bad line.
std::string line_error(const std::string& path, int number, const std::string& reason);

// One setting in force and where it came from, for --print-config.
struct SettingOrigin {
    std::string setting;  // as it would be written in a file
    std::string origin;   // "command line" or "FILE:LINE"
};
// The --print-config text: the file read (or none), each setting and its
// origin as a comment, so that the text is itself a configuration file.
std::string print_config_text(const std::string& path, const std::vector<SettingOrigin>& settings);
