// SPDX-License-Identifier: GPL-3.0-or-later
// The service manager's side of a program: readiness, the watchdog and the
// stop, told to systemd through sd_notify, and the priority a line on stderr
// carries into the journal. Without a service manager every call is a no-op
// and lines go out as they are.
#pragma once

#include <chrono>
#include <string>

// The journal's priorities (syslog's numbers) of the lines a program writes.
enum class Priority { error = 3, warning = 4, notice = 5, info = 6 };

class ServiceNotify {
public:
    // Reads the manager's environment (NOTIFY_SOCKET, WATCHDOG_USEC) once.
    ServiceNotify();

    void ready();     // start-up is done: READY=1
    void stopping();  // the program is ending: STOPPING=1
    // Called by the loop that does the work, as often as it likes; pings the
    // watchdog (WATCHDOG=1) a few times within each watchdog interval. A loop
    // that stops calling stops the pings, and the manager restarts the program.
    void alive();
    // A short free-text state for systemctl status (STATUS=...).
    void status(const std::string& text);

    bool watchdog_on() const { return interval_.count() > 0; }
    // [us] how often a waiting loop wakes to ping; 0 = no watchdog.
    std::chrono::microseconds ping_interval() const { return interval_; }

private:
    bool manager_ = false;                        // NOTIFY_SOCKET was set
    std::chrono::microseconds interval_{0};       // [us] between pings; 0 = no watchdog
    std::chrono::steady_clock::time_point last_ping_{};
};

// The line as it goes to stderr: with the journal's "<N>" priority prefix when
// stderr is a stream of the journal (JOURNAL_STREAM names it), else unchanged.
std::string journal_line(Priority priority, const std::string& text);
