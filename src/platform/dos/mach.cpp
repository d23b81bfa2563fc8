// The machine primitives of TORLEK.EXE: real-mode x86 under DOS.
//
// While compiled code runs, DS = SS = ES = the program's data segment and every
// pointer is a 32-bit offset into it (high word 0). FS is used for far access.
#include "platform.h"

namespace {

// Wraps port instructions, far memory access, interrupt-flag control and software interrupts in
// inline assembly. Far reads and writes of one value load FS and leave DS and ES alone, while the
// block operations replace DS or ES for the length of one string instruction and then put them
// back. Calls that carry a program buffer first turn its near pointer into a segment and offset in
// the register block, then go through MachInt or MachFarCall.
inline uint16_t DataSegment() {
    uint16_t ds;
    asm volatile("movw %%ds, %0" : "=r"(ds));
    return ds;
}

inline uint16_t NearOffset(const void* p) { return (uint16_t)(uintptr_t)p; }

// Overwrites just the chosen register pair; the other fields stay as the caller set them. The
// offset is zero-extended, so the upper half of the 32-bit register is 0.
void SetBufRegs(MachRegs* r, void* buf, uint8_t where) {
    uint16_t ds = DataSegment();
    uint16_t off = NearOffset(buf);
    switch (where) {
        case MACH_AT_DS_SI: r->ds = ds; r->esi = off; break;
        case MACH_AT_ES_DI: r->es = ds; r->edi = off; break;
        default: r->ds = ds; r->edx = off; break;
    }
}

}  // namespace

extern "C" {

// The length and direction go unused here, since the callee works on the program's buffer in
// place.
void MachIntBuf(uint8_t vec, MachRegs* r, void* buf, uint16_t, uint8_t where, uint8_t) {
    SetBufRegs(r, buf, where);
    MachInt(vec, r);
}

void MachFarCallBuf(farptr_t entry, MachRegs* r, void* buf, uint16_t, uint8_t where, uint8_t) {
    SetBufRegs(r, buf, where);
    MachFarCall(entry, r);
}

uint8_t MachInByte(uint16_t port) {
    uint8_t v;
    asm volatile("inb %w1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

uint16_t MachInWord(uint16_t port) {
    uint16_t v;
    asm volatile("inw %w1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

void MachOutByte(uint16_t port, uint8_t value) {
    asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port));
}

void MachOutWord(uint16_t port, uint16_t value) {
    asm volatile("outw %0, %w1" : : "a"(value), "Nd"(port));
}

uint8_t MachOutByteAnswer(uint16_t port, uint8_t value) {
    uint32_t a = value;
    // The system-management code may change any register; it answers in AL.
    asm volatile("outb %%al, %w1" : "+a"(a) : "Nd"(port) : "memory", "cc");
    return (uint8_t)a;
}

void MachOutByteEbx(uint16_t port, uint8_t value, uint32_t ebx) {
    // The memory clobber makes the compiler finish pending stores before the port write and reload
    // values after it, as the SMI handler may read or change memory.
    asm volatile("outb %%al, %w1" : : "a"(value), "Nd"(port), "b"(ebx) : "memory");
}

void MachIoDelay(void) {
    // Two jumps to the next instruction: enough for the bus to settle, and no
    // port traffic of its own.
    asm volatile("jmp 1f\n1:\tjmp 1f\n1:");
}

uint8_t FarRead8(farptr_t p) {
    uint8_t v;
    // The offset is widened to 32 bits because the access uses 32-bit addressing; stray upper bits
    // would point outside the segment. The q constraint keeps the value in a register that has a
    // byte form.
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
                 : "=q"(v) : "r"(FP_SEG(p)), "r"((uint32_t)FP_OFF(p)) : "memory");
    return v;
}

uint16_t FarRead16(farptr_t p) {
    uint16_t v;
    asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0"
                 : "=r"(v) : "r"(FP_SEG(p)), "r"((uint32_t)FP_OFF(p)) : "memory");
    return v;
}

uint32_t FarRead32(farptr_t p) {
    uint32_t v;
    asm volatile("movw %w1, %%fs\n\tmovl %%fs:(%2), %0"
                 : "=r"(v) : "r"(FP_SEG(p)), "r"((uint32_t)FP_OFF(p)) : "memory");
    return v;
}

void FarWrite8(farptr_t p, uint8_t v) {
    asm volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%1)"
                 : : "r"(FP_SEG(p)), "r"((uint32_t)FP_OFF(p)), "q"(v) : "memory");
}

void FarWrite16(farptr_t p, uint16_t v) {
    asm volatile("movw %w0, %%fs\n\tmovw %2, %%fs:(%1)"
                 : : "r"(FP_SEG(p)), "r"((uint32_t)FP_OFF(p)), "r"(v) : "memory");
}

void FarWrite32(farptr_t p, uint32_t v) {
    asm volatile("movw %w0, %%fs\n\tmovl %2, %%fs:(%1)"
                 : : "r"(FP_SEG(p)), "r"((uint32_t)FP_OFF(p)), "r"(v) : "memory");
}

// String moves: DS:ESI -> ES:EDI with ECX bytes; the segment registers are set
// by push/pop around the move, with register operands only.
// FarGet and FarCompare go by dwords, then the bytes left.
void FarGet(void* dst, farptr_t src, uint16_t n) {
    uint32_t si = FP_OFF(src), di = NearOffset(dst), cx = n >> 2;
    asm volatile("pushw %%ds\n\tmovw %w3, %%ds\n\trep movsl\n\tmovl %4, %%ecx\n\trep movsb\n\tpopw %%ds"
                 : "+S"(si), "+D"(di), "+c"(cx) : "r"(FP_SEG(src)), "r"((uint32_t)(n & 3)) : "memory");
}

void FarPut(farptr_t dst, const void* src, uint16_t n) {
    uint32_t si = NearOffset(src), di = FP_OFF(dst), cx = n;
    asm volatile("pushw %%es\n\tmovw %w3, %%es\n\trep movsb\n\tpopw %%es"
                 : "+S"(si), "+D"(di), "+c"(cx) : "r"(FP_SEG(dst)) : "memory");
}

void FarCopy(farptr_t dst, farptr_t src, uint16_t n) {
    uint32_t si = FP_OFF(src), di = FP_OFF(dst), cx = n;
    // Both segments share one register, as the string move already takes ESI, EDI and ECX. With
    // dst segment 9000h and src segment F000h this is 9000F000h: the low half loads DS, then the
    // rotation by 16 brings 9000h down for ES.
    uint32_t segs = ((uint32_t)FP_SEG(dst) << 16) | FP_SEG(src);
    asm volatile("pushw %%ds\n\tpushw %%es\n\tmovw %w3, %%ds\n\trorl $16, %3\n\t"
                 "movw %w3, %%es\n\trep movsb\n\tpopw %%es\n\tpopw %%ds"
                 : "+S"(si), "+D"(di), "+c"(cx), "+r"(segs) : : "memory");
}

void FarFill(farptr_t dst, uint8_t value, uint16_t n) {
    uint32_t di = FP_OFF(dst), cx = n;
    asm volatile("pushw %%es\n\tmovw %w3, %%es\n\trep stosb\n\tpopw %%es"
                 : "+D"(di), "+c"(cx) : "a"(value), "r"(FP_SEG(dst)) : "memory");
}

int FarCompare(farptr_t a, farptr_t b, uint16_t n) {
    uint32_t si = FP_OFF(a), di = FP_OFF(b), cx = n >> 2;
    uint32_t segs = ((uint32_t)FP_SEG(b) << 16) | FP_SEG(a);
    uint8_t differ;
    // A zero count leaves the flags: the TESTs make it "equal".
    asm volatile("pushw %%ds\n\tpushw %%es\n\tmovw %w4, %%ds\n\trorl $16, %4\n\t"
                 "movw %w4, %%es\n\ttestl %%ecx, %%ecx\n\trepe cmpsl\n\tjne 1f\n\t"
                 "movl %5, %%ecx\n\ttestl %%ecx, %%ecx\n\trepe cmpsb\n1:\tsetne %0\n\t"
                 "popw %%es\n\tpopw %%ds"
                 : "=&q"(differ), "+S"(si), "+D"(di), "+c"(cx), "+r"(segs) : "r"((uint32_t)(n & 3)) : "memory", "cc");
    return differ;
}

// Returns the flags from before the cli, so pairs can nest: an inner MachIrqRestore leaves
// interrupts off if they were off when its MachIrqSave ran.
uint16_t MachIrqSave(void) {
    uint16_t flags;
    asm volatile("pushfw\n\tpopw %0\n\tcli" : "=r"(flags) : : "memory");
    return flags;
}

void MachIrqRestore(uint16_t flags) {
    asm volatile("pushw %0\n\tpopfw" : : "r"(flags) : "memory", "cc");
}

uint16_t MachReadMsw(void) {
    uint16_t msw;
    // smsw also works in virtual-8086 mode, where reading CR0 directly would fault.
    asm volatile("smsw %0" : "=r"(msw));
    return msw;
}

[[noreturn]] void MachExit(uint8_t status) {
    MachRegs r = {};
    r.eax = 0x4C00u | status;
    MachInt(0x21, &r);
    // Keeps the noreturn promise should the interrupt ever come back.
    for (;;) {
    }
}

}  // extern "C"
