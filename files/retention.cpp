// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/retention.h"

#include <fnmatch.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The names the station gives its snapshots and exports.
const char* const kStationFiles[] = {"cs[0-9][0-9][0-9][0-9][0-9][0-9].bmp", "cf[0-9][0-9][0-9][0-9][0-9][0-9].txt",
                                     "ct[0-9][0-9][0-9][0-9][0-9][0-9].txt"};

// Converts from the file clock to the system clock so the result compares with now_s. On failure
// it returns 0, which would pass for a very old file, so the caller must check ec before using the
// value.
double modified_s(const fs::path& p, std::error_code& ec) {
    const auto t = fs::last_write_time(p, ec);
    if (ec) return 0;
    const auto sys = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration<double>(sys.time_since_epoch()).count();
}

void collect(const fs::path& dir, const std::vector<std::string>& patterns, double before_s,
             std::vector<std::string>& out) {
    std::error_code ec;
    for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Errors on one file go into fec, so an entry that cannot be read is skipped while the
        // walk, which ends on ec, goes on.
        std::error_code fec;
        if (!it->is_regular_file(fec) || fec) continue;
        const std::string name = it->path().filename().string();
        bool ours = false;
        for (const std::string& p : patterns) ours = ours || fnmatch(p.c_str(), name.c_str(), 0) == 0;
        if (!ours) continue;
        const double m = modified_s(it->path(), fec);
        // Strictly older: a file exactly at the limit stays.
        if (!fec && m < before_s) out.push_back(it->path().string());
    }
}

// A pattern that matches the text itself, with its wildcard characters escaped.
std::string literal(const std::string& text) {
    std::string out;
    for (char c : text) {
        // A log named a[1].csv becomes a\[1].csv, so fnmatch takes the bracket as text; ']' needs
        // no escape once its '[' has one.
        if (c == '*' || c == '?' || c == '[' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

std::vector<std::string> expired_files(const Retention& r, double now_s) {
    std::vector<std::string> out;
    if (r.keep_days <= 0) return out;
    // With keep_days 2 and now_s 1000000 the limit is 1000000 - 172800 = 827200.
    const double before = now_s - r.keep_days * 86400.0;
    collect(fs::path(r.save_dir), std::vector<std::string>(std::begin(kStationFiles), std::end(kStationFiles)), before,
            out);
    if (!r.log_path.empty()) {
        // Rotated logs: the log's name followed by a separator and anything.
        const fs::path log(r.log_path);
        const std::string name = literal(log.filename().string());
        // Both patterns need a '.' or '-' after the full name, so they pass over the log itself. A
        // log path without a directory gives an empty parent, which collect reads as the working
        // directory.
        collect(log.parent_path(), {name + ".*", name + "-*"}, before, out);
    }
    return out;
}

std::string retention_pass(Retention& r, double steady_s, double now_s) {
    // The steady clock spaces the passes, so setting the wall clock does not disturb them; now_s
    // only judges age. The initial last_pass_s of -1e300 makes the first call due at once.
    if (r.keep_days <= 0 || steady_s - r.last_pass_s < kRetentionPassSeconds) return "";
    // Set before the work, so files that could not be removed are tried again only after the full
    // interval.
    r.last_pass_s = steady_s;
    long removed = 0, kept = 0;
    std::string first_failure;
    for (const std::string& path : expired_files(r, now_s)) {
        std::error_code ec;
        if (fs::remove(path, ec)) {
            // A file already gone makes remove return false with ec clear, and counts as neither
            // removed nor kept.
            ++removed;
        } else if (ec) {
            ++kept;
            if (first_failure.empty()) first_failure = path + ": " + ec.message();
        }
    }
    r.removed += removed;
    if (removed == 0 && kept == 0) return "";
    std::string line = "--keep-days " + std::to_string(r.keep_days) + ": " + std::to_string(removed) +
                       (removed == 1 ? " file" : " files") + " older than that removed";
    // For example "--keep-days 7: 1 file older than that removed; 2 could not be (path: reason)",
    // with the first failure alone spelled out.
    if (kept > 0) line += "; " + std::to_string(kept) + " could not be (" + first_failure + ")";
    return line;
}
