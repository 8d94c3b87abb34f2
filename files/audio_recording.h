// SPDX-License-Identifier: GPL-3.0-or-later
// The raw stereo input recorded as it arrives (moravine --record-audio, wavepump
// /rec:): 16-bit WAV files (up to 4 GB; RF64 for a name that ends in .rf64)
// written through libsndfile, one file per name of a strftime pattern in UTC,
// each with a BWF bext chunk that holds the UTC time of its first frame. A file
// is written under a temporary name and renamed when it is complete, at the
// change to the next name or at the end of the run, so that a recorder killed
// at any moment leaves every earlier file whole.
#pragma once

#include <cstdint>
#include <string>

#include "capture/sample_clock.h"

typedef struct sf_private_tag SNDFILE;

struct AudioRecording {
    std::string pattern;      // strftime pattern in UTC of the files' names
    std::string originator;   // the bext chunk's originator ("moravine", "wavepump")
    uint32_t rate = 0;        // [frames/s] of the input
    bool on = false;          // recording; a write error clears it for the rest of the run
    SNDFILE* file = nullptr;  // the file being written; nullptr before the first frames
    std::string path;         // its name once complete
    std::string part_path;    // the name it is written under
    int64_t frames = 0;       // [frames] written in all (the number of the next frame)
    int64_t file_frames = 0;  // [frames] in the file being written
    bool rf64 = false;        // it is an RF64 file (no 4 GB limit)

    AudioRecording() = default;
    AudioRecording(const AudioRecording&) = delete;
    AudioRecording& operator=(const AudioRecording&) = delete;
    ~AudioRecording();  // the file being written is completed
};

// Starts a recording at rate frames/s; false with the reason when the pattern
// gives no name. Nothing is written before the first frames.
bool start_recording(AudioRecording& rec, const std::string& pattern, uint32_t rate, const std::string& originator,
                     std::string& why);

// Writes n interleaved E, H frames. first_utc_ms is the system clock's idea of
// the UTC time of the first of them [ms since 1970]; it dates a new file (the
// first, and each at a change of name) and is then the clock's anchor at that
// frame, while within a file the frames count on from its first (clock, whose
// frame numbers are rec.frames). False with the reason on a write error (the
// recording then stops, with the files so far complete).
bool record_frames(AudioRecording& rec, SampleClock& clock, const int16_t* frames, int n, int64_t first_utc_ms,
                   std::string& why);

// Completes the file being written (its final name); false with the reason.
bool finish_recording(AudioRecording& rec, std::string& why);

// The bext chunk's origination date and time and time reference [frames] of a
// first frame: its UTC second, and the frames after that second.
struct BextTime {
    std::string date;  // "yyyy-mm-dd"
    std::string time;  // "hh:mm:ss"
    uint64_t reference = 0;
};
BextTime bext_of(const FrameTime& first);
