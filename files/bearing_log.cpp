#include "files/bearing_log.h"

#include <ctime>
#include <unistd.h>

namespace {

// Lines reach the file at every column (a killed station loses none); the disk
// is asked to keep them at most once a second, so that an offline run through a
// recording is not held up by the disk.
constexpr std::chrono::seconds kSyncInterval{1};

int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

}  // namespace

std::string utc_file_name(const std::string& pattern, int64_t ms) {
    const std::time_t secs = static_cast<std::time_t>(floor_div(ms, 1000));
    std::tm tm{};
    if (!gmtime_r(&secs, &tm)) return "";
    char name[4096];
    const size_t len = std::strftime(name, sizeof name, pattern.c_str(), &tm);
    return std::string(name, len);
}

namespace {

bool open_named(BearingLog& log, const std::string& path, std::string& why) {
    log.path = path;
    if (!log.file.open(path, why)) return false;
    log.only_header = false;
    if (log.file.size() == 0) {
        if (!log.file.append(std::string(kBearingLogHeader) + "\n", why)) {
            log.file.close();
            return false;
        }
        log.only_header = true;
    }
    return true;
}

// The file of a new name takes the next lines. The old one is made durable
// first; one that this run made and that got no line is taken away again, so
// that a run leaves no file that only seems to cover a time.
bool change_file(BearingLog& log, const std::string& path, std::string& why) {
    log.file.sync();
    log.file.close();
    if (log.only_header) ::unlink(log.path.c_str());
    return open_named(log, path, why);
}

}  // namespace

bool open_bearing_log(BearingLog& log, const std::string& pattern, int64_t time_utc_ms, std::string& why) {
    log.on = false;
    log.pattern = pattern;
    const std::string path = utc_file_name(pattern, time_utc_ms);
    if (path.empty()) {
        log.path = pattern;
        why = "the pattern gives no file name";
        return false;
    }
    if (!open_named(log, path, why)) return false;
    log.last_sync = std::chrono::steady_clock::now();
    log.on = true;
    return true;
}

bool log_bearings(BearingLog& log, const std::vector<BearingRecord>& records, std::string& why) {
    if (!log.on || records.empty()) return true;
    const std::string path = utc_file_name(log.pattern, records.front().time_utc_ms);
    if (path != log.path && !path.empty() && !change_file(log, path, why)) {
        close_bearing_log(log);
        return false;
    }
    log.pending.clear();
    for (const BearingRecord& rec : records) {
        append_bearing_csv_line(log.pending, rec);
        log.pending += '\n';
    }
    if (!log.file.append(log.pending, why)) {
        close_bearing_log(log);
        return false;
    }
    log.only_header = false;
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
