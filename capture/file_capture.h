// SPDX-License-Identifier: GPL-3.0-or-later
// Capture from the files "audio.dat" that the external recorder keeps writing.
//
// The recorder makes a file visible only when it is complete and writes the next
// one only after this side has deleted it, so the file's existence is the whole
// hand-over: measure once, read exactly that many bytes, delete.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "capture/sample_ring.h"
#include "platform/files.h"

struct Station;

struct FileCapture {
    int64_t file_len = 0;     // [bytes] length measured at the opening; 0 = none open
    int64_t unread = 0;       // [bytes] of the open file not yet read
    int16_t chunk_len = 2048; // [bytes] per pass; the last read of a file takes what is left
    std::vector<uint8_t> chunk;  // [chunk_len] the bytes of the last read
    std::vector<int16_t> recorded;  // the chunk's frames for --record-audio
    std::unique_ptr<RawFile> file = std::make_unique<RawFile>();  // file channel 1
    int64_t bytes_read = 0;   // [bytes] read from capture files since the start (all files)
    int64_t opened_utc_ms = 0;  // [ms since 1970 UTC] system clock at the opening: the file's last frame
};

inline constexpr int16_t kChunkBytes = 2048;  // a multiple of the 4-byte frame

// Starts "wavepump /dt1 /sr<rate> /ch2" in the background (SERVER=2).
void start_recorder(Station& st);
// One pass of the file loop's capture work: open when needed, read one chunk,
// store its frames and analyse every completed block. False when nothing was
// read (no capture file yet), so the loop may wait a little.
bool file_pass(Station& st);
// Sleeps until the capture file may have appeared, or a key or the window wakes
// it, or timeout_ms (when >= 0) has passed.
void wait_capture_file(Station& st, int timeout_ms = -1);

// The steps of file_pass.
// Opens the capture file when none is open; a missing file is the normal case.
void open_capture_file(Station& st);
// Reads the next chunk of the open file; deletes the file once it is used up
// (only the file that was read: one put in its place meanwhile stays).
// Returns the number of bytes read.
int32_t read_chunk(Station& st);
// The frames of the last chunk to --record-audio, as they arrive; first_utc_ms
// is the system clock's idea of the time of the first of them.
void record_chunk(Station& st, int64_t first_utc_ms);
// Stores the whole frames of the last chunk; analyses every block they complete.
void store_chunk(Station& st);
