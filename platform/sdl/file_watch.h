// SPDX-License-Identifier: GPL-3.0-or-later
// Wakes the window's event wait when a file appears: an inotify watch on the
// file's directory. On X11 the loop waits on the watch and the display
// connection together; elsewhere a thread reads the watch and posts an SDL
// event. The loop thus sleeps until a capture file is there, a key is pressed
// or the window needs it, with no periodic wake-up in between.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class FileWatch {
public:
    ~FileWatch() { stop(); }
    // Watches for path to be created, moved into place or closed after writing;
    // with_thread: a thread reads the watch and posts event_type(), else the
    // caller waits on fd() and calls drain(). False (with the reason) when the
    // kernel refuses the watch.
    bool start(const std::string& path, bool with_thread, std::string& why);
    bool watching() const { return inotify_fd_ >= 0; }
    bool threaded() const { return thread_.joinable(); }
    int fd() const { return inotify_fd_; }
    // Reads what the watch reported (without waiting); true when the file may
    // have appeared.
    bool drain();
    const std::string& path() const { return path_; }
    // True once since the last call when the file may have appeared.
    bool take_arrival() { return arrived_.exchange(false); }
    // The SDL event type posted on an arrival (registered at start).
    uint32_t event_type() const { return event_type_; }
    void stop();

private:
    void run();

    std::string path_;
    std::string name_;              // the last component of path_
    int inotify_fd_ = -1;
    int stop_fd_ = -1;              // eventfd written by stop()
    uint32_t event_type_ = 0;
    std::atomic<bool> arrived_{false};  // written by the watch thread, taken by the main loop
    std::thread thread_;
};
