// SPDX-License-Identifier: GPL-3.0-or-later
// --keep-days N: the files a station makes are removed once they are older
// than N days: its snapshots and exports (csHHMMSS.bmp, cfHHMMSS.txt,
// ctHHMMSS.txt) and the bearing logs rotated away beside its log
// (bearings.csv.1, bearings.csv-20261224, ...). The log being written, and any
// file of a name the station does not make, stay.
#pragma once

#include <string>
#include <vector>

inline constexpr double kRetentionPassSeconds = 3600;  // [s] between two passes

struct Retention {
    int keep_days = 0;             // 0 = keep everything
    std::string save_dir;          // where snapshots and exports are written ("" = the working directory)
    std::string log_path;          // the bearing log; "" = none
    double last_pass_s = -1e300;   // [s] steady clock of the last pass
    long removed = 0;              // files removed so far
};

// The files of the station older than keep_days at now_s [s since 1970],
// judged by their modification time.
std::vector<std::string> expired_files(const Retention& r, double now_s);

// A pass when one is due (steady_s [s]): removes the expired files. "" or the
// one line that tells what was removed and what could not be.
std::string retention_pass(Retention& r, double steady_s, double now_s);
