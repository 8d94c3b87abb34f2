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

namespace {

void used_up(FileCapture& f, BlockScheduler& sched, const Options& options, Platform& platform) {
    const std::string path = capture_path(options);
    // A writer may have put a new file under the name meanwhile (by a rename):
    // that one is the next to read, not to delete.
    const int same = f.file->same_file(path);
    f.file->close();
    int err = same == 0 ? file_error::kNone : delete_file(path);
    // A file that stays would be read again and again; the run cannot go on.
    if (err != file_error::kNone) throw CaptureFileError{err, std::strerror(errno)};
    f.file_len = 0;
    sched.consumed_time = platform.clock_seconds();
}

}  // namespace

std::string capture_path(const Options& options) { return posix_path(options.audio_file); }

void start_recorder(const Options& options, const std::vector<std::string>& extra_args, Platform& platform) {
    std::string rate = format_number(options.sample_rate_int);
    if (!rate.empty() && rate[0] == ' ') rate.erase(0, 1);
    std::vector<std::string> args = {"wavepump", "/dt1", "/sr" + rate, "/ch2"};
    // --recorder-arg items, each one argument as given: never through a shell.
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::string why;
    if (!platform.start_recorder(args, why))
        platform.diagnostic("moravine: cannot start the recorder wavepump (" + why +
                            "); waiting for capture files from a recorder started by hand");
}

void wait_capture_file(const Options& options, Platform& platform, int timeout_ms) {
    platform.wait_for_file(capture_path(options), timeout_ms);
}

void open_capture_file(FileCapture& f, BlockScheduler& sched, const Options& options, Platform& platform) {
    const std::string path = capture_path(options);

    // An open for reading fails with 53 when the file is missing: the normal
    // case of no data yet.
    int err = test_file_exists(path);
    int os_errno = errno;
    if (err == file_error::kNotFound) return;
    if (err != file_error::kNone) throw CaptureFileError{err, file_reason(os_errno)};
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw CaptureFileError{file_error::kPathAccess, "is a directory, not a capture file"};

    err = f.file->open_read(path);
    os_errno = errno;
    if (err == file_error::kNotFound) return;
    if (err != file_error::kNone) throw CaptureFileError{err, std::strerror(os_errno)};
    int64_t len = 0;
    err = f.file->length(len);
    os_errno = errno;
    if (err != file_error::kNone) throw CaptureFileError{err, std::strerror(os_errno)};

    f.file_len = len;
    f.unread = f.file_len;
    f.chunk_len = kChunkBytes;
    account_file_open(sched, platform.clock_seconds());
    f.opened_utc_ms = platform.clock_utc_ms();

    // An empty file would stay open and be found again on every pass while the
    // recorder waits for it to go: it is used up at once.
    if (f.file_len == 0) used_up(f, sched, options, platform);
}

int32_t read_chunk(FileCapture& f, BlockScheduler& sched, const Options& options, Platform& platform) {
    if (f.chunk_len > f.unread) f.chunk_len = static_cast<int16_t>(f.unread);
    // A recorder hands a file over when its last frame is recorded: the chunk's
    // first frame came as many frames earlier as the file still holds.
    const int64_t first_utc_ms =
        f.opened_utc_ms - std::llround(static_cast<double>(f.unread / 4) * 1000.0 / options.sample_rate_int);
    f.chunk.resize(static_cast<size_t>(f.chunk_len));
    const int64_t got = f.file->read(f.chunk.data(), f.chunk_len);
    // Only bytes that were really read are stored (a complete file never reads short).
    f.chunk.resize(static_cast<size_t>(got));
    f.chunk_at = 0;
    f.unread -= f.chunk_len;
    f.bytes_read += got;
    f.chunk_utc_ms = first_utc_ms;
    // Deleted before the frames are stored: the recorder can write the next file
    // while this chunk is analysed.
    if (f.unread <= 0 && f.file_len != 0) used_up(f, sched, options, platform);
    return static_cast<int32_t>(got);
}

bool next_block(FileCapture& f, SampleRing& ring, BlockScheduler& s) {
    const std::vector<uint8_t>& c = f.chunk;
    const int32_t frames = static_cast<int32_t>(c.size() / 4);  // 1 to 3 trailing bytes dropped
    const int32_t ring_len = ring.ring_mask + 1;
    // The frames go in as runs, each up to the frame that completes a block or
    // the ring's end, frame for frame what storing them one at a time does.
    for (int32_t at = static_cast<int32_t>(f.chunk_at / 4); at < frames;) {
        int32_t to_block = ((s.block_end - s.fill_pos) & ring.ring_mask) / 2;
        if (to_block == 0) to_block = ring_len / 2;
        const int32_t run = std::min({to_block, (ring_len - s.fill_pos) / 2, frames - at});
        int16_t* out = ring.samples.data() + s.fill_pos;
        const uint8_t* in = c.data() + 4 * static_cast<size_t>(at);
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out, in, 4 * static_cast<size_t>(run));
        } else {
            for (int32_t i = 0; i < 2 * run; ++i) out[i] = frame_sample(in + 2 * i);
        }
        s.fill_pos = static_cast<int16_t>((s.fill_pos + 2 * run) & ring.ring_mask);
        s.frames_stored += run;
        at += run;
        f.chunk_at = 4 * static_cast<size_t>(at);
        if (s.fill_pos == s.block_end) return true;
    }
    return false;
}

void open_input_capture(FileCapture& f, const InputCapture& input) { f.unread = input.ended ? 0 : 1; }

int32_t read_input_chunk(FileCapture& f, InputCapture& input, SampleClock& clock) {
    const int got = read_input(input, clock);
    f.chunk.resize(static_cast<size_t>(got) * 4);
    for (size_t i = 0; i < static_cast<size_t>(got) * 2; ++i) {
        const uint16_t v = static_cast<uint16_t>(input.frames[i]);
        f.chunk[2 * i] = static_cast<uint8_t>(v & 0xFF);
        f.chunk[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    f.chunk_at = 0;
    f.bytes_read += static_cast<int64_t>(f.chunk.size());
    f.unread = input.ended ? 0 : 1;
    return static_cast<int32_t>(f.chunk.size());
}

void wait_input(const InputCapture& input, Platform& platform) {
    // A recording paced to real time waits for its next frames' moment.
    platform.idle_wait(input.ended ? 10 : std::clamp(input_wait_ms(input), 1, 10));
}

const std::vector<int16_t>& chunk_frames(FileCapture& f) {
    std::vector<int16_t>& frames = f.recorded;
    const size_t n = f.chunk.size() / 4;  // 1 to 3 trailing bytes of a file are dropped
    frames.resize(2 * n);
    for (size_t i = 0; i < 2 * n; ++i) frames[i] = frame_sample(f.chunk.data() + 2 * i);
    return frames;
}
