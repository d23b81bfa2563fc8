// The CMOS-defaults SMI.
#ifndef TORLEK_L2_H
#define TORLEK_L2_H

#include <stdint.h>

// Asks the BIOS to load the CMOS defaults from the request at high:low.
void L2LoadDefault(uint16_t high, uint16_t low);

#endif
