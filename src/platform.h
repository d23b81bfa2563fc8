// The machine, as the program sees it.
//
// Everything TORLEK does to the PC goes through the primitives declared here:
// port I/O, software interrupts with a register block, far calls into resident
// code, far and physical memory access, and the few processor operations of flat
// real mode. TORLEK.EXE implements them with inline assembly (src/platform/dos/);
// the host build implements them on the simulated PC (sim/mach_host.cpp). Nothing above this header
// knows which of the two it runs on.
//
// Only freestanding headers may be used by the program and its runtime.
#ifndef TORLEK_PLATFORM_H
#define TORLEK_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

// A real-mode far pointer: segment in the high word, offset in the low word.
// It designates the byte at segment * 16 + offset.
typedef uint32_t farptr_t;

#define FAR_NULL ((farptr_t)0)
#define MK_FP(seg, off) ((farptr_t)(((uint32_t)(uint16_t)(seg) << 16) | (uint16_t)(off)))
#define FP_SEG(fp) ((uint16_t)((uint32_t)(fp) >> 16))
#define FP_OFF(fp) ((uint16_t)(fp))

// Linear (physical, below 1 MB + 64 KB) address of a far pointer.
static inline uint32_t FarLinear(farptr_t fp) {
    return (uint32_t)FP_SEG(fp) * 16u + FP_OFF(fp);
}
// The normalised far pointer (offset 0..15) of a linear address below 1 MB.
static inline farptr_t LinearFar(uint32_t lin) {
    return MK_FP((lin >> 4) & 0xFFFFu, lin & 0xFu);
}
// fp + n bytes, normalised: buffers may be larger than 64 KB. Not static: the
// DOS build keeps one copy of it for the whole program, not one per module.
inline farptr_t FarAdd(farptr_t fp, uint32_t n) {
    return LinearFar(FarLinear(fp) + n);
}

// Register block of a software interrupt or far call. On entry every field is
// loaded into the processor (flags: only the carry flag, bit 0, is preset); on
// return every field holds what the callee left.
struct MachRegs {
    uint32_t eax, ebx, ecx, edx, esi, edi, ebp;
    uint16_t ds, es;
    uint16_t flags;
};

#define MACH_CARRY 0x0001u

// Where a call that takes a pointer to a program buffer expects it.
enum MachBufReg { MACH_AT_DS_DX = 0, MACH_AT_DS_SI = 1, MACH_AT_ES_DI = 2 };
// Which way the buffer's bytes travel.
enum MachBufDir { MACH_TO_CALLEE = 1, MACH_FROM_CALLEE = 2, MACH_BOTH_WAYS = 3 };
// The largest program buffer a pointer-carrying call can take.
#define MACH_XFER_MAX 0x1000u

// The primitives written in assembly (src/platform/dos/*.S) take their
// arguments on the stack, whatever convention the compiled code uses between
// its own functions (TORLEK.EXE passes them in registers).
#if defined(__i386__)
#define MACH_ASM __attribute__((regparm(0)))
#else
#define MACH_ASM
#endif

extern "C" {

// --- software interrupts and far calls -----------------------------------
MACH_ASM void MachInt(uint8_t vec, MachRegs* r);
// As MachInt, with `buf` (a program variable, `len` bytes) passed by the pair
// of registers `where`; the segment register and the offset register given by
// `where` are set by the primitive.
void MachIntBuf(uint8_t vec, MachRegs* r, void* buf, uint16_t len, uint8_t where, uint8_t dir);
// Far call of resident code (the XMS driver entry) with a register block.
MACH_ASM void MachFarCall(farptr_t entry, MachRegs* r);
void MachFarCallBuf(farptr_t entry, MachRegs* r, void* buf, uint16_t len, uint8_t where,
                    uint8_t dir);

// --- I/O ports ----------------------------------------------------------------
uint8_t MachInByte(uint16_t port);
uint16_t MachInWord(uint16_t port);
void MachOutByte(uint16_t port, uint8_t value);
void MachOutWord(uint16_t port, uint16_t value);
// Writes `value` to `port` (an SMI command port) and returns the low byte of the
// accumulator as the system-management code left it.
uint8_t MachOutByteAnswer(uint16_t port, uint8_t value);
// Writes `value` to `port` while EBX holds `ebx` (a software SMI with a 32-bit
// parameter); the caller's registers are preserved.
void MachOutByteEbx(uint16_t port, uint8_t value, uint32_t ebx);
// A short I/O settling delay.
void MachIoDelay(void);

// --- far memory (real-mode addresses) -----------------------------------------
uint8_t FarRead8(farptr_t p);
uint16_t FarRead16(farptr_t p);
uint32_t FarRead32(farptr_t p);
void FarWrite8(farptr_t p, uint8_t v);
void FarWrite16(farptr_t p, uint16_t v);
void FarWrite32(farptr_t p, uint32_t v);
// Copies between far memory and program variables; n at most 0xFFFF and the far
// range must not wrap its segment (normalise with FarAdd first).
void FarGet(void* dst, farptr_t src, uint16_t n);
void FarPut(farptr_t dst, const void* src, uint16_t n);
void FarCopy(farptr_t dst, farptr_t src, uint16_t n);
void FarFill(farptr_t dst, uint8_t value, uint16_t n);
// 0 when equal, else non-zero.
int FarCompare(farptr_t a, farptr_t b, uint16_t n);
// The index of the first of the n bytes at p that equals `value`, n when none
// does (the range as for FarGet).
uint16_t FarFind(farptr_t p, uint8_t value, uint16_t n);

// --- processor -------------------------------------------------------------------
// The machine status word (bit 0: protection enable).
uint16_t MachReadMsw(void);

// Interrupt flag: saves the flags and disables interrupts / restores them.
uint16_t MachIrqSave(void);
void MachIrqRestore(uint16_t flags);

// --- flat real mode -----------------------------------------------------------------
// Gives DS and ES the 4 GB limit (flat = 1) or the 64 KB real-mode limit
// (flat = 0) through the program's descriptor table: with interrupts off, masks
// the NMI (port 70h := 8Dh), loads the GDT register with the table, sets the
// protection-enable bit of CR0, loads DS and ES with selector 08h (flat) or 10h,
// clears the bit again and restores DS and ES, whose hidden limits stay.
MACH_ASM void MachLoadFlatSegments(uint8_t flat);
// The GDT and IDT registers (16-bit limit, 32-bit base: 6 bytes each).
MACH_ASM void MachStoreDescriptorRegs(uint8_t* gdtr, uint8_t* idtr);
// Loads the IDT register, then the GDT register.
MACH_ASM void MachLoadDescriptorRegs(const uint8_t* gdtr, const uint8_t* idtr);
// 1 when a word can be read through DS (segment 0) at offset 10000h, 0 when
// that read faults (the fault is caught through the INT 0Dh vector, which is
// put back afterwards).
MACH_ASM uint16_t MachDetectFlatMode(void);
// Vector 0Dh held (1) by the program's general-protection handler for flat
// real mode, which sets the 4 GB limits again when a BIOS service took them
// away and retries the access (IRQ 5 goes on to the vector before), or given
// back (0).
MACH_ASM void MachHoldGpFault(uint8_t hold);
// The faults that handler recovered from since the program started.
MACH_ASM uint32_t MachGpRecoveries(void);
// Physical memory through a zero-based segment with the 4 GB limit (flat real
// mode on): widths 1, 2 and 4.
MACH_ASM uint32_t MachPhysRead(uint32_t addr, uint8_t width);
MACH_ASM void MachPhysWrite(uint32_t addr, uint32_t value, uint8_t width);
// Copies n bytes upwards between physical addresses with one string move.
MACH_ASM void MachFlatCopy(uint32_t dst, uint32_t src, uint32_t n);

// --- Ctrl-C, Ctrl-Break and critical errors ------------------------------------------
// The program's own handlers, for the vectors 23h (Ctrl-C: DOS calls it at its
// next look at the keyboard), 1Bh (Ctrl-Break: the BIOS's keyboard interrupt
// calls it) and 24h (a critical error of a DOS call), in that order. The first
// two note the key and return, so that DOS carries on with the call it was
// making; the third answers Fail, so that the DOS call returns an error. The
// caller installs and restores the vectors (INT 21h 25h and 35h).
MACH_ASM void MachBreakHandlers(farptr_t handlers[3]);
// The Ctrl-C and Ctrl-Break keys the handlers noted since the last call.
MACH_ASM uint16_t MachTakeBreaks(void);

// Ends the process with an exit status; never returns.
[[noreturn]] void MachExit(uint8_t status);

}  // extern "C"

#endif
