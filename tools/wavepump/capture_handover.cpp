// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/wavepump/capture_handover.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>

namespace {

// Without inotify (its limits reached) the file is looked for at this interval.
constexpr int kFallbackPollMs = 3;

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

bool write_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

CaptureHandover::CaptureHandover(std::string name)
    : name_(std::move(name)), temp_(name_ + "." + std::to_string(getpid()) + ".part") {
    watch_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_fd_ >= 0 && inotify_add_watch(watch_fd_, directory_of(name_).c_str(), IN_DELETE | IN_MOVED_FROM) < 0) {
        close(watch_fd_);
        watch_fd_ = -1;
    }
}

CaptureHandover::~CaptureHandover() {
    unlink(temp_.c_str());
    if (watch_fd_ >= 0) close(watch_fd_);
}

std::vector<std::string> CaptureHandover::remove_stale_parts() const {
    std::vector<std::string> removed;
    const std::string dir = directory_of(name_);
    const size_t slash = name_.rfind('/');
    const std::string base = slash == std::string::npos ? name_ : name_.substr(slash + 1);
    const std::string prefix = base + ".", suffix = ".part";
    DIR* d = opendir(dir.c_str());
    if (!d) return removed;
    while (const dirent* e = readdir(d)) {
        // Exactly NAME.<pid>.part, as write() names them.
        const std::string n = e->d_name;
        if (n.size() <= prefix.size() + suffix.size() || n.rfind(prefix, 0) != 0 ||
            n.compare(n.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string digits = n.substr(prefix.size(), n.size() - prefix.size() - suffix.size());
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos || digits[0] == '0')
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        // Ours is stale too: this process has not written yet, so an earlier one
        // with the same number left it. A live process may be a recorder.
        if (pid != getpid() && !(kill(pid, 0) != 0 && errno == ESRCH)) continue;
        const std::string path = dir + "/" + n;
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (unlink(path.c_str()) == 0) removed.push_back(path);
    }
    closedir(d);
    return removed;
}

bool CaptureHandover::taken() const {
    struct stat info {};
    return lstat(name_.c_str(), &info) != 0 && errno == ENOENT;
}

bool CaptureHandover::wait_taken(const std::atomic<bool>& stop, int wake_fd, long limit_ms) const {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(limit_ms < 0 ? 0 : limit_ms);
    // The watch stands since the start, so a deletion between the look and the
    // wait is an event that ends the wait at once.
    while (!taken()) {
        if (stop.load()) return false;
        int timeout = -1;
        if (limit_ms >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return false;
            timeout = static_cast<int>(std::min<long long>(left + 1, 1 << 30));
        }
        if (watch_fd_ < 0) timeout = timeout < 0 ? kFallbackPollMs : std::min(timeout, kFallbackPollMs);
        pollfd fds[2] = {{watch_fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        if (poll(fds, 2, timeout) > 0 && (fds[0].revents & POLLIN)) {
            alignas(inotify_event) char events[4096];
            while (read(watch_fd_, events, sizeof events) > 0) {
            }
        }
    }
    return true;
}

bool CaptureHandover::write(const int16_t* frames, int count, std::string& why) {
    // The file holds little-endian samples, which is how this machine keeps them.
    static_assert(std::endian::native == std::endian::little, "capture files are little-endian");
    const size_t bytes = static_cast<size_t>(count) * 4;
    const int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = temp_ + ": " + std::strerror(errno);
        return false;
    }
    int err = write_all(fd, frames, bytes) ? 0 : errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        why = temp_ + ": " + std::strerror(err);
        unlink(temp_.c_str());
        return false;
    }
    // A hard link appears only where no file of that name is: a file the
    // consumer may still have open is never replaced.
    if (link(temp_.c_str(), name_.c_str()) == 0) {
        unlink(temp_.c_str());
        return true;
    }
    err = errno;
    if (err == EEXIST) {
        why = name_ + " appeared from another writer; is a second recorder running here?";
        unlink(temp_.c_str());
        return false;
    }
    // File systems without hard links: the name was free a moment ago, and
    // only the consumer removes it, so a rename is as good.
    if (std::rename(temp_.c_str(), name_.c_str()) == 0) return true;
    why = name_ + ": " + std::strerror(errno);
    unlink(temp_.c_str());
    return false;
}
