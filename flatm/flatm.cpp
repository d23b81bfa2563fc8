// Flat real mode: the nesting, the saved descriptor registers, the A20 gate
// through INT 15h or the keyboard controller.
#include "flatm/flatm.h"

#include "rt/rt.h"

uint16_t g_FlatNesting;

namespace {

uint8_t g_SavedGdtr[6];
uint8_t g_SavedIdtr[6];

// Polls of the keyboard controller's status before giving up on it: a
// controller that never empties its input buffer must not hang the program.
const uint32_t kKbcPolls = 0x20000;

void WaitKbcInputEmpty() {
    for (uint32_t i = 0; i < kKbcPolls; ++i)
        if (!(MachInByte(0x64) & 0x02)) return;
}

void WriteKbcOutputPort(uint8_t value) {
    uint16_t flags = MachIrqSave();
    WaitKbcInputEmpty();
    MachOutByte(0x64, 0xD1);  // write output port
    MachIoDelay();
    WaitKbcInputEmpty();
    MachOutByte(0x60, value);
    MachIoDelay();
    WaitKbcInputEmpty();
    MachOutByte(0x64, 0xFF);  // pulse no output line
    MachIoDelay();
    WaitKbcInputEmpty();
    MachIrqRestore(flags);
    WaitKbcInputEmpty();
}

// On a true DOS version 8 or later the gate is left alone; otherwise INT 15h
// 2401h/2400h, and the keyboard controller when the BIOS refuses.
void SwitchA20(bool on) {
    if ((RtTrueDosVersion() & 0xFF) >= 8) return;
    MachRegs r = {};
    r.eax = on ? 0x2401 : 0x2400;
    MachInt(0x15, &r);
    if (!(r.flags & MACH_CARRY)) return;
    WriteKbcOutputPort(on ? 0xDF : 0xDD);
}

}  // namespace

void EnableGA20(void) { SwitchA20(true); }
void DisableGA20(void) { SwitchA20(false); }

void EnableFlatModeOnly(void) { MachLoadFlatSegments(1); }
void DisableFlatModeOnly(void) { MachLoadFlatSegments(0); }

void EnableFlatMode(void) {
    if (++g_FlatNesting > 1) return;
    EnableGA20();
    MachStoreDescriptorRegs(g_SavedGdtr, g_SavedIdtr);
    EnableFlatModeOnly();
}

void DisableFlatMode(void) {
    if (--g_FlatNesting != 0) return;
    DisableFlatModeOnly();
    MachLoadDescriptorRegs(g_SavedGdtr, g_SavedIdtr);
    DisableGA20();
}

uint16_t DetectFlatMode(void) { return MachDetectFlatMode(); }

uint32_t Read_EXT_Mem(uint32_t addr, uint16_t width) {
    if (width != 1 && width != 2 && width != 4) return 0;
    return MachPhysRead(addr, (uint8_t)width);
}

void Write_EXT_Mem(uint32_t addr, uint32_t value, uint16_t width) {
    if (width != 1 && width != 2 && width != 4) return;
    MachPhysWrite(addr, value, (uint8_t)width);
}

void FlatReadBlock(farptr_t dst, uint32_t src, uint32_t count) { MachFlatCopy(FarLinear(dst), src, count); }
void FlatWriteBlock(uint32_t dst, farptr_t src, uint32_t count) { MachFlatCopy(dst, FarLinear(src), count); }
void FlatCopyBlock(uint32_t dst, uint32_t src, uint32_t count) { MachFlatCopy(dst, src, count); }
