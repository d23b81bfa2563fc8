// The master interrupt controller (8259A at ports 20h/21h), as far as a program
// looks at it: the request and in-service registers, read after an OCW3 that
// selects one (the request register after power-on), and the mask. The
// simulated PC raises no hardware interrupt through it, so nothing is ever
// requested or in service; a handler of vector 0Dh tells a general-protection
// fault from IRQ 5 by that.
#ifndef TORLEK_SIM_PIC_H
#define TORLEK_SIM_PIC_H

#include "sim/board/device.h"

namespace torlek::sim {

class InterruptControllerDevice : public Device {
public:
    std::string Name() const override { return "pic"; }
    bool PortWrite(Board& board, uint16_t port, unsigned size, uint32_t value, CpuRegs& regs) override;
    bool PortRead(Board& board, uint16_t port, unsigned size, uint32_t* value) override;

private:
    bool read_isr_ = false;  // OCW3 chose the in-service register
    uint8_t mask_ = 0xB8;    // IRQ 0, 1, 2 and 6 enabled, as the BIOS leaves it
};

}  // namespace torlek::sim

#endif
