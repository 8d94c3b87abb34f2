// SPDX-License-Identifier: GPL-3.0-or-later
// Messages lost between the stations and the fix tool: a station numbers its
// messages 0, 1, 2, ... within a run of its publisher, so a number that never
// came is a message lost on the way. Counted from the lowest and highest
// number seen and the count of distinct ones (resends are told apart before).
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct SeqRun {
    int64_t first = -1, last = -1;  // lowest and highest number seen
    long received = 0;              // distinct numbers seen
};

struct SeqGaps {
    static constexpr int kRunsKept = 4;                      // runs counted per station; older ones keep their count
    std::map<std::pair<std::string, int64_t>, SeqRun> runs;  // (station, run)
    std::map<std::string, long> missing;                     // per station, over its runs

    // A number seen for the first time.
    void arrive(const std::string& station, int64_t run, int64_t seq);
    long total_missing() const;
};
