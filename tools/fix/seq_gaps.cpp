#include "tools/fix/seq_gaps.h"

#include <algorithm>
#include <climits>

namespace {

long run_missing(const SeqRun& r) { return r.received == 0 ? 0 : static_cast<long>(r.last - r.first + 1 - r.received); }

}  // namespace

bool SeqGaps::arrive(const std::string& station, int64_t run, int64_t seq) {
    auto [it, fresh] = runs.try_emplace({station, run});
    SeqRun& r = it->second;
    if (fresh) {
        // A station that restarts begins a run; the oldest of its runs beyond a few are forgotten.
        auto first = runs.lower_bound({station, INT64_MIN});
        int count = 0;
        for (auto j = first; j != runs.end() && j->first.first == station; ++j) ++count;
        if (count > kRunsKept && first->first.second != run) runs.erase(first);
    }
    if (r.bits.empty()) {
        r.bits.assign(kWindow / 64, 0);
        r.base = seq - kWindow / 2 > 0 ? seq - kWindow / 2 : 0;
    }
    if (seq < r.base) return false;  // far older than anything still resent
    // Slide the window forward so that seq fits, keeping the newest half.
    if (seq >= r.base + kWindow) {
        const int64_t new_base = (seq - kWindow / 2) / 64 * 64;
        const int64_t shift_words = (new_base - r.base) / 64;
        const int64_t words = static_cast<int64_t>(r.bits.size());
        if (shift_words >= words) {
            std::fill(r.bits.begin(), r.bits.end(), 0);
        } else {
            std::move(r.bits.begin() + shift_words, r.bits.end(), r.bits.begin());
            std::fill(r.bits.end() - shift_words, r.bits.end(), 0);
        }
        r.base += shift_words * 64;
    }
    const int64_t i = seq - r.base;
    uint64_t& word = r.bits[static_cast<size_t>(i / 64)];
    const uint64_t bit = uint64_t{1} << (i % 64);
    if (word & bit) return false;
    word |= bit;
    const long before = run_missing(r);
    if (r.received == 0) {
        r.first = r.last = seq;
    } else {
        r.first = std::min(r.first, seq);
        r.last = std::max(r.last, seq);
    }
    ++r.received;
    missing[station] += run_missing(r) - before;
    return true;
}

long SeqGaps::total_missing() const {
    long n = 0;
    for (const auto& [station, m] : missing) n += m;
    return n;
}
