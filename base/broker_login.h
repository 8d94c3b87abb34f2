// SPDX-License-Identifier: GPL-3.0-or-later
// How a program logs in to the broker: a user and password, and TLS with the
// broker's certificate checked. The password never comes from the command
// line (it would show in ps): from a file only its owner may read, or from the
// environment.
#pragma once

#include <string>

constexpr const char* kPasswordVariable = "MORAVINE_MQTT_PASSWORD";

struct BrokerLogin {
    std::string user;           // "" = anonymous
    std::string password_file;  // "" = the password from kPasswordVariable, if set
    std::string password;       // filled by complete_login
    std::string cafile;         // "" = plain MQTT; else TLS, the broker's certificate and host name checked
};

// The first line of path without its line end; "" or the reason (missing,
// unreadable, empty, readable by group or others).
std::string read_password_file(const std::string& path, std::string& password);

// After the options: reads the password, checks that the options fit together
// and that the CA file can be read. "" or one line naming the option and the
// reason. have_broker: --mqtt was given.
std::string complete_login(BrokerLogin& login, bool have_broker);

// The options' help texts, the same in every program that talks to the broker.
constexpr const char* kMqttUserHelp =
    "log in as NAME; password from $MORAVINE_MQTT_PASSWORD or --mqtt-password-file";
constexpr const char* kMqttPasswordFileHelp = "the password: FILE's first line (FILE readable by its owner only)";
constexpr const char* kMqttCafileHelp = "TLS: only a broker certificate for HOST signed by a CA of FILE (PEM)";
// The three as help lines, their texts from the given column on.
std::string login_help(int column);

// A warning for a password that would cross the network in the clear; "" when none.
std::string login_warning(const BrokerLogin& login, const std::string& host);
