#include "net/messages.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/bearing_log.h"

using nlohmann::json;

std::string bearing_topic(const std::string& station) { return kTopicRoot + station + "/bearing"; }
std::string info_topic(const std::string& station) { return kTopicRoot + station + "/info"; }
std::string grab_topic(const std::string& station) { return kTopicRoot + station + "/grab"; }

std::optional<TopicParts> parse_topic(std::string_view topic) {
    const std::string_view root = kTopicRoot;
    if (topic.substr(0, root.size()) != root) return std::nullopt;
    topic.remove_prefix(root.size());
    const size_t slash = topic.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    TopicParts p{std::string(topic.substr(0, slash)), std::string(topic.substr(slash + 1))};
    if (p.kind != "bearing" && p.kind != "info") return std::nullopt;
    return p;
}

namespace {

bool number_field(const json& j, const char* key, double& out, std::string& why) {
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

bool string_field(const json& j, const char* key, std::string& out, std::string& why) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) {
        why = std::string("field \"") + key + "\" is not a string";
        return false;
    }
    out = it->get<std::string>();
    return true;
}

// The ranges every station's values stay in; anything else is not from a station.
std::string bearing_problem(const BearingReport& b) {
    if (!parse_utc_ms(b.time_utc)) return "time_utc \"" + printable(b.time_utc) + "\" is not YYYY-MM-DDTHH:MM:SS.mmmZ";
    if (std::string p = station_name_problem(b.station); !p.empty()) return "station name " + p;
    if (!(b.freq_hz >= 0 && b.freq_hz < 1e9)) return "freq_hz out of range";
    if (!(b.bearing_deg >= 0 && b.bearing_deg < 360)) return "bearing_deg outside 0..360";
    if (!(b.clarity >= 0 && b.clarity <= 1)) return "clarity outside 0..1";
    if (!(b.level_db > -1000 && b.level_db < 1000) || !(b.snr_db > -1000 && b.snr_db < 1000))
        return "level_db or snr_db out of range";
    return "";
}

std::optional<json> parse_object(std::string_view text, std::string& why) {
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

}  // namespace

std::string bearing_json(const BearingReport& b) {
    // The numbers go with the log's decimals, so that the receiver's copy of
    // the log is the log.
    json j = {{"time_utc", b.time_utc},
              {"station", b.station},
              {"freq_hz", std::stod(fixed_text(b.freq_hz, 2))},
              {"level_db", std::stod(fixed_text(b.level_db, 2))},
              {"bearing_deg", std::stod(fixed_text(b.bearing_deg, 1))},
              {"clarity", std::stod(fixed_text(b.clarity, 3))},
              {"snr_db", std::stod(fixed_text(b.snr_db, 1))}};
    if (b.seq >= 0) {
        j["run"] = b.run;
        j["seq"] = b.seq;
    }
    return j.dump();
}

BearingReport bearing_report(const BearingRecord& rec, const std::string& station) {
    return {utc_text(rec.time_utc_ms), station, rec.freq_hz, rec.level_db, rec.bearing_deg, rec.clarity, rec.snr_db};
}

std::optional<BearingReport> parse_bearing_json(std::string_view text, std::string& why) {
    auto j = parse_object(text, why);
    if (!j) return std::nullopt;
    BearingReport b;
    if (!string_field(*j, "time_utc", b.time_utc, why) || !string_field(*j, "station", b.station, why) ||
        !number_field(*j, "freq_hz", b.freq_hz, why) || !number_field(*j, "level_db", b.level_db, why) ||
        !number_field(*j, "bearing_deg", b.bearing_deg, why) || !number_field(*j, "clarity", b.clarity, why) ||
        !number_field(*j, "snr_db", b.snr_db, why))
        return std::nullopt;
    if (j->contains("seq") || j->contains("run")) {
        auto run = j->find("run"), seq = j->find("seq");
        if (run == j->end() || seq == j->end() || !run->is_number_integer() || !seq->is_number_integer() ||
            seq->get<int64_t>() < 0) {
            why = "\"run\" and \"seq\" are not two whole numbers";
            return std::nullopt;
        }
        b.run = run->get<int64_t>();
        b.seq = seq->get<int64_t>();
    }
    why = bearing_problem(b);
    if (!why.empty()) return std::nullopt;
    return b;
}

std::string info_json(const StationInfo& s) {
    json j = {{"station", s.station}, {"lat", s.lat}, {"lon", s.lon}, {"bin_width_hz", s.bin_width_hz}};
    if (s.freq_high_hz > 0) {
        j["freq_low_hz"] = s.freq_low_hz;
        j["freq_high_hz"] = s.freq_high_hz;
    }
    return j.dump();
}

std::optional<StationInfo> parse_info_json(std::string_view text, std::string& why) {
    auto j = parse_object(text, why);
    if (!j) return std::nullopt;
    StationInfo s;
    if (!string_field(*j, "station", s.station, why) || !number_field(*j, "lat", s.lat, why) ||
        !number_field(*j, "lon", s.lon, why) || !number_field(*j, "bin_width_hz", s.bin_width_hz, why))
        return std::nullopt;
    if (j->contains("freq_low_hz") &&
        (!number_field(*j, "freq_low_hz", s.freq_low_hz, why) || !number_field(*j, "freq_high_hz", s.freq_high_hz, why)))
        return std::nullopt;
    if (std::string p = station_name_problem(s.station); !p.empty()) {
        why = "station name " + p;
        return std::nullopt;
    }
    if (!(s.lat >= -90 && s.lat <= 90) || !(s.lon >= -180 && s.lon <= 180)) {
        why = "lat/lon outside -90..90 / -180..180";
        return std::nullopt;
    }
    if (!(s.bin_width_hz > 0 && s.bin_width_hz < 1e6)) {
        why = "bin_width_hz is not a positive width";
        return std::nullopt;
    }
    return s;
}

std::string bearing_csv_line(const BearingReport& b) {
    BearingRecord rec;
    rec.time_utc_ms = parse_utc_ms(b.time_utc).value_or(0);
    rec.freq_hz = b.freq_hz;
    rec.level_db = static_cast<float>(b.level_db);
    rec.bearing_deg = static_cast<float>(b.bearing_deg);
    rec.clarity = static_cast<float>(b.clarity);
    rec.snr_db = static_cast<float>(b.snr_db);
    return bearing_line(rec, b.station);
}

std::optional<BearingReport> parse_bearing_csv(std::string_view line, std::string& why) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> f;
    size_t start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        f.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (f.size() != 7) {
        why = std::to_string(f.size()) + " fields, a bearing line has 7";
        return std::nullopt;
    }
    BearingReport b;
    b.time_utc = std::string(f[0]);
    b.station = std::string(f[1]);
    double* nums[] = {&b.freq_hz, &b.level_db, &b.bearing_deg, &b.clarity, &b.snr_db};
    const char* names[] = {"freq_hz", "level_db", "bearing_deg", "clarity", "snr_db"};
    for (int i = 0; i < 5; ++i) {
        const std::string s(f[2 + i]);
        if (!parse_number(s, *nums[i])) {
            why = std::string(names[i]) + " \"" + printable(s) + "\" is not a number";
            return std::nullopt;
        }
    }
    why = bearing_problem(b);
    if (!why.empty()) return std::nullopt;
    return b;
}

std::optional<int64_t> parse_utc_ms(std::string_view t) {
    // Exactly YYYY-MM-DDTHH:MM:SS.mmmZ: 24 characters.
    if (t.size() != 24 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
        t[19] != '.' || t[23] != 'Z')
        return std::nullopt;
    auto num = [&](size_t at, size_t len, int& out) {
        out = 0;
        for (size_t i = at; i < at + len; ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
            out = out * 10 + (t[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, s, ms;
    if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) ||
        !num(17, 2, s) || !num(20, 3, ms))
        return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    const int64_t secs = timegm(&tm);
    return secs * 1000 + ms;
}

std::string format_utc_ms(int64_t ms) {
    const int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const int milli = static_cast<int>(ms - secs * 1000);
    const std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, milli);
    return buf;
}
