#include "files/bearing_log.h"

#include <cerrno>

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

namespace {

// [bytes] free beyond a column's lines before a held log writes again, so that
// a disk at the brink does not flap between full and not with every column.
constexpr int64_t kResumeRoom = 16 * 1024;

// Errors the disk recovers from by itself: space or quota freed.
bool passing(int error) { return error == ENOSPC || error == EDQUOT; }

void hold(BearingLog& log, long lines, const std::string& why) {
    if (!log.held) log.news = "bearing log " + log.path + ": " + why + "; lines are dropped until it can be written again";
    log.held = true;
    log.dropped += lines;
    log.dropped_held += lines;
}

void resume(BearingLog& log) {
    if (!log.held) return;
    log.news = "bearing log " + log.path + ": written again; " + std::to_string(log.dropped_held) +
               " lines were dropped (" + std::to_string(log.dropped) + " in all)";
    log.held = false;
    log.dropped_held = 0;
}

// The file the path names now: the one open, or a new one where it went away.
// False (with the reason) while there is none to write to.
bool file_in_place(BearingLog& log, std::string& why) {
    const int same = log.file.same_file(log.path);
    if (same == 1 && log.file.is_open()) return true;
    if (same == -1 && log.file.is_open()) return true;  // cannot tell: keep the open file
    log.file.close();
    if (!log.file.open(log.path, why)) return false;
    // A new file starts with the header; one that cannot take it is tried afresh next time.
    if (log.file.size() == 0 && !log.file.append(std::string(kBearingLogHeader) + "\n", why)) {
        log.file.close();
        return false;
    }
    return true;
}

}  // namespace

bool log_bearings(BearingLog& log, const std::vector<BearingRecord>& records, std::string& why) {
    log.news.clear();
    if (!log.on || records.empty()) return true;
    const long lines = static_cast<long>(records.size());
    std::string reason;
    if (!file_in_place(log, reason)) {
        hold(log, lines, reason.empty() ? "cannot be opened" : reason);
        return true;
    }
    log.pending.clear();
    for (const BearingRecord& rec : records) {
        append_bearing_csv_line(log.pending, rec);
        log.pending += '\n';
    }
    // A piece the disk has no room for is not begun: a reader never sees half a
    // line, not even for the moment before it would be cut off again.
    const int64_t free = log.file.free_bytes();
    if (free >= 0 && free < static_cast<int64_t>(log.pending.size()) + (log.held ? kResumeRoom : 0)) {
        hold(log, lines, "No space left on device");
        return true;
    }
    if (!log.file.append(log.pending, why)) {
        if (passing(log.file.error())) {
            hold(log, lines, why);
            why.clear();
            return true;
        }
        close_bearing_log(log);
        return false;
    }
    resume(log);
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
    if (!log.on) return {};
    if (!log_bearings(log, bearings, why)) return {"bearing log " + log.path + ": " + why + "; logging stopped", true};
    if (log.news.empty()) return {};
    return {log.news, true, log.held ? OutputNotice::Weight::warning : OutputNotice::Weight::notice};
}
