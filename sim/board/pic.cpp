#include "sim/board/pic.h"

namespace torlek::sim {

bool InterruptControllerDevice::PortWrite(Board&, uint16_t port, unsigned size, uint32_t value, CpuRegs&) {
    if (size != 1 || (port != 0x20 && port != 0x21)) return false;
    uint8_t v = (uint8_t)value;
    if (port == 0x21) mask_ = v;
    else if ((v & 0x18) == 0x08 && (v & 0x02)) read_isr_ = v & 0x01;  // OCW3 with a read command
    return true;  // an EOI (OCW2) needs nothing: nothing is in service
}

bool InterruptControllerDevice::PortRead(Board&, uint16_t port, unsigned size, uint32_t* value) {
    if (size != 1 || (port != 0x20 && port != 0x21)) return false;
    *value = port == 0x21 ? mask_ : 0x00;  // no request, nothing in service (either register)
    return true;
}

}  // namespace torlek::sim
