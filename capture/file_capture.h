// SPDX-License-Identifier: GPL-3.0-or-later
// Capture from the files "audio.dat" that the external recorder keeps writing.
//
// The recorder makes a file visible only when it is complete and writes the next
// one only after this side has deleted it, so the file's existence is the whole
// hand-over: measure once, read exactly that many bytes, delete.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/input_capture.h"
#include "capture/sample_clock.h"
#include "capture/sample_ring.h"
#include "platform/files.h"
#include "platform/platform.h"

struct FileCapture {
    int64_t file_len = 0;     // [bytes] length measured at the opening; 0 = none open
    int64_t unread = 0;       // [bytes] of the open file not yet read
    int16_t chunk_len = 2048; // [bytes] per read; the last read of a file takes what is left
    std::vector<uint8_t> chunk;  // [chunk_len] the bytes of the last read
    size_t chunk_at = 0;         // [bytes] of chunk already stored
    int64_t chunk_utc_ms = 0;    // [ms since 1970 UTC] system clock's idea of the chunk's first frame
    std::vector<int16_t> recorded;  // the chunk's frames for --record-audio
    std::unique_ptr<RawFile> file = std::make_unique<RawFile>();  // file channel 1
    int64_t bytes_read = 0;   // [bytes] read from capture files since the start (all files)
    int64_t opened_utc_ms = 0;  // [ms since 1970 UTC] system clock at the opening: the file's last frame
};

inline constexpr int16_t kChunkBytes = 2048;  // a multiple of the 4-byte frame

// The capture file cannot be used: the number the operator sees after "error"
// and the operating system's reason.
struct CaptureFileError {
    int number;
    std::string reason;
};

// The E and H samples of the 4-byte frame at bytes: two 16-bit little-endian values.
inline int16_t frame_sample(const uint8_t* bytes) {
    return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
}

// The capture file's path as the options name it.
std::string capture_path(const Options& options);
// Starts "wavepump /dt1 /sr<rate> /ch2" and the extra arguments in the background (SERVER=2).
void start_recorder(const Options& options, const std::vector<std::string>& extra_args, Platform& platform);
// Sleeps until the capture file may have appeared, or a key or the window wakes
// it, or timeout_ms (when >= 0) has passed.
void wait_capture_file(const Options& options, Platform& platform, int timeout_ms = -1);

// Opens the capture file when none is open; a missing file is the normal case.
// Throws CaptureFileError.
void open_capture_file(FileCapture& f, BlockScheduler& sched, const Options& options, Platform& platform);
// Reads the next chunk of the open file into chunk; deletes the file once it
// is used up (only the file that was read: one put in its place meanwhile
// stays). Returns the number of bytes read. Throws CaptureFileError.
int32_t read_chunk(FileCapture& f, BlockScheduler& sched, const Options& options, Platform& platform);
// Stores the frames read until a block is complete: true then (the rest stays
// for the next call), false once every frame read is stored.
bool next_block(FileCapture& f, SampleRing& ring, BlockScheduler& sched);

// --input: the capture path stays open while the recordings have frames to give.
void open_input_capture(FileCapture& f, const InputCapture& input);
// The next frames of --input's recordings as a chunk of the capture file's
// bytes; the clock takes each recording's own time. Returns the bytes.
int32_t read_input_chunk(FileCapture& f, InputCapture& input, SampleClock& clock);
// Sleeps until the next frames of --input are due (at most 10 ms).
void wait_input(const InputCapture& input, Platform& platform);
// The whole frames of the last chunk into f.recorded, interleaved E, H (for --record-audio).
const std::vector<int16_t>& chunk_frames(FileCapture& f);
