// The OEM notifications of an update: the SMIs D1h to D5h, the OEM update
// bits of INT 15h function 25h, and the power button of the ACPI PM1 registers.
#ifndef TORLEK_OEM_H
#define TORLEK_OEM_H

#include <stdint.h>

// Notification `data` (0 to 4): SMI D1h + data on port B2h. Notification 2
// (D3h) answers with the accumulator the SMI handler leaves (1: reboot before
// the ME update); the others answer 0.
uint8_t QUIB_Control(int8_t data);
// CX from subfunction 01h, ANDed with `keep` and ORed with `set`, written back
// with subfunction 02h.
void OemUpdateBits(uint16_t keep, uint16_t set);
// Bit 8 of the PM1 enable register (port 802h). The first switch off notes
// how the bit was, for RestorePowerButton.
void PowerButton(bool enabled);
// For a run that ends while the power button is still switched off by it:
// puts the bit back as it was before, clearing first, when that switches the
// button on, the PM1 status latched in the meantime (as the normal path does).
void RestorePowerButton(void);
// Clears every latched PM1 status bit (port 800h, write-one-to-clear).
void ClearPowerStatus(void);

#endif
