#include "tools/wavepump/capture_handover.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {
constexpr auto kPoll = std::chrono::milliseconds(3);
}

CaptureHandover::CaptureHandover(std::string name)
    : name_(std::move(name)), temp_(name_ + "." + std::to_string(getpid()) + ".part") {}

CaptureHandover::~CaptureHandover() { unlink(temp_.c_str()); }

bool CaptureHandover::taken() const {
    struct stat info {};
    return lstat(name_.c_str(), &info) != 0 && errno == ENOENT;
}

bool CaptureHandover::wait_taken(const std::atomic<bool>& stop, long limit_ms) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms < 0 ? 0 : limit_ms);
    while (!taken()) {
        if (stop.load()) return false;
        if (limit_ms >= 0 && std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

bool CaptureHandover::write(const int16_t* frames, int count, std::string& why) {
    bytes_.resize(static_cast<size_t>(count) * 4);
    for (size_t i = 0; i < static_cast<size_t>(count) * 2; ++i) {
        const auto u = static_cast<uint16_t>(frames[i]);
        bytes_[2 * i] = static_cast<uint8_t>(u & 0xFF);
        bytes_[2 * i + 1] = static_cast<uint8_t>(u >> 8);
    }
    std::FILE* f = std::fopen(temp_.c_str(), "wb");
    if (!f) {
        why = temp_ + ": " + std::strerror(errno);
        return false;
    }
    const bool wrote = std::fwrite(bytes_.data(), 1, bytes_.size(), f) == bytes_.size();
    int err = wrote ? 0 : errno;
    if (std::fclose(f) != 0 && err == 0) err = errno;
    if (!wrote || err != 0) {
        why = temp_ + ": " + std::strerror(err ? err : EIO);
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
