// Reading the JSON messages stations send: an object, and its fields by name
// with the reason when one is missing or of the wrong kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

std::optional<nlohmann::json> parse_json_object(std::string_view text, std::string& why);
// A finite number, or false with why.
bool json_number(const nlohmann::json& j, const char* key, double& out, std::string& why);
bool json_string(const nlohmann::json& j, const char* key, std::string& out, std::string& why);
