// SPDX-License-Identifier: GPL-3.0-or-later
// The snapshot replay (LOADBMP=) of a bitmap from anywhere.
#include "files/bmp_snapshot.h"
#include "fuzz/fuzz_target.h"
#include "support/scenario.h"

MORAVINE_FUZZ_TARGET(bmp_replay) {
    static Scenario s("LOADBMP=" + fuzz_dir() + "/replay.bmp");
    fuzz_check(s.started());
    s.fake.calls.clear();
    fuzz_file("replay.bmp", data, size);
    replay_snapshot(s.st);
}
