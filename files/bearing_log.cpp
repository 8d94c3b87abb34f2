// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/bearing_log.h"

#include <cerrno>
#include <ctime>
#include <unistd.h>

namespace {

// Lines reach the file at every column (a killed station loses none); the disk
// is asked to keep them at most once a second, so that an offline run through a
// recording is not held up by the disk.
constexpr std::chrono::seconds kSyncInterval{1};

int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Opens the file at log.path for appending; a new or empty one gets the header.
bool open_file(BearingLog& log, std::string& why) {
    if (!log.file.open(log.path, why)) return false;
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
void change_file(BearingLog& log, const std::string& path) {
    log.file.sync();
    log.file.close();
    if (log.only_header) ::unlink(log.path.c_str());
    log.only_header = false;
    log.path = path;
}

}  // namespace

std::string utc_file_name(const std::string& pattern, int64_t ms) {
    const std::time_t secs = static_cast<std::time_t>(floor_div(ms, 1000));
    std::tm tm{};
    if (!gmtime_r(&secs, &tm)) return "";
    char name[4096];
    const size_t len = std::strftime(name, sizeof name, pattern.c_str(), &tm);
    return std::string(name, len);
}

bool open_bearing_log(BearingLog& log, const std::string& pattern, int64_t time_utc_ms, std::string& why) {
    log.on = false;
    log.pattern = pattern;
    log.path = utc_file_name(pattern, time_utc_ms);
    if (log.path.empty()) {
        log.path = pattern;
        why = "the pattern gives no file name";
        return false;
    }
    if (!open_file(log, why)) return false;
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
    // A new file starts with the header; one that cannot take it is tried afresh next time.
    return open_file(log, why);
}

}  // namespace

bool log_bearings(BearingLog& log, const std::vector<BearingRecord>& records, std::string& why) {
    log.news.clear();
    if (!log.on || records.empty()) return true;
    const long lines = static_cast<long>(records.size());
    // The file the pattern names at the column's time.
    const std::string named = utc_file_name(log.pattern, records.front().time_utc_ms);
    if (!named.empty() && named != log.path) change_file(log, named);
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
    log.only_header = false;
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
