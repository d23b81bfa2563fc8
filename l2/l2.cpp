// The CMOS-defaults SMI: command 60h on port B2h with the physical address of
// the request in EBX.
#include "l2/l2.h"
#include "platform.h"

void L2LoadDefault(uint16_t high, uint16_t low) {
    MachOutByteEbx(0xB2, 0x60, ((uint32_t)high << 16) | low);
}
