// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/json_fields.h"

#include <cmath>

using nlohmann::json;

// Counts brackets in one pass without pairing them: a stray or mismatched closing bracket is left
// for the parser to refuse. Brackets inside strings do not count.
std::string json_shape_problem(std::string_view text, size_t max_bytes, int max_depth) {
    if (text.size() > max_bytes)
        return std::to_string(text.size()) + " bytes, more than a station sends (" + std::to_string(max_bytes) + ")";
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so that \" does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 8 the ninth open bracket is refused.
            if (++depth > max_depth) return "nested deeper than " + std::to_string(max_depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return "";
}

std::optional<json> parse_json_object(std::string_view text, std::string& why, size_t max_bytes) {
    why = json_shape_problem(text, max_bytes, kMaxJsonDepth);
    if (!why.empty()) return std::nullopt;
    // The last argument turns exceptions off: a syntax error gives a discarded value instead.
    json j = json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) {
        why = "not JSON";
        return std::nullopt;
    }
    if (!j.is_object()) {
        why = "not a JSON object";
        return std::nullopt;
    }
    return j;
}

bool json_number(const json& j, const char* key, double& out, std::string& why) {
    auto it = j.find(key);
    if (it == j.end()) {
        why = std::string("no field \"") + key + "\"";
        return false;
    }
    if (!it->is_number()) {
        why = std::string("field \"") + key + "\" is not a number";
        return false;
    }
    out = it->get<double>();
    // out has already been overwritten when this test fails, so callers must not use it after
    // false.
    if (!std::isfinite(out)) {
        why = std::string("field \"") + key + "\" is not finite";
        return false;
    }
    return true;
}

bool json_string(const json& j, const char* key, std::string& out, std::string& why) {
    auto it = j.find(key);
    // A missing field and one of another kind give the same reason, unlike in json_number.
    if (it == j.end() || !it->is_string()) {
        why = std::string("field \"") + key + "\" is not a string";
        return false;
    }
    out = it->get<std::string>();
    return true;
}
