#include "files/bearing_log.h"

#include <cstdio>

#include "base/civil_date.h"

namespace {

// Lines reach the file at every column (a killed station loses none); the disk
// is asked to keep them at most once a second, so that an offline run through a
// recording is not held up by the disk.
constexpr std::chrono::seconds kSyncInterval{1};

int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

}  // namespace

bool open_bearing_log(BearingLog& log, const std::string& path, const std::string& station, std::string& why) {
    log.on = false;
    log.path = path;
    log.station = station;
    if (!log.file.open(path, why)) return false;
    if (log.file.size() == 0 && !log.file.append(std::string(kBearingLogHeader) + "\n", why)) {
        log.file.close();
        return false;
    }
    log.last_sync = std::chrono::steady_clock::now();
    log.on = true;
    return true;
}

std::string utc_text(int64_t ms) {
    const int64_t day = floor_div(ms, 86400000);
    const int64_t in_day = ms - day * 86400000;
    const CivilDate d = civil_from_days(static_cast<int32_t>(day));
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(d.year),
                  static_cast<int>(d.month), static_cast<int>(d.day), static_cast<int>(in_day / 3600000),
                  static_cast<int>(in_day / 60000 % 60), static_cast<int>(in_day / 1000 % 60),
                  static_cast<int>(in_day % 1000));
    return text;
}

std::string bearing_line(const BearingRecord& rec, const std::string& station) {
    char numbers[120];
    std::snprintf(numbers, sizeof numbers, "%.2f,%.2f,%.1f,%.3f,%.1f", rec.freq_hz, static_cast<double>(rec.level_db),
                  static_cast<double>(rec.bearing_deg), static_cast<double>(rec.clarity),
                  static_cast<double>(rec.snr_db));
    return utc_text(rec.time_utc_ms) + "," + station + "," + numbers;
}

bool log_bearings(BearingLog& log, const std::vector<BearingRecord>& records, std::string& why) {
    if (!log.on || records.empty()) return true;
    log.pending.clear();
    for (const BearingRecord& rec : records) {
        log.pending += bearing_line(rec, log.station);
        log.pending += '\n';
    }
    if (!log.file.append(log.pending, why)) {
        close_bearing_log(log);
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - log.last_sync >= kSyncInterval) {
        log.file.sync();
        log.last_sync = now;
    }
    return true;
}

void close_bearing_log(BearingLog& log) {
    log.on = false;
    log.file.close();
}
