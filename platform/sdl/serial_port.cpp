// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sdl/serial_port.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// Maps two I/O bases to tty devices and keeps one open descriptor for each port that answered a
// modem status query. present() is the only place that fills fds_, so rts() does nothing for a
// base until present() has returned true for it.
const char* serial_device_path(int32_t port_base) {
    switch (port_base) {
        case 0x3F8: return "/dev/ttyS0";
        case 0x2F8: return "/dev/ttyS1";
        default: return nullptr;
    }
}

namespace {

// TIOCMBIS and TIOCMBIC change just the bits given in lines, so keying RTS leaves DTR as it was.
void set_lines(int fd, int lines, bool on) { (void)ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &lines); }

}  // namespace

SerialPorts::~SerialPorts() {
    for (auto& [base, fd] : fds_) {
        set_lines(fd, TIOCM_RTS, false);
        ::close(fd);
    }
}

bool SerialPorts::present(int32_t port_base) {
    auto it = fds_.find(port_base);
    if (it != fds_.end()) {
        int bits = 0;
        // A repeated check queries the stored descriptor and does not touch the lines, so it
        // cannot disturb RTS.
        return ioctl(it->second, TIOCMGET, &bits) == 0;
    }
    const char* path = serial_device_path(port_base);
    if (path == nullptr) return false;
    // Non-blocking: a port without carrier must not hold up the start-up.
    int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "moravine: %s: %s\n", path, std::strerror(errno));
        return false;
    }
    int bits = 0;
    if (ioctl(fd, TIOCMGET, &bits) != 0) {
        // errno is read before close() can overwrite it.
        std::fprintf(stderr, "moravine: %s: %s\n", path, std::strerror(errno));
        ::close(fd);
        return false;
    }
    set_lines(fd, TIOCM_DTR | TIOCM_RTS, false);
    fds_[port_base] = fd;
    return true;
}

void SerialPorts::rts(int32_t port_base, bool on) {
    auto it = fds_.find(port_base);
    if (it == fds_.end()) return;
    set_lines(it->second, TIOCM_RTS, on);
}
