// The board's BIOS flash service (fw/torlek.c).
#ifndef __TORLEK_H
#define __TORLEK_H

#include "types.h" // u8

// In SMM, at SeaBIOS's SMBASE relocation: a new boot (or a reset) begins.
void torlek_smm_start(void);
// Before boot: places the board's tables outside segment F000h.
void torlek_post(void);
// Every other SMI: the command byte of port B2h, the interrupted program's
// EAX (to answer in) and EBX.
void torlek_smi(u8 cmd, u32 *eax, u32 ebx);

#endif
