// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sdl/file_watch.h"

#include <SDL.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Watches the directory rather than the file, so that a path that does not exist yet can be waited
// for. With a thread, run() reads the watch and passes an arrival on through arrived_ and an SDL
// event; without one, the caller polls fd() and calls drain() itself. A new start() first ends the
// previous watch.
bool FileWatch::start(const std::string& path, bool with_thread, std::string& why) {
    stop();
    path_ = path;
    const size_t slash = path.find_last_of('/');
    // "a.raw" is watched in ".", "/a.raw" in "/" and "/data/a.raw" in "/data".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    if (event_type_ == 0) {
        event_type_ = SDL_RegisterEvents(1);
        if (event_type_ == static_cast<uint32_t>(-1)) {
            event_type_ = 0;
            why = "no SDL event type left";
            return false;
        }
    }
    inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    stop_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (inotify_fd_ < 0 || stop_fd_ < 0 ||
        inotify_add_watch(inotify_fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        // The reason is taken before stop(), whose close calls may change errno.
        why = dir + ": " + std::strerror(errno);
        stop();
        return false;
    }
    if (with_thread) thread_ = std::thread([this] { run(); });
    return true;
}

bool FileWatch::drain() {
    alignas(struct inotify_event) char buf[4096];
    bool ours = false;
    for (;;) {
        const ssize_t n = read(inotify_fd_, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
            // An overflowed queue may have dropped the file's own event.
            if ((ev->mask & IN_Q_OVERFLOW) || (ev->len > 0 && name_ == ev->name)) ours = true;
            // Records vary in length: len counts the name with its padding, and is added to the
            // fixed header to reach the next one.
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
        }
    }
    return ours;
}

void FileWatch::run() {
    for (;;) {
        pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!drain()) continue;
        // Set before the event is posted, so that a loop woken by it finds the arrival.
        arrived_.store(true);
        SDL_Event e{};
        e.type = event_type_;
        SDL_PushEvent(&e);
    }
}

void FileWatch::stop() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(stop_fd_, &one, sizeof one);  // the thread wakes and ends
        // The thread must be gone before the descriptors it polls are closed.
        thread_.join();
    }
    if (inotify_fd_ >= 0) close(inotify_fd_);
    if (stop_fd_ >= 0) close(stop_fd_);
    inotify_fd_ = stop_fd_ = -1;
    arrived_.store(false);
}
