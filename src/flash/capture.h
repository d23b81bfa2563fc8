// The capture of the board (/S<name>): the flash saved into <name>.BIN, then
// the board as the program found it (the BIOS's flash tables and records, the
// memory map and sizes, the XMS driver) written into <name>.JSN as a board
// profile for the simulated PC. A capture that cannot be written leaves
// neither file behind and ends the run with an error.
#ifndef TORLEK_FLASH_CAPTURE_H
#define TORLEK_FLASH_CAPTURE_H

void CaptureBoard(void);

#endif
