// RTS keying of a real serial port: COM1 = /dev/ttyS0, COM2 = /dev/ttyS1.
#pragma once

#include <cstdint>
#include <map>

class SerialPorts {
public:
    ~SerialPorts();
    bool present(int32_t port_base);
    void rts(int32_t port_base, bool on);

private:
    std::map<int32_t, int> fds_;  // open descriptors by I/O base
};
