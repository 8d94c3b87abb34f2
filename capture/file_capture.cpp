// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/file_capture.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/format.h"
#include "app/station.h"
#include "dsp/bin_analyzer.h"

namespace {

std::string capture_path(const Station& st) { return posix_path(st.options.audio_file); }

// Calls frame(first, second) for each whole 4-byte frame of a chunk; 1 to 3
// trailing bytes of a file are dropped.
template <class Frame>
void each_frame(const std::vector<uint8_t>& c, Frame frame) {
    const int32_t len = static_cast<int32_t>(c.size());
    for (int32_t e = 0; e + 3 < len; e += 4)
        frame(static_cast<int16_t>(static_cast<uint16_t>(c[e] | (c[e + 1] << 8))),
              static_cast<int16_t>(static_cast<uint16_t>(c[e + 2] | (c[e + 3] << 8))));
}

// The capture file cannot be used: the operator sees "error" and the number on
// the text screen, and the operating system's reason on stderr.
[[noreturn]] void capture_file_stop(Station& st, int number, const std::string& reason) {
    st.platform.diagnostic("moravine: " + capture_path(st) + ": " + reason);
    fatal_stop(st, "error" + number_item(static_cast<int16_t>(number)));
}

void used_up(Station& st) {
    FileCapture& f = st.fcap;
    const std::string path = capture_path(st);
    // A writer may have put a new file under the name meanwhile (by a rename):
    // that one is the next to read, not to delete.
    const int same = f.file->same_file(path);
    f.file->close();
    int err = same == 0 ? file_error::kNone : delete_file(path);
    // A file that stays would be read again and again; the run cannot go on.
    if (err != file_error::kNone) capture_file_stop(st, err, std::strerror(errno));
    f.file_len = 0;
    st.sched.consumed_time = st.platform.clock_seconds();
}

}  // namespace

void start_recorder(Station& st) {
    std::string rate = format_number(st.options.sample_rate_int);
    if (!rate.empty() && rate[0] == ' ') rate.erase(0, 1);
    std::vector<std::string> args = {"wavepump", "/dt1", "/sr" + rate, "/ch2"};
    // --recorder-arg items, each one argument as given: never through a shell.
    args.insert(args.end(), st.args.recorder_args.begin(), st.args.recorder_args.end());
    std::string why;
    if (!st.platform.start_recorder(args, why))
        st.platform.diagnostic("moravine: cannot start the recorder wavepump (" + why +
                               "); waiting for capture files from a recorder started by hand");
}

void open_capture_file(Station& st) {
    FileCapture& f = st.fcap;
    // A recording read in place: open while it has frames to give.
    if (st.input.on) {
        f.unread = st.input.ended ? 0 : 1;
        return;
    }
    const std::string path = capture_path(st);

    // An open for reading fails with 53 when the file is missing: the normal
    // case of no data yet.
    int err = test_file_exists(path);
    int os_errno = errno;
    if (err == file_error::kNotFound) return;
    if (err != file_error::kNone) capture_file_stop(st, err, file_reason(os_errno));
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        capture_file_stop(st, file_error::kPathAccess, "is a directory, not a capture file");

    err = f.file->open_read(path);
    os_errno = errno;
    if (err == file_error::kNotFound) return;
    if (err != file_error::kNone) capture_file_stop(st, err, std::strerror(os_errno));
    int64_t len = 0;
    err = f.file->length(len);
    os_errno = errno;
    if (err != file_error::kNone) capture_file_stop(st, err, std::strerror(os_errno));

    f.file_len = len;
    f.unread = f.file_len;
    f.chunk_len = kChunkBytes;
    st.platform.clock_seconds();
    f.opened_utc_ms = st.platform.clock_utc_ms();
    account_file_open(st);

    // An empty file would stay open and be found again on every pass while the
    // recorder waits for it to go: it is used up at once.
    if (f.file_len == 0) used_up(st);
}

namespace {

// The next frames of --input's recordings as a chunk of the capture file's bytes.
int32_t read_input_chunk(Station& st) {
    FileCapture& f = st.fcap;
    InputCapture& in = st.input;
    const int got = read_input(in, st.sample_clock);
    f.chunk.resize(static_cast<size_t>(got) * 4);
    for (size_t i = 0; i < static_cast<size_t>(got) * 2; ++i) {
        const uint16_t v = static_cast<uint16_t>(in.frames[i]);
        f.chunk[2 * i] = static_cast<uint8_t>(v & 0xFF);
        f.chunk[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    f.bytes_read += static_cast<int64_t>(f.chunk.size());
    f.unread = in.ended ? 0 : 1;
    return static_cast<int32_t>(f.chunk.size());
}

}  // namespace

int32_t read_chunk(Station& st) {
    FileCapture& f = st.fcap;
    if (st.input.on) return read_input_chunk(st);
    if (f.chunk_len > f.unread) f.chunk_len = static_cast<int16_t>(f.unread);
    // A recorder hands a file over when its last frame is recorded: the chunk's
    // first frame came as many frames earlier as the file still holds.
    const int64_t first_utc_ms =
        f.opened_utc_ms - std::llround(static_cast<double>(f.unread / 4) * 1000.0 / st.options.sample_rate_int);
    f.chunk.resize(static_cast<size_t>(f.chunk_len));
    const int64_t got = f.file->read(f.chunk.data(), f.chunk_len);
    // Only bytes that were really read are stored (a complete file never reads short).
    f.chunk.resize(static_cast<size_t>(got));
    f.unread -= f.chunk_len;
    f.bytes_read += got;
    if (st.recording.on) record_chunk(st, first_utc_ms);
    // Deleted before the frames are stored: the recorder can write the next file
    // while this chunk is analysed.
    if (f.unread <= 0 && f.file_len != 0) used_up(st);
    return static_cast<int32_t>(got);
}

void record_chunk(Station& st, int64_t first_utc_ms) {
    std::vector<int16_t>& frames = st.fcap.recorded;
    frames.clear();
    each_frame(st.fcap.chunk, [&](int16_t first, int16_t second) {
        frames.push_back(first);
        frames.push_back(second);
    });
    std::string why;
    if (record_frames(st.recording, st.sample_clock, frames.data(), static_cast<int>(frames.size() / 2), first_utc_ms,
                      why))
        return;
    // The station goes on; its columns go back to the system clock's time.
    st.sample_clock.on = false;
    const std::string line = "recording " + why + "; recording stopped";
    st.platform.diagnostic("moravine: " + line);
    if (!st.args.headless) header_message(st, line);
}

void store_chunk(Station& st) {
    const std::vector<uint8_t>& c = st.fcap.chunk;
    SampleRing& ring = st.ring;
    BlockScheduler& s = st.sched;
    const int32_t frames = static_cast<int32_t>(c.size() / 4);  // 1 to 3 trailing bytes dropped
    const int32_t ring_len = ring.ring_mask + 1;
    // The frames go in as runs, each up to the frame that completes a block or
    // the ring's end, frame for frame what storing them one at a time does.
    for (int32_t f = 0; f < frames;) {
        int32_t to_block = ((s.block_end - s.fill_pos) & ring.ring_mask) / 2;
        if (to_block == 0) to_block = ring_len / 2;
        const int32_t run = std::min({to_block, (ring_len - s.fill_pos) / 2, frames - f});
        int16_t* out = ring.samples.data() + s.fill_pos;
        const uint8_t* in = c.data() + 4 * static_cast<size_t>(f);
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out, in, 4 * static_cast<size_t>(run));
        } else {
            for (int32_t i = 0; i < 2 * run; ++i)
                out[i] = static_cast<int16_t>(static_cast<uint16_t>(in[2 * i] | (in[2 * i + 1] << 8)));
        }
        s.fill_pos = static_cast<int16_t>((s.fill_pos + 2 * run) & ring.ring_mask);
        s.frames_stored += run;
        f += run;
        if (s.fill_pos != s.block_end) continue;
        analyse_block(st);
        advance_block(st);
        if (st.options.keyer_on == 1) keyer_tick(st);
    }
}

void wait_capture_file(Station& st, int timeout_ms) {
    // A recording paced to real time waits for its next frames' moment.
    if (st.input.on) {
        st.platform.idle_wait(st.input.ended ? 10 : std::clamp(input_wait_ms(st.input), 1, 10));
        return;
    }
    st.platform.wait_for_file(capture_path(st), timeout_ms);
}

bool file_pass(Station& st) {
    FileCapture& f = st.fcap;
    if (f.unread <= 0) open_capture_file(st);
    if (f.unread <= 0) return false;
    const int32_t got = read_chunk(st);
    store_chunk(st);
    return got > 0;
}
