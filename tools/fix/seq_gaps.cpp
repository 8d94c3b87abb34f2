// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/fix/seq_gaps.h"

#include <algorithm>
#include <climits>

namespace {

// A number far older than the resend window may be counted twice: never below none missing.
long run_missing(const SeqRun& r) {
    return r.received == 0 ? 0 : std::max(0L, static_cast<long>(r.last - r.first + 1 - r.received));
}

}  // namespace

void SeqGaps::arrive(const std::string& station, int64_t run, int64_t seq) {
    auto [it, fresh] = runs.try_emplace({station, run});
    if (fresh) {
        // A station that restarts begins a run; beyond a few, the oldest stops being counted.
        auto first = runs.lower_bound({station, INT64_MIN});
        int count = 0;
        for (auto j = first; j != runs.end() && j->first.first == station; ++j) ++count;
        if (count > kRunsKept && first->first.second != run) runs.erase(first);
    }
    SeqRun& r = it->second;
    const long before = run_missing(r);
    if (r.received == 0) {
        r.first = r.last = seq;
    } else {
        r.first = std::min(r.first, seq);
        r.last = std::max(r.last, seq);
    }
    ++r.received;
    missing[station] += run_missing(r) - before;
}

long SeqGaps::total_missing() const {
    long n = 0;
    for (const auto& [station, m] : missing) n += m;
    return n;
}
