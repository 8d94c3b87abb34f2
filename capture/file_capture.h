// Capture from the files "audio.dat" that the external recorder keeps writing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/files.h"

struct Station;

struct FileCapture {
    int32_t file_len = 0;     // [bytes] length measured at the opening; 0 = none open
    int32_t unread = 0;       // [bytes] of the open file not yet read
    int16_t chunk_len = 2048; // [bytes] per pass
    std::vector<uint8_t> chunk;  // [chunk_len] the bytes of the last read
    std::unique_ptr<RawFile> file = std::make_unique<RawFile>();  // file channel 1
};

// Starts "wavepump /dt1 /sr<rate> /ch2" in the background (SERVER=2).
void start_recorder(Station& st);
// One pass of the file loop's capture work: open when needed, read one chunk,
// store its frames and analyse every completed block. False when nothing was
// read (no capture file yet), so the loop may wait a little.
bool file_pass(Station& st);
