// Which messages of each station arrived: a station numbers its messages 0, 1,
// 2, ... within a run of its publisher, so a number seen twice is a resend
// (QoS 1 delivers at least once) and a number never seen is a message lost on
// the way. Memory stays bounded: each run keeps a sliding window of numbers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct SeqRun {
    int64_t first = -1, last = -1;  // lowest and highest number seen
    long received = 0;              // distinct numbers seen
    int64_t base = 0;               // numbers below base are taken as seen
    std::vector<uint64_t> bits;     // numbers base .. base + 64 * bits.size() - 1 seen
};

struct SeqGaps {
    static constexpr int64_t kWindow = 1 << 17;  // numbers remembered per run for telling resends
    static constexpr int kRunsKept = 4;          // runs remembered per station
    std::map<std::pair<std::string, int64_t>, SeqRun> runs;  // (station, run)
    std::map<std::string, long> missing;                     // per station, over its runs

    // Marks a number seen; false when it was seen before (a resend).
    bool arrive(const std::string& station, int64_t run, int64_t seq);
    long total_missing() const;
};
