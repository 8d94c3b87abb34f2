// SPDX-License-Identifier: GPL-3.0-or-later
// The hand-over of capture files to moravine: "audio.dat" appears only when it is
// complete, and the next one is written only after the consumer deleted it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class CaptureHandover {
public:
    explicit CaptureHandover(std::string name = "audio.dat");
    ~CaptureHandover();  // removes the temporary file if a write was cut short
    CaptureHandover(const CaptureHandover&) = delete;
    CaptureHandover& operator=(const CaptureHandover&) = delete;

    // Removes the temporary files that recorders no longer running left beside
    // the capture file (killed before they could); returns their names.
    std::vector<std::string> remove_stale_parts() const;
    // True when no capture file is waiting (the consumer has taken the last one).
    bool taken() const;
    // Sleeps until the file is taken, woken by the kernel when it is deleted, or
    // when wake_fd (>= 0) becomes readable. False when stop was set, or when
    // limit_ms (>= 0) passed first.
    bool wait_taken(const std::atomic<bool>& stop, int wake_fd, long limit_ms = -1) const;
    // Writes frames (interleaved E, H) as the next capture file, under a temporary
    // name first; call only when taken(). False with the reason.
    bool write(const int16_t* frames, int count, std::string& why);

    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::string temp_;  // name_ + "." + pid + ".part", beside it
    int watch_fd_ = -1; // inotify on the directory: deletions and renames away
};
