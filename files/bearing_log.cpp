#include "files/bearing_log.h"

namespace {

// Lines reach the file at every column (a killed station loses none); the disk
// is asked to keep them at most once a second, so that an offline run through a
// recording is not held up by the disk.
constexpr std::chrono::seconds kSyncInterval{1};

}  // namespace

bool open_bearing_log(BearingLog& log, const std::string& path, std::string& why) {
    log.on = false;
    log.path = path;
    if (!log.file.open(path, why)) return false;
    if (log.file.size() == 0 && !log.file.append(std::string(kBearingLogHeader) + "\n", why)) {
        log.file.close();
        return false;
    }
    log.last_sync = std::chrono::steady_clock::now();
    log.on = true;
    return true;
}

bool log_bearings(BearingLog& log, const std::vector<BearingRecord>& records, std::string& why) {
    if (!log.on || records.empty()) return true;
    log.pending.clear();
    for (const BearingRecord& rec : records) {
        append_bearing_csv_line(log.pending, rec);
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

OutputNotice BearingLogOutput::take_column(const Column&, const std::vector<BearingRecord>& bearings) {
    std::string why;
    if (!log.on || log_bearings(log, bearings, why)) return {};
    return {"bearing log " + log.path + ": " + why + "; logging stopped", true};
}
