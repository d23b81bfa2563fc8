// Flat real mode, the A20 gate, and the accesses to memory above 1 MB.
#ifndef TORLEK_FLATM_H
#define TORLEK_FLATM_H

#include "platform.h"

// Nested: the first enable switches on (A20 first), the disable that brings the
// count back to 0 switches off and restores the GDT and IDT registers and the
// A20 gate as the first enable found it. With an XMS driver the gate is
// switched through the driver's local enable and disable; otherwise it is
// switched on only when it was off (INT 15h 2402h tells, or the memory wrap
// where the BIOS refuses that), and then off again. On a true DOS 8 or later
// the gate is left alone. While the count is above 0 the program holds vector
// 0Dh: a BIOS service that takes the 4 GB limits away (one that passes through
// protected mode) costs a general-protection fault that sets them again, not a hang.
void EnableFlatMode(void);
void DisableFlatMode(void);
void EnableFlatModeOnly(void);
void DisableFlatModeOnly(void);
void EnableGA20(void);
void DisableGA20(void);
// 1 when DS already has a limit above 64 KB.
uint16_t DetectFlatMode(void);
// Widths 1, 2, 4; any other width reads 0 and writes nothing.
uint32_t Read_EXT_Mem(uint32_t addr, uint16_t width);
void Write_EXT_Mem(uint32_t addr, uint32_t value, uint16_t width);
void FlatReadBlock(farptr_t dst, uint32_t src, uint32_t count);
void FlatWriteBlock(uint32_t dst, farptr_t src, uint32_t count);
void FlatCopyBlock(uint32_t dst, uint32_t src, uint32_t count);

// The nesting count (for tests and diagnostics).
extern uint16_t g_FlatNesting;

#endif
