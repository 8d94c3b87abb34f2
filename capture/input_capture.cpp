// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/input_capture.h"

#include <cmath>

namespace {

constexpr uint32_t kMinRate = 1000;    // [frames/s] the recorder's bounds
constexpr uint32_t kMaxRate = 384000;

// The checks run on a local SoundFile that moves into input only at the end, so a failure leaves
// input.rate and input.file as they were.
bool open_file(InputCapture& input, const std::string& path, std::string& why) {
    auto file = std::make_unique<SoundFile>();
    if (!file->open(path, "moravine", why)) return false;
    const uint32_t rate = file->format().rate;
    if (rate < kMinRate || rate > kMaxRate) {
        why = path + ": sample rate " + std::to_string(rate) + " Hz is outside " + std::to_string(kMinRate) + ".." +
              std::to_string(kMaxRate) + " Hz";
        return false;
    }
    // The first file skips this test because input.rate is still 0. Its rate then binds the later
    // ones, since one clock rate turns frame counts into time for the whole run.
    if (input.rate != 0 && rate != input.rate) {
        why = path + " is recorded at " + std::to_string(rate) + " Hz, not at the " + std::to_string(input.rate) +
              " Hz of " + input.paths.front() + "; the recordings of one run share their rate";
        return false;
    }
    // Not a failure: true is returned with why filled. open_input quotes the text only when no
    // start time is given either; in read_input such a file's frames count on from the last
    // anchor.
    if (file->has_bext() && !file->bext_time())
        why = path + ": its bext chunk holds no valid origination date and time";
    input.rate = rate;
    input.file = std::move(file);
    return true;
}

}  // namespace

bool open_input(InputCapture& input, const std::string& start_time, std::string& why) {
    input.on = true;
    // paths[0] is opened right here, so read_input goes on with paths[1].
    input.next = 1;
    if (input.paths.empty()) {
        why = "no recording";
        return false;
    }
    const std::string& path = input.paths.front();
    std::string warning;
    if (!open_file(input, path, warning) && !input.file) {
        why = warning;
        return false;
    }
    // The given time holds over the file's own: it mends a recorder's wrong clock.
    if (!start_time.empty()) {
        int64_t second = 0;
        double fraction = 0;
        if (!parse_iso_time(start_time, second, fraction)) {
            why = "--start-time \"" + start_time + "\" is not an ISO 8601 time such as 2026-12-24T21:00:00Z";
            return false;
        }
        // Needs input.rate, which open_file has set by now.
        input.start = frame_time_of(second, fraction, input.rate);
        return true;
    }
    if (const auto& t = input.file->bext_time()) {
        input.start = *t;
        return true;
    }
    why = (warning.empty() ? path + " has no time of its own (no BWF bext chunk)" : warning) +
          "; give the UTC time of its first frame with --start-time, e.g. --start-time 2026-12-24T21:00:00Z";
    return false;
}

FrameTime input_start(const InputCapture& input) { return input.start; }

int input_wait_ms(const InputCapture& input) {
    if (!input.realtime || input.frames_read == 0 || input.ended) return 0;
    const double due = static_cast<double>(input.frames_read) / input.rate;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - input.paced_start).count();
    return due > elapsed ? static_cast<int>(std::ceil((due - elapsed) * 1000.0)) : 0;
}

int read_input(InputCapture& input, SampleClock& clock) {
    if (input.ended) return 0;
    // Frame 0 gets the start time open_input found, and pacing counts from the first read, not
    // from the opening.
    if (!clock.on) {
        clock.rate = input.rate;
        add_anchor(clock, 0, input.start);
        input.paced_start = std::chrono::steady_clock::now();
    }
    if (input_wait_ms(input) > 0) return 0;
    const int frames = input.realtime ? kInputFrames : kInputFramesAhead;
    input.frames.resize(static_cast<size_t>(frames) * 2);
    // Goes round again for files that give no frames. A short read is not topped up from the next
    // file, so a new file's anchor falls on the first frame of a read.
    for (;;) {
        if (!input.file) {
            if (input.next >= input.paths.size()) {
                input.ended = true;
                return 0;
            }
            const std::string& path = input.paths[input.next++];
            std::string why;
            if (!open_file(input, path, why) && !input.file) {
                input.failure = why;
                input.ended = true;
                return 0;
            }
            // A file with a time of its own starts there; one without goes on from the last.
            if (const auto& t = input.file->bext_time()) add_anchor(clock, input.frames_read, *t);
        }
        const int got = input.file->read(input.frames.data(), frames);
        if (got > 0) {
            input.frames_read += got;
            return got;
        }
        // A read error ends all the recordings; a plain end of file drops only this file, and the
        // loop opens the next.
        if (!input.file->failure().empty()) {
            input.failure = input.file->failure();
            input.file.reset();
            input.ended = true;
            return 0;
        }
        input.file.reset();
    }
}
