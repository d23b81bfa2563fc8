// The machine primitives of the host build, on the simulated PC.
//
// The program's variables are host memory, so a buffer handed to a DOS, BIOS or
// driver call travels through the board's transfer area (segment 0060h); far
// pointers address the board's physical memory directly.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <type_traits>

#include "platform.h"
#include "sim/host/host.h"
#include "sim/board/layout.h"
#include "sim/board/machine.h"

namespace torlek::sim {

namespace {

Machine* g_machine = nullptr;
HostFinish g_finish = nullptr;
// The program's Ctrl-C, Ctrl-Break and critical-error handlers (MachBreakHandlers).
uint16_t g_breaks = 0;
bool g_handlers_made = false;  // on the attached machine's board
farptr_t g_handlers[3];

Board& TheBoard() {
    if (!g_machine) {
        std::fprintf(stderr, "torlek: a machine primitive was called with no simulated PC attached\n");
        std::abort();
    }
    return g_machine->board();
}

[[noreturn]] void Finish() {
    if (g_finish) g_finish();
    std::fprintf(stderr, "torlek: the run ended but nothing finished it\n");
    std::abort();
}

// A hardware interrupt raised while the primitive ran (the BIOS's INT 1Bh at
// a Ctrl-Break) comes at the next instruction with interrupts on: when the
// primitive is done.
void DeliverInterrupts() {
    Board& b = TheBoard();
    uint8_t vec;
    while (b.irq_pending() && b.cpu().interrupts && b.TakePendingIrq(&vec)) {
        CpuRegs c;
        b.CallVector(vec, c);
    }
}

// Runs `fn` on the board; when the run ends there, finishes it. An error of
// the board itself becomes a runner complaint.
// Machine primitives between two timer ticks: the host build has no
// instruction count, so the board's resident programs run every so many calls
// (while the program has interrupts on).
constexpr uint32_t kCallsPerTick = 64;
uint32_t g_calls_to_tick = kCallsPerTick;

void CountTick() {
    Board& b = TheBoard();
    if (!b.has_tick_service() || !b.cpu().interrupts || --g_calls_to_tick) return;
    g_calls_to_tick = kCallsPerTick;
    b.Tick();
}

template <class Fn>
auto Guard(Fn fn) -> decltype(fn()) {
    try {
        CountTick();
        if constexpr (std::is_void_v<decltype(fn())>) {
            fn();
            DeliverInterrupts();
        } else {
            auto v = fn();
            DeliverInterrupts();
            return v;
        }
    } catch (const RunEnded&) {
        Finish();
    } catch (const std::exception& e) {
        try {
            TheBoard().Complain(std::string("simulated PC: ") + e.what());
        } catch (const RunEnded&) {
        }
        Finish();
    }
}

CpuRegs ToCpu(const MachRegs* r) {
    CpuRegs c;
    c.eax = r->eax;
    c.ebx = r->ebx;
    c.ecx = r->ecx;
    c.edx = r->edx;
    c.esi = r->esi;
    c.edi = r->edi;
    c.ebp = r->ebp;
    c.ds = r->ds;
    c.es = r->es;
    c.eflags = 0x0202u | (r->flags & MACH_CARRY);
    return c;
}

void FromCpu(const CpuRegs& c, MachRegs* r) {
    r->eax = c.eax;
    r->ebx = c.ebx;
    r->ecx = c.ecx;
    r->edx = c.edx;
    r->esi = c.esi;
    r->edi = c.edi;
    r->ebp = c.ebp;
    r->ds = c.ds;
    r->es = c.es;
    r->flags = (uint16_t)c.eflags;
}

// A far range must lie within its segment, as the processor's 16-bit offset does.
uint32_t FarRange(farptr_t p, uint32_t n, const char* what) {
    if ((uint32_t)FP_OFF(p) + n > 0x10000u) {
        char msg[112];
        std::snprintf(msg, sizeof msg, "%s of %u bytes at %04X:%04X runs past the end of its segment", what,
                      n, FP_SEG(p), FP_OFF(p));
        TheBoard().Fault(msg);
    }
    return FarLinear(p);
}

// Passes a program buffer through the transfer area for `call`.
template <class Call>
void WithTransfer(MachRegs* r, void* buf, uint16_t len, uint8_t where, uint8_t dir, Call call) {
    Board& b = TheBoard();
    if (len > layout::kTransferSize) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "a program buffer of %u bytes does not fit the %u-byte transfer area",
                      len, layout::kTransferSize);
        b.Complain(msg);
    }
    b.mem().Write(layout::kTransfer, buf, len);
    CpuRegs c = ToCpu(r);
    switch (where) {
        case MACH_AT_DS_SI: c.ds = layout::kTransferSegment; c.esi = 0; break;
        case MACH_AT_ES_DI: c.es = layout::kTransferSegment; c.edi = 0; break;
        default: c.ds = layout::kTransferSegment; c.edx = 0; break;
    }
    call(c);
    if (dir & MACH_FROM_CALLEE) b.mem().Read(layout::kTransfer, buf, len);
    FromCpu(c, r);
}

}  // namespace

void AttachHostMachine(Machine* machine, HostFinish finish) {
    g_handlers_made = false;
    g_machine = machine;
    g_finish = finish;
}

Machine* HostMachine() { return g_machine; }

}  // namespace torlek::sim

using torlek::sim::Board;
using torlek::sim::CpuRegs;
using torlek::sim::Guard;
using torlek::sim::TheBoard;

extern "C" {

void MachInt(uint8_t vec, MachRegs* r) {
    Guard([&] {
        CpuRegs c = torlek::sim::ToCpu(r);
        TheBoard().Interrupt(vec, c);
        torlek::sim::FromCpu(c, r);
    });
}

void MachIntBuf(uint8_t vec, MachRegs* r, void* buf, uint16_t len, uint8_t where, uint8_t dir) {
    Guard([&] {
        torlek::sim::WithTransfer(r, buf, len, where, dir, [&](CpuRegs& c) { TheBoard().Interrupt(vec, c); });
    });
}

void MachFarCall(farptr_t entry, MachRegs* r) {
    Guard([&] {
        CpuRegs c = torlek::sim::ToCpu(r);
        TheBoard().FarCall(FarLinear(entry), c);
        torlek::sim::FromCpu(c, r);
    });
}

void MachFarCallBuf(farptr_t entry, MachRegs* r, void* buf, uint16_t len, uint8_t where, uint8_t dir) {
    Guard([&] {
        torlek::sim::WithTransfer(r, buf, len, where, dir,
                                  [&](CpuRegs& c) { TheBoard().FarCall(FarLinear(entry), c); });
    });
}

uint8_t MachInByte(uint16_t port) {
    return Guard([&] { return (uint8_t)TheBoard().PortIn(port, 1); });
}

uint16_t MachInWord(uint16_t port) {
    return Guard([&] { return (uint16_t)TheBoard().PortIn(port, 2); });
}

void MachOutByte(uint16_t port, uint8_t value) {
    Guard([&] {
        CpuRegs c;
        c.eax = value;
        TheBoard().PortOut(port, 1, value, c);
    });
}

void MachOutWord(uint16_t port, uint16_t value) {
    Guard([&] {
        CpuRegs c;
        c.eax = value;
        TheBoard().PortOut(port, 2, value, c);
    });
}

uint8_t MachOutByteAnswer(uint16_t port, uint8_t value) {
    return Guard([&] {
        CpuRegs c;
        c.eax = value;
        TheBoard().PortOut(port, 1, value, c);
        return c.al();
    });
}

void MachOutByteEbx(uint16_t port, uint8_t value, uint32_t ebx) {
    Guard([&] {
        CpuRegs c;
        c.eax = value;
        c.ebx = ebx;
        TheBoard().PortOut(port, 1, value, c);
    });
}

void MachIoDelay(void) {}

uint8_t FarRead8(farptr_t p) {
    return Guard([&] { return TheBoard().mem().Read8(FarLinear(p)); });
}

uint16_t FarRead16(farptr_t p) {
    return Guard([&] { return TheBoard().mem().Read16(torlek::sim::FarRange(p, 2, "word read")); });
}

uint32_t FarRead32(farptr_t p) {
    return Guard([&] { return TheBoard().mem().Read32(torlek::sim::FarRange(p, 4, "dword read")); });
}

void FarWrite8(farptr_t p, uint8_t v) {
    Guard([&] { TheBoard().mem().Write8(FarLinear(p), v); });
}

void FarWrite16(farptr_t p, uint16_t v) {
    Guard([&] { TheBoard().mem().Write16(torlek::sim::FarRange(p, 2, "word write"), v); });
}

void FarWrite32(farptr_t p, uint32_t v) {
    Guard([&] { TheBoard().mem().Write32(torlek::sim::FarRange(p, 4, "dword write"), v); });
}

void FarGet(void* dst, farptr_t src, uint16_t n) {
    Guard([&] { TheBoard().mem().Read(torlek::sim::FarRange(src, n, "far read"), dst, n); });
}

void FarPut(farptr_t dst, const void* src, uint16_t n) {
    Guard([&] { TheBoard().mem().Write(torlek::sim::FarRange(dst, n, "far write"), src, n); });
}

void FarCopy(farptr_t dst, farptr_t src, uint16_t n) {
    Guard([&] {
        uint32_t s = torlek::sim::FarRange(src, n, "far copy source");
        uint32_t d = torlek::sim::FarRange(dst, n, "far copy target");
        TheBoard().mem().Copy(d, s, n);
    });
}

void FarFill(farptr_t dst, uint8_t value, uint16_t n) {
    Guard([&] { TheBoard().mem().Fill(torlek::sim::FarRange(dst, n, "far fill"), value, n); });
}

int FarCompare(farptr_t a, farptr_t b, uint16_t n) {
    return Guard([&] {
        uint32_t x = torlek::sim::FarRange(a, n, "far compare");
        uint32_t y = torlek::sim::FarRange(b, n, "far compare");
        return TheBoard().mem().Compare(x, y, n) != 0 ? 1 : 0;
    });
}

uint16_t FarFind(farptr_t p, uint8_t value, uint16_t n) {
    return Guard([&] { return (uint16_t)TheBoard().mem().Find(torlek::sim::FarRange(p, n, "far find"), value, n); });
}

uint16_t MachReadMsw(void) {
    return Guard([&] { return (uint16_t)(TheBoard().profile().protected_mode ? 0x0011 : 0x0010); });
}

uint16_t MachIrqSave(void) {
    return Guard([&] {
        torlek::sim::CpuState& cpu = TheBoard().cpu();
        uint16_t flags = (uint16_t)(0x0002u | (cpu.interrupts ? 0x0200u : 0u));
        cpu.interrupts = false;
        return flags;
    });
}

void MachIrqRestore(uint16_t flags) {
    Guard([&] { TheBoard().cpu().interrupts = flags & 0x0200u; });
}

// --- flat real mode --------------------------------------------------------------------
//
// The board keeps what the processor would: the descriptor-table registers and
// whether DS and ES carry the 4 GB limit. An access that needs the large limit
// while DS and ES have the real-mode one is the general-protection fault it
// would be on the processor.

void MachLoadFlatSegments(uint8_t flat) {
    Guard([&] {
        Board& b = TheBoard();
        CpuRegs c;
        c.eax = 0x8D;
        b.PortOut(0x70, 1, 0x8D, c);  // NMI masked, CMOS register 0Dh selected
        // The program's own three-entry table; the host build has no code
        // segment to hold it, so its base stays 0.
        b.cpu().gdtr = {0x17, 0x00, 0, 0, 0, 0};
        b.SetFlat(flat != 0);
    });
}

void MachStoreDescriptorRegs(uint8_t* gdtr, uint8_t* idtr) {
    Guard([&] {
        std::memcpy(gdtr, TheBoard().cpu().gdtr.data(), 6);
        std::memcpy(idtr, TheBoard().cpu().idtr.data(), 6);
    });
}

void MachLoadDescriptorRegs(const uint8_t* gdtr, const uint8_t* idtr) {
    Guard([&] {
        std::memcpy(TheBoard().cpu().idtr.data(), idtr, 6);
        std::memcpy(TheBoard().cpu().gdtr.data(), gdtr, 6);
    });
}

uint16_t MachDetectFlatMode(void) {
    return Guard([&] { return (uint16_t)(TheBoard().cpu().flat ? 1 : 0); });
}

void MachHoldGpFault(uint8_t hold) {
    Guard([&] { TheBoard().cpu().gp_held = hold != 0; });
}

uint32_t MachGpRecoveries(void) {
    return Guard([&] { return (uint32_t)TheBoard().cpu().gp_faults; });
}

}  // extern "C"

namespace torlek::sim {
namespace {

// The range [addr, addr + n) through a zero-based segment: beyond offset FFFFh
// only with the 4 GB limit.
void NeedFlat(uint32_t addr, uint64_t n, const char* what) {
    Board& b = TheBoard();
    if (b.cpu().flat || (uint64_t)addr + n <= 0x10000u || n == 0) return;
    if (b.cpu().gp_held) {
        // The program's handler of the fault sets the 4 GB limits again and
        // the access is retried.
        ++b.cpu().gp_faults;
        b.SetFlat(true);
        return;
    }
    char msg[128];
    std::snprintf(msg, sizeof msg,
                  "%s of %llu bytes at physical %08Xh with the 64 KB segment limit (flat real mode is off)",
                  what, (unsigned long long)n, addr);
    b.Fault(msg);
}

}  // namespace
}  // namespace torlek::sim

extern "C" {

uint32_t MachPhysRead(uint32_t addr, uint8_t width) {
    return Guard([&]() -> uint32_t {
        auto& mem = TheBoard().mem();
        if (width != 1 && width != 2 && width != 4) return 0;
        torlek::sim::NeedFlat(addr, width, "physical read");
        return width == 1 ? mem.Read8(addr) : width == 2 ? mem.Read16(addr) : mem.Read32(addr);
    });
}

void MachPhysWrite(uint32_t addr, uint32_t value, uint8_t width) {
    Guard([&] {
        auto& mem = TheBoard().mem();
        if (width != 1 && width != 2 && width != 4) return;
        torlek::sim::NeedFlat(addr, width, "physical write");
        if (width == 1) mem.Write8(addr, (uint8_t)value);
        else if (width == 2) mem.Write16(addr, (uint16_t)value);
        else mem.Write32(addr, value);
    });
}

void MachFlatCopy(uint32_t dst, uint32_t src, uint32_t n) {
    Guard([&] {
        torlek::sim::NeedFlat(src, n, "flat copy source");
        torlek::sim::NeedFlat(dst, n, "flat copy target");
        // Upwards byte by byte, as REP MOVSB: a target inside its own source repeats the pattern.
        TheBoard().mem().Copy(dst, src, n);
    });
}

// The program's handlers are host code: resident entries of the board that
// the vectors point at, called by the board as DOS and the BIOS call them.

void MachBreakHandlers(farptr_t handlers[3]) {
    Guard([&] {
        using namespace torlek::sim;
        if (!g_handlers_made) {
            Board& b = TheBoard();
            g_breaks = 0;
            g_handlers[0] = b.AddFarEntry("the program's INT 23h handler", [](CpuRegs&) { ++g_breaks; });
            g_handlers[1] = b.AddFarEntry("the program's INT 1Bh handler", [](CpuRegs&) { ++g_breaks; });
            g_handlers[2] = b.AddFarEntry("the program's INT 24h handler", [](CpuRegs& r) { r.set_al(3); });
            g_handlers_made = true;
        }
        for (int i = 0; i < 3; ++i) handlers[i] = g_handlers[i];
    });
}

uint16_t MachTakeBreaks(void) {
    uint16_t n = torlek::sim::g_breaks;
    torlek::sim::g_breaks = 0;
    return n;
}

[[noreturn]] void MachExit(uint8_t status) {
    Guard([&] { TheBoard().Exit(status); });
    torlek::sim::Finish();
}

}  // extern "C"
