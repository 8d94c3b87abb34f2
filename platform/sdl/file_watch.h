// Wakes the window's event wait when a file appears: an inotify watch on the
// file's directory, read by a thread that posts an SDL event for the main loop.
// The loop thus sleeps until a capture file is there, a key is pressed or the
// window needs it, with no periodic wake-up in between.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class FileWatch {
public:
    ~FileWatch() { stop(); }
    // Watches for path to be created, moved into place or closed after writing.
    // False (with the reason) when the kernel refuses the watch.
    bool start(const std::string& path, std::string& why);
    bool watching() const { return thread_.joinable(); }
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
