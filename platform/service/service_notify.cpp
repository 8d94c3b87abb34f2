// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/service/service_notify.h"

#include <sys/stat.h>
#include <systemd/sd-daemon.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Four pings within each watchdog interval: a loop delayed by a slow block or
// a busy machine is not taken for a stalled one.
constexpr int kPingsPerInterval = 4;

bool stderr_is_journal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream) return false;
    unsigned long long dev = 0, ino = 0;
    if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2) return false;
    struct stat st {};
    return fstat(2, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == dev &&
           static_cast<unsigned long long>(st.st_ino) == ino;
}

}  // namespace

ServiceNotify::ServiceNotify() {
    manager_ = std::getenv("NOTIFY_SOCKET") != nullptr;
    uint64_t usec = 0;
    // Only when the watchdog is meant for this process (WATCHDOG_PID, when set, is ours).
    if (manager_ && sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
        interval_ = std::chrono::microseconds(usec / kPingsPerInterval);
}

void ServiceNotify::ready() {
    if (!manager_) return;
    sd_notify(0, "READY=1");
    last_ping_ = std::chrono::steady_clock::now();
}

void ServiceNotify::stopping() {
    if (manager_) sd_notify(0, "STOPPING=1");
}

void ServiceNotify::alive() {
    if (!watchdog_on()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ping_ < interval_) return;
    sd_notify(0, "WATCHDOG=1");
    last_ping_ = now;
}

void ServiceNotify::status(const std::string& text) {
    if (manager_) sd_notify(0, ("STATUS=" + text).c_str());
}

std::string journal_line(Priority priority, const std::string& text) {
    static const bool journal = stderr_is_journal();
    if (!journal) return text;
    return "<" + std::to_string(static_cast<int>(priority)) + ">" + text;
}
