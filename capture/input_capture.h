// SPDX-License-Identifier: GPL-3.0-or-later
// Recordings read by the station itself (--input): the frames of one file after
// the other enter the capture path where the capture files' frames do, as fast
// as the analysis takes them or (--realtime) at the recording's pace, and the
// columns take the recording's time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/sample_clock.h"
#include "capture/sound_file.h"

struct InputCapture {
    std::vector<std::string> paths;   // --input, in the order given
    size_t next = 0;                  // the next of paths to open
    std::unique_ptr<SoundFile> file;  // the file being read; nullptr between files
    bool on = false;                  // the station reads recordings
    bool ended = false;               // every file read, or one could not be
    std::string failure;              // why the reading ended early ("" when it did not)
    bool failure_told = false;        // ... and the operator has been told
    uint32_t rate = 0;                // [frames/s] of every file
    int64_t frames_read = 0;          // [frames] handed to the capture path, all files
    FrameTime start;                  // the time of the first frame of the first file
    std::vector<int16_t> frames;      // one read, interleaved E, H
    bool realtime = false;            // --realtime: no faster than the recording's own pace
    std::chrono::steady_clock::time_point paced_start{};
};

inline constexpr int kInputFrames = 512;  // frames per read at the recording's pace: one capture-file chunk
// Frames per read as fast as it goes: the blocks are the same, the reads fewer.
inline constexpr int kInputFramesAhead = 16384;

// Opens the first recording and checks its rate against SR= (given_rate <= 0:
// not given) and its time; false with the one line that says why it cannot be
// used. start_time is --start-time ("" = none); the rate of the recording is
// in input.rate afterwards.
bool open_input(InputCapture& input, const std::string& start_time, std::string& why);
// The time of the first frame of the recordings.
FrameTime input_start(const InputCapture& input);

// Reads the next frames (up to kInputFrames, kInputFramesAhead without
// --realtime) into input.frames, going on to the
// next file at the end of one; the clock is set to each file's own time where
// it has one (a file without continues the one before). Returns the number of
// frames, 0 when none are due yet (realtime) or the recordings have ended.
int read_input(InputCapture& input, SampleClock& clock);
// [ms] until the next frames are due (realtime), 0 when they are.
int input_wait_ms(const InputCapture& input);
