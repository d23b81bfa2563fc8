// Port and CMOS access.
#include "dos/driver.h"
#include "platform.h"

void OutPortByte(uint16_t Port, uint8_t Value) { MachOutByte(Port, Value); }
uint8_t InPortByte(uint16_t Port) { return MachInByte(Port); }

// The index goes to port 70h as given; bit 7 (the NMI mask) is not touched
// separately.
uint8_t ReadCmos(uint8_t Reg) {
    OutPortByte(0x70, Reg);
    return InPortByte(0x71);
}

void WriteCmos(uint8_t Reg, uint8_t Value) {
    OutPortByte(0x70, Reg);
    OutPortByte(0x71, Value);
}
