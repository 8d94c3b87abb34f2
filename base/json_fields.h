// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the JSON messages stations send: an object, and its fields by name
// with the reason when one is missing or of the wrong kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// The longest message a station sends (a bearing is under 300 bytes), the
// longest batch (a column's bearings in one message) and the deepest nesting
// of either: checked before any parsing, so that a message of megabytes of
// '[' costs its length and nothing more.
inline constexpr size_t kMaxMessageBytes = 4096;
inline constexpr size_t kMaxBatchBytes = 256 * 1024;
inline constexpr int kMaxJsonDepth = 8;
// "" when text is at most max_bytes long and nests arrays and objects at most
// max_depth deep; otherwise why not.
std::string json_shape_problem(std::string_view text, size_t max_bytes, int max_depth);

// An object of at most max_bytes (kMaxMessageBytes unless a batch) and kMaxJsonDepth.
std::optional<nlohmann::json> parse_json_object(std::string_view text, std::string& why,
                                                size_t max_bytes = kMaxMessageBytes);
// A finite number, or false with why.
bool json_number(const nlohmann::json& j, const char* key, double& out, std::string& why);
bool json_string(const nlohmann::json& j, const char* key, std::string& out, std::string& why);
