// SPDX-License-Identifier: GPL-3.0-or-later
// What the broker hands moravine-fix, as a stream of messages from anyone:
// records split at NUL bytes, each one topic byte (bits 0-1: bearing, info or
// another kind; bits 2-7: which of 64 stations) and a payload, one second
// apart on the tool's clock. Oversized, deeply nested, future-dated and
// forged-run messages go through the same path as a station's.
#include <string>

#include "fuzz/fuzz_target.h"
#include "tools/fix/fix_tool.h"

MORAVINE_FUZZ_TARGET(fix_messages) {
    FixTool t;
    t.options.settings.window_s = 5;
    t.options.hold_s = 8;
    t.collector.window_s = 5;
    t.collector.hold_s = 8;
    const int64_t start = 1798068600000LL;  // the tool's clock at the first record [ms]
    const std::string all(reinterpret_cast<const char*>(data), size);
    size_t from = 0;
    long records = 0;
    while (from < all.size()) {
        size_t end = all.find('\0', from);
        if (end == std::string::npos) end = all.size();
        const std::string record = all.substr(from, end - from);
        from = end + 1;
        if (record.empty()) continue;
        const unsigned char head = static_cast<unsigned char>(record[0]);
        const char* kinds[] = {"bearing", "info", "column", "bearing"};
        const std::string topic = "moravine/s" + std::to_string(head >> 2) + "/" + kinds[head & 3];
        const double now = static_cast<double>(records++);
        const long before = t.counts.bearings + t.counts.malformed + t.counts.duplicates + t.counts.ahead;
        receive_message(t, topic, record.substr(1), now, start + static_cast<int64_t>(now * 1000));
        const long after = t.counts.bearings + t.counts.malformed + t.counts.duplicates + t.counts.ahead;
        // Every bearing message is counted, each of its bearings once, as taken or as why not.
        if ((head & 3) != 1) fuzz_check(after >= before + 1);
        process_windows(t, now, false);
        fuzz_check(t.seen.size() <= kRunsKept + 1);
    }
    process_windows(t, static_cast<double>(records) + 100, true);
    fuzz_check(t.collector.open.empty());
}
