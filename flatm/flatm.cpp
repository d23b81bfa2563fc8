// Flat real mode: the nesting, the saved descriptor registers, the A20 gate
// through the XMS driver, INT 15h or the keyboard controller, and put back as
// it was.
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

namespace {

// What the first enable did to the A20 gate, so that the last disable puts
// back exactly the gate DOS had: DOS and an XMS driver that loaded DOS high
// rely on it staying on.
enum A20Taken : uint8_t {
    kA20Untouched,   // on already, or on DOS 8 or later the gate is DOS's
    kA20Switched,    // it was off: switched on through INT 15h or the keyboard controller
    kA20ThroughXms,  // the XMS driver's local enable, undone by its local disable
};
A20Taken g_A20Taken;
farptr_t g_XmsEntry;

// The XMS driver's entry, when one is installed.
bool FindXmsDriver(farptr_t* entry) {
    MachRegs r = {};
    r.eax = 0x4300;
    MachInt(0x2F, &r);
    if ((r.eax & 0xFF) != 0x80) return false;
    r = MachRegs{};
    r.eax = 0x4310;
    MachInt(0x2F, &r);
    *entry = MK_FP(r.es, r.ebx);
    return true;
}

// An XMS driver function without arguments: AX = 1 for success.
bool XmsCall(uint8_t fn) {
    MachRegs r = {};
    r.eax = (uint32_t)fn << 8;
    MachFarCall(g_XmsEntry, &r);
    return (r.eax & 0xFFFF) == 1;
}

// Whether the gate is on: INT 15h 2402h, or, when the BIOS refuses it, the
// memory wrap: with the gate off FFFF:0210h is 0000:0200h, so a word written
// at the one is read back at the other.
bool A20IsOn() {
    MachRegs r = {};
    r.eax = 0x2402;
    MachInt(0x15, &r);
    if (!(r.flags & MACH_CARRY) && (r.eax & 0xFF00) == 0) return (r.eax & 0xFF) != 0;
    const farptr_t low = MK_FP(0x0000, 0x0200), high = MK_FP(0xFFFF, 0x0210);
    uint16_t flags = MachIrqSave();
    uint16_t kept = FarRead16(low);
    FarWrite16(low, (uint16_t)~FarRead16(high));
    bool on = FarRead16(high) != FarRead16(low);
    FarWrite16(low, kept);
    MachIrqRestore(flags);
    return on;
}

void TakeA20() {
    g_A20Taken = kA20Untouched;
    if ((RtTrueDosVersion() & 0xFF) >= 8) return;
    // Through the driver its own count stays right: its local disable
    // switches the gate off only when nothing else holds it on.
    if (FindXmsDriver(&g_XmsEntry) && XmsCall(0x05)) {
        g_A20Taken = kA20ThroughXms;
        return;
    }
    if (A20IsOn()) return;
    EnableGA20();
    g_A20Taken = kA20Switched;
}

void GiveBackA20() {
    if (g_A20Taken == kA20ThroughXms) XmsCall(0x06);
    else if (g_A20Taken == kA20Switched) DisableGA20();
    g_A20Taken = kA20Untouched;
}

}  // namespace

void EnableFlatModeOnly(void) { MachLoadFlatSegments(1); }
void DisableFlatModeOnly(void) { MachLoadFlatSegments(0); }

void EnableFlatMode(void) {
    if (++g_FlatNesting > 1) return;
    TakeA20();
    MachStoreDescriptorRegs(g_SavedGdtr, g_SavedIdtr);
    MachHoldGpFault(1);
    EnableFlatModeOnly();
}

void DisableFlatMode(void) {
    if (--g_FlatNesting != 0) return;
    DisableFlatModeOnly();
    MachLoadDescriptorRegs(g_SavedGdtr, g_SavedIdtr);
    MachHoldGpFault(0);
    GiveBackA20();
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
