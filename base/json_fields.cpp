#include "base/json_fields.h"

#include <cmath>

using nlohmann::json;

std::optional<json> parse_json_object(std::string_view text, std::string& why) {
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
    if (!std::isfinite(out)) {
        why = std::string("field \"") + key + "\" is not finite";
        return false;
    }
    return true;
}

bool json_string(const json& j, const char* key, std::string& out, std::string& why) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) {
        why = std::string("field \"") + key + "\" is not a string";
        return false;
    }
    out = it->get<std::string>();
    return true;
}
