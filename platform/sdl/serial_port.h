// SPDX-License-Identifier: GPL-3.0-or-later
// RTS keying of a real serial port: COM1 = /dev/ttyS0, COM2 = /dev/ttyS1.
//
// A port is opened by its presence check and kept open to the end of the run;
// RTS is switched only on a port that answered. Opening a tty raises DTR and
// RTS, so the check drops both at once, as the PC version clears the modem
// control register.
#pragma once

#include <cstdint>
#include <map>

class SerialPorts {
public:
    SerialPorts() = default;
    SerialPorts(const SerialPorts&) = delete;
    SerialPorts& operator=(const SerialPorts&) = delete;
    ~SerialPorts();  // RTS off, then the descriptors are closed

    // True when the device of the I/O base opens and answers a modem status query.
    bool present(int32_t port_base);
    void rts(int32_t port_base, bool on);

private:
    std::map<int32_t, int> fds_;  // open descriptors by I/O base, ports that answered only
};

// The device of a PC serial port's I/O base; nullptr for any other base.
const char* serial_device_path(int32_t port_base);
