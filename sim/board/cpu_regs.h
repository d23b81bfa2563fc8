// The processor registers as the board's services see them: at a software
// interrupt, a far call into resident code, or a port write that raises an SMI.
#ifndef TORLEK_SIM_CPU_REGS_H
#define TORLEK_SIM_CPU_REGS_H

#include <cstdint>

namespace torlek::sim {

struct CpuRegs {
    static constexpr uint32_t kCarry = 0x0001;
    static constexpr uint32_t kZero = 0x0040;
    static constexpr uint32_t kInterrupt = 0x0200;

    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, ebp = 0, esp = 0;
    uint16_t cs = 0, ds = 0, es = 0, ss = 0, fs = 0, gs = 0;
    uint32_t eip = 0;
    uint32_t eflags = 0x0002;

    uint16_t ax() const { return (uint16_t)eax; }
    uint16_t bx() const { return (uint16_t)ebx; }
    uint16_t cx() const { return (uint16_t)ecx; }
    uint16_t dx() const { return (uint16_t)edx; }
    uint16_t si() const { return (uint16_t)esi; }
    uint16_t di() const { return (uint16_t)edi; }
    uint8_t al() const { return (uint8_t)eax; }
    uint8_t ah() const { return (uint8_t)(eax >> 8); }
    uint8_t bl() const { return (uint8_t)ebx; }
    uint8_t bh() const { return (uint8_t)(ebx >> 8); }
    uint8_t cl() const { return (uint8_t)ecx; }
    uint8_t dl() const { return (uint8_t)edx; }

    void set_ax(uint16_t v) { eax = (eax & 0xFFFF0000u) | v; }
    void set_bx(uint16_t v) { ebx = (ebx & 0xFFFF0000u) | v; }
    void set_cx(uint16_t v) { ecx = (ecx & 0xFFFF0000u) | v; }
    void set_dx(uint16_t v) { edx = (edx & 0xFFFF0000u) | v; }
    void set_al(uint8_t v) { eax = (eax & 0xFFFFFF00u) | v; }
    void set_ah(uint8_t v) { eax = (eax & 0xFFFF00FFu) | ((uint32_t)v << 8); }
    void set_bl(uint8_t v) { ebx = (ebx & 0xFFFFFF00u) | v; }
    void set_bh(uint8_t v) { ebx = (ebx & 0xFFFF00FFu) | ((uint32_t)v << 8); }
    void set_dl(uint8_t v) { edx = (edx & 0xFFFFFF00u) | v; }
    void set_dh(uint8_t v) { edx = (edx & 0xFFFF00FFu) | ((uint32_t)v << 8); }

    bool carry() const { return eflags & kCarry; }
    void set_carry(bool on) { eflags = on ? (eflags | kCarry) : (eflags & ~kCarry); }
    void set_zero(bool on) { eflags = on ? (eflags | kZero) : (eflags & ~kZero); }

    // The DOS convention: carry clear, or carry set with the error code in AX.
    void Ok() { set_carry(false); }
    void Fail(uint16_t code) {
        set_ax(code);
        set_carry(true);
    }
};

}  // namespace torlek::sim

#endif
