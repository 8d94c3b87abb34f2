#include "platform/sdl/serial_port.h"

SerialPorts::~SerialPorts() {}
bool SerialPorts::present(int32_t) { return false; }
void SerialPorts::rts(int32_t, bool) {}
