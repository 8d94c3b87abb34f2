// SPDX-License-Identifier: GPL-3.0-or-later
// A capture file of the recorder as the file loop reads it: opened, read in
// chunks, analysed and deleted.
#include <filesystem>
#include <memory>

#include "fuzz/fuzz_target.h"
#include "support/scenario.h"

MORAVINE_FUZZ_TARGET(capture_file) {
    static std::unique_ptr<Scenario> s;
    if (!s) {
        s = std::make_unique<Scenario>("SERVER=1 SR=5513 LM=8");
        fuzz_check(s->started());
        s->st.options.audio_file = fuzz_dir() + "/audio.dat";
    }
    s->fake.calls.clear();
    const std::string path = fuzz_file("audio.dat", data, size);
    try {
        // Every chunk of the file and one pass more that finds it gone.
        for (size_t pass = 0; pass <= size / kChunkBytes + 2 && file_pass(s->st); ++pass) {
        }
    } catch (const ProgramEnd&) {
        fuzz_check(!"a readable capture file stopped the run");
    }
    fuzz_check(!std::filesystem::exists(path));
}
