// Destroying the CMOS checksum: both checksum pairs cleared and the bad-checksum
// bit of the diagnostic status byte set.
#include "dos/driver.h"
#include "flash/phases.h"

void DestroyCmosChecksum(void) {
    uint8_t CurChecksum = ReadCmos(0x2E);
    WriteCmos(0x2E, (uint8_t)~CurChecksum);
    WriteCmos(0x2E, 0);
    WriteCmos(0x2F, 0);
    WriteCmos(0x3E, 0);
    WriteCmos(0x3F, 0);
    uint8_t diag = ReadCmos(0x0E);
    WriteCmos(0x0E, (uint8_t)(diag | 0x40));
}
