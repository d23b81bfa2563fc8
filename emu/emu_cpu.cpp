#include "emu/emu_cpu.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "sim/board/layout.h"

namespace torlek::emu {

using sim::Board;
using sim::CpuRegs;

namespace {

const int kRegIds[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                       UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP,
                       UC_X86_REG_CS,  UC_X86_REG_DS,  UC_X86_REG_ES,  UC_X86_REG_SS,
                       UC_X86_REG_FS,  UC_X86_REG_GS,  UC_X86_REG_EIP, UC_X86_REG_EFLAGS};
constexpr int kNumRegs = sizeof kRegIds / sizeof kRegIds[0];

// The register operand of a ModRM byte, as Unicorn names it (32-bit).
const int kGpr[] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                    UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};

const char* ExceptionName(uint32_t n) {
    static const char* const kNames[] = {"divide error",     "debug",           "NMI",
                                         "breakpoint",       "overflow",        "bound range",
                                         "invalid opcode",   "no math unit",    "double fault",
                                         "coprocessor overrun", "invalid TSS",  "segment not present",
                                         "stack fault",      "general protection", "page fault"};
    return n < sizeof kNames / sizeof kNames[0] ? kNames[n] : "exception";
}

constexpr uint32_t kArithFlags = 0x08D5;  // CF PF AF ZF SF OF
constexpr uint64_t kProbeLow = 0x10000, kProbeHigh = 0x10003;

}  // namespace

EmuCpu::EmuCpu(Board& board, uint64_t max_insns) : board_(board), max_insns_(max_insns) {
    uc_err err = uc_open(UC_ARCH_X86, UC_MODE_16, &uc_);
    if (err != UC_ERR_OK) throw std::runtime_error(std::string("Unicorn: ") + uc_strerror(err));
    sim::PhysMem& mem = board_.mem();
    uc_mem_map_ptr(uc_, 0, sim::PhysMem::kOneMb, UC_PROT_ALL, mem.data());
    MapMemory();
    mem.set_a20_observer([this](bool) { MapMemory(); });
    // A BIOS service that passes through protected mode takes the 4 GB limits away.
    board_.set_flat_observer([this](bool) { MapMemory(); });
    // Code translated from bytes the board changes must be translated again.
    mem.set_write_observer([this](uint32_t lo, uint32_t hi) { uc_ctl_remove_cache(uc_, lo, hi); });

    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_INTR, (void*)HookInterrupt, this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_CODE, (void*)HookStub, this, sim::layout::kStubBase,
                sim::layout::kStubEnd - 1);
    uc_hook_add(uc_, &h, UC_HOOK_BLOCK, (void*)HookBlock, this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_INSN, (void*)HookIn, this, 1, 0, UC_X86_INS_IN);
    uc_hook_add(uc_, &h, UC_HOOK_INSN, (void*)HookOut, this, 1, 0, UC_X86_INS_OUT);
    uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, (void*)HookBadMemory, this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_INSN_INVALID, (void*)HookBadInsn, this, 1, 0);
    // Unicorn does not enforce real-mode segment limits. Past 1 MB + 64 KB the
    // memory map does (see MapMemory); below it, the first bytes past the
    // limit of a zero-based segment (10000h, where a flat-mode probe reads)
    // are watched, so that such an access raises the general-protection fault
    // it raises on the processor.
    uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, (void*)HookProbeAccess, this, kProbeLow, kProbeHigh);
    // So is the HMA, which a real-mode far pointer reaches but a zero-based
    // segment only through an offset past FFFFh: extended memory handed out
    // from 1 MB starts there.
    uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, (void*)HookProbeAccess, this, sim::PhysMem::kOneMb,
                0x10FFFF);
    // Under a protected-mode host SMSW reports PE set; the processor itself
    // stays in real mode, so each SMSW result is patched after the instruction.
    if (board_.profile().protected_mode) uc_hook_add(uc_, &h, UC_HOOK_CODE, (void*)HookSmsw, this, 1, 0);
    board_.SetGuestCaller([this](uint8_t vec, CpuRegs& regs) { CallGuest(vec, regs); });
}

EmuCpu::~EmuCpu() {
    board_.SetGuestCaller(nullptr);
    board_.mem().set_a20_observer(nullptr);
    board_.mem().set_write_observer(nullptr);
    board_.set_flat_observer(nullptr);
    uc_close(uc_);
}

namespace {

// The MMIO offsets count from the end of the installed memory.
uint64_t OpenBusRead(uc_engine*, uint64_t offset, unsigned size, void* mem) {
    auto* m = static_cast<sim::PhysMem*>(mem);
    m->OpenBus((uint32_t)(m->size() + offset));
    return ~0ull >> (64 - 8 * size);
}
void OpenBusWrite(uc_engine*, uint64_t offset, unsigned, uint64_t, void* mem) {
    auto* m = static_cast<sim::PhysMem*>(mem);
    m->OpenBus((uint32_t)(m->size() + offset));
}

}  // namespace

void EmuCpu::MapMemory() {
    // 1 MB to 1 MB + 64 KB (the HMA) answers while the A20 gate is on: a
    // real-mode far pointer reaches it. Above that only a 32-bit offset past
    // FFFFh does, which the processor allows only with the 4 GB limit of flat
    // real mode; up to 4 GB, past the installed memory, nothing answers (reads
    // all ones, writes vanish). What is not mapped is a fault when touched.
    sim::PhysMem& mem = board_.mem();
    constexpr uint32_t kHmaEnd = 0x110000;
    // With the gate off a read there wraps to the low 64 KB, as the address
    // line does (how a program tests the gate); a write is a fault.
    int low = mem.a20() ? 1 : 2;
    bool high = mem.a20() && board_.cpu().flat;
    if (low != low_mapped_) {
        constexpr uint32_t kHma = kHmaEnd - sim::PhysMem::kOneMb;
        if (low_mapped_) uc_mem_unmap(uc_, sim::PhysMem::kOneMb, kHma);
        if (low == 1) uc_mem_map_ptr(uc_, sim::PhysMem::kOneMb, kHma, UC_PROT_ALL, mem.data() + sim::PhysMem::kOneMb);
        else uc_mem_map_ptr(uc_, sim::PhysMem::kOneMb, kHma, UC_PROT_READ, mem.data());
        low_mapped_ = low;
    }
    if (high != high_mapped_) {
        uint32_t ram = mem.size() - kHmaEnd;
        uint64_t bus = 0x100000000ull - mem.size();
        if (high) {
            if (ram) uc_mem_map_ptr(uc_, kHmaEnd, ram, UC_PROT_ALL, mem.data() + kHmaEnd);
            uc_mmio_map(uc_, mem.size(), bus, OpenBusRead, &mem, OpenBusWrite, &mem);
        } else {
            if (ram) uc_mem_unmap(uc_, kHmaEnd, ram);
            uc_mem_unmap(uc_, mem.size(), bus);
        }
        high_mapped_ = high;
    }
}

template <class Fn>
void EmuCpu::OnBoard(Fn fn) {
    try {
        fn();
        return;
    } catch (const sim::RunEnded&) {
    } catch (const GuestCall&) {
        // Only a service reached through an INT instruction can hand the
        // guest to a handler (ServeInterrupt, GuestReturned).
        try {
            board_.Complain("simulated PC: a handler of the program's called where the board cannot run it");
        } catch (const sim::RunEnded&) {
        }
    } catch (const std::exception& e) {
        try {
            board_.Complain(std::string("simulated PC: ") + e.what());
        } catch (const sim::RunEnded&) {
        }
    }
    uc_emu_stop(uc_);
}

CpuRegs EmuCpu::ReadRegs() {
    uint64_t v[kNumRegs] = {};
    void* p[kNumRegs];
    for (int i = 0; i < kNumRegs; ++i) p[i] = &v[i];
    uc_reg_read_batch(uc_, const_cast<int*>(kRegIds), p, kNumRegs);
    CpuRegs r;
    r.eax = (uint32_t)v[0];
    r.ebx = (uint32_t)v[1];
    r.ecx = (uint32_t)v[2];
    r.edx = (uint32_t)v[3];
    r.esi = (uint32_t)v[4];
    r.edi = (uint32_t)v[5];
    r.ebp = (uint32_t)v[6];
    r.esp = (uint32_t)v[7];
    r.cs = (uint16_t)v[8];
    r.ds = (uint16_t)v[9];
    r.es = (uint16_t)v[10];
    r.ss = (uint16_t)v[11];
    r.fs = (uint16_t)v[12];
    r.gs = (uint16_t)v[13];
    r.eip = (uint32_t)v[14];
    r.eflags = (uint32_t)v[15];
    return r;
}

void EmuCpu::WriteRegs(const CpuRegs& b, const CpuRegs& a, bool flags) {
    auto put = [&](int reg, uint64_t before, uint64_t after) {
        if (before != after) uc_reg_write(uc_, reg, &after);
    };
    put(UC_X86_REG_EAX, b.eax, a.eax);
    put(UC_X86_REG_EBX, b.ebx, a.ebx);
    put(UC_X86_REG_ECX, b.ecx, a.ecx);
    put(UC_X86_REG_EDX, b.edx, a.edx);
    put(UC_X86_REG_ESI, b.esi, a.esi);
    put(UC_X86_REG_EDI, b.edi, a.edi);
    put(UC_X86_REG_EBP, b.ebp, a.ebp);
    put(UC_X86_REG_ESP, b.esp, a.esp);
    put(UC_X86_REG_DS, b.ds, a.ds);
    put(UC_X86_REG_ES, b.es, a.es);
    put(UC_X86_REG_FS, b.fs, a.fs);
    put(UC_X86_REG_GS, b.gs, a.gs);
    put(UC_X86_REG_SS, b.ss, a.ss);
    put(UC_X86_REG_CS, b.cs, a.cs);
    put(UC_X86_REG_EIP, b.eip, a.eip);
    if (flags) put(UC_X86_REG_EFLAGS, b.eflags, a.eflags);
}

std::string EmuCpu::Where() {
    CpuRegs r = ReadRegs();
    char t[32];
    std::snprintf(t, sizeof t, "%04X:%04X", r.cs, r.eip & 0xFFFF);
    return t;
}

// --- software interrupts ------------------------------------------------------------------

void EmuCpu::HookInterrupt(uc_engine*, uint32_t intno, void* self) {
    auto* cpu = static_cast<EmuCpu*>(self);
    cpu->OnBoard([&] { cpu->Interrupt(intno); });
}

void EmuCpu::Interrupt(uint32_t intno) {
    CpuRegs r = ReadRegs();
    sim::PhysMem& mem = board_.mem();
    // Unicorn reports INT n and processor exceptions alike, with EIP past the
    // instruction: an INT n is known by its bytes.
    uint32_t next = r.cs * 16u + (r.eip & 0xFFFF);
    auto byte_before = [&](uint32_t back) -> int {
        return next >= back && next - back < mem.size() ? mem.data()[next - back] : -1;
    };
    bool soft = (byte_before(2) == 0xCD && byte_before(1) == (int)intno) ||
                (intno == 3 && byte_before(1) == 0xCC) || (intno == 4 && byte_before(1) == 0xCE);
    if (!soft) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "processor exception %u (%s) near %04X:%04X", intno,
                      ExceptionName(intno), r.cs, r.eip & 0xFFFF);
        board_.Fault(msg);
    }
    uint32_t vec = mem.Read32(intno * 4);
    uint32_t target = (vec >> 16) * 16 + (vec & 0xFFFF);
    uint8_t served = 0;
    switch (board_.StubAt(target, &served)) {
        case Board::StubKind::kDefaultIret: return;
        case Board::StubKind::kVector: {
            CpuRegs before = r;
            if (ServeInterrupt(served, before, &r)) WriteRegs(before, r, true);
            return;
        }
        default: break;
    }
    // The program's own handler: what the processor does for INT n in real mode.
    uint16_t sp = (uint16_t)(r.esp - 6);
    uint32_t ss = r.ss * 16u;
    mem.Write16(ss + sp, (uint16_t)r.eip);
    mem.Write16(ss + (uint16_t)(sp + 2), r.cs);
    mem.Write16(ss + (uint16_t)(sp + 4), (uint16_t)r.eflags);
    CpuRegs after = r;
    after.esp = (r.esp & 0xFFFF0000u) | sp;
    after.eflags &= ~0x0300u;  // IF and TF
    after.cs = (uint16_t)(vec >> 16);
    after.eip = vec & 0xFFFF;
    WriteRegs(r, after, true);
}

// --- the program's handlers called by the board ------------------------------------------

void EmuCpu::CallGuest(uint8_t vec, CpuRegs& regs) {
    if (have_guest_result_ && guest_result_.vec == vec) {
        have_guest_result_ = false;
        regs = guest_result_.regs;
        return;
    }
    pending_guest_ = GuestFrame{vec, regs};
    throw GuestCall{};
}

bool EmuCpu::ServeInterrupt(uint8_t vec, const CpuRegs& caller, CpuRegs* r) {
    try {
        board_.Interrupt(vec, *r);
        return true;
    } catch (const GuestCall&) {
    }
    CpuRegs after = EnterGuestHandler(caller, vec);
    if (board_.ended()) return false;
    WriteRegs(ReadRegs(), after, true);
    return false;
}

CpuRegs EmuCpu::EnterGuestHandler(const CpuRegs& caller, uint8_t service_vec) {
    sim::PhysMem& mem = board_.mem();
    const GuestFrame& g = pending_guest_;
    uint32_t vec = mem.Read32(g.vec * 4u);
    uint16_t ret_cs, ret_ip;
    if (g.vec == 0x23) {
        // DOS starts the call again when the handler returns: the INT 21h itself.
        ret_cs = caller.cs;
        ret_ip = (uint16_t)(caller.eip - 2);
    } else {
        ret_cs = sim::layout::kStubSegment;
        ret_ip = (uint16_t)(sim::layout::kGuestReturn - sim::layout::kStubBase);
        resumes_.push_back(Resume{service_vec, caller});
    }
    uint16_t sp = (uint16_t)(caller.esp - 6);
    uint32_t ss = caller.ss * 16u;
    mem.Write16(ss + sp, ret_ip);
    mem.Write16(ss + (uint16_t)(sp + 2), ret_cs);
    mem.Write16(ss + (uint16_t)(sp + 4), (uint16_t)caller.eflags);
    CpuRegs after = g.regs;
    after.cs = (uint16_t)(vec >> 16);
    after.eip = vec & 0xFFFF;
    after.ss = caller.ss;
    after.esp = (caller.esp & 0xFFFF0000u) | sp;
    after.eflags = caller.eflags & ~0x0300u;  // IF and TF
    return after;
}

void EmuCpu::GuestReturned() {
    if (resumes_.empty()) board_.Fault("a return to the board's handler stub with no handler called");
    Resume back = resumes_.back();
    resumes_.pop_back();
    CpuRegs answer = ReadRegs();
    guest_result_ = GuestFrame{pending_guest_.vec, answer};
    have_guest_result_ = true;
    CpuRegs r = back.caller;
    CpuRegs before = r;
    bool done = false;
    try {
        board_.Interrupt(back.service_vec, r);
        done = true;
    } catch (const GuestCall&) {
    }
    have_guest_result_ = false;
    // Back past the caller's INT instruction, or, when the service calls a
    // handler again (an answer of Retry), into it once more.
    Jump(done ? r : EnterGuestHandler(before, back.service_vec));
}

void EmuCpu::Jump(const CpuRegs& after) {
    jump_ = after;
    jump_pending_ = true;
    uc_emu_stop(uc_);
}

bool EmuCpu::DeliverIrq() {
    irq_stop_ = false;
    CpuRegs r = ReadRegs();
    if (!(r.eflags & CpuRegs::kInterrupt)) return true;  // the next block with interrupts on
    uint8_t vec = 0;
    if (!board_.TakePendingIrq(&vec)) return true;
    sim::PhysMem& mem = board_.mem();
    uint32_t v = mem.Read32(vec * 4u);
    uint32_t target = (v >> 16) * 16 + (v & 0xFFFF);
    if (board_.StubAt(target) != Board::StubKind::kNone) {
        OnBoard([&] {
            CpuRegs c = r;
            board_.CallVector(vec, c);
        });
        return !board_.ended();
    }
    return EnterVector(r, v, r.cs, (uint16_t)r.eip);
}

bool EmuCpu::EnterVector(const CpuRegs& r, uint32_t vec, uint16_t ret_cs, uint16_t ret_ip) {
    // As the processor does in real mode: FLAGS, CS and IP on the stack, IF
    // and TF cleared, CS:IP from the vector.
    sim::PhysMem& mem = board_.mem();
    uint16_t sp = (uint16_t)(r.esp - 6);
    uint32_t ss = r.ss * 16u;
    OnBoard([&] {
        mem.Write16(ss + sp, ret_ip);
        mem.Write16(ss + (uint16_t)(sp + 2), ret_cs);
        mem.Write16(ss + (uint16_t)(sp + 4), (uint16_t)r.eflags);
    });
    if (board_.ended()) return false;
    CpuRegs after = r;
    after.esp = (r.esp & 0xFFFF0000u) | sp;
    after.eflags &= ~0x0300u;
    after.cs = (uint16_t)(vec >> 16);
    after.eip = vec & 0xFFFF;
    CpuRegs force = after;
    force.cs = (uint16_t)~after.cs;
    force.eip = ~after.eip;
    force.esp = ~after.esp;
    force.eflags = ~after.eflags;
    WriteRegs(force, after, true);
    return true;
}

void EmuCpu::HookStub(uc_engine*, uint64_t address, uint32_t, void* self) {
    auto* cpu = static_cast<EmuCpu*>(self);
    cpu->OnBoard([&] { cpu->Stub(address); });
}

void EmuCpu::Stub(uint64_t address) {
    uint8_t vec = 0;
    switch (board_.StubAt((uint32_t)address, &vec)) {
        case Board::StubKind::kDefaultIret: return;
        case Board::StubKind::kGuestReturn: return GuestReturned();
        case Board::StubKind::kVector: {
            // Reached through a vector the program chained: the IRET that
            // follows takes the flags from the stack, so the service's flags go there.
            CpuRegs r = ReadRegs();
            CpuRegs before = r;
            board_.Interrupt(vec, r);
            uint32_t changed = (before.eflags ^ r.eflags) & kArithFlags;
            if (changed) {
                uint32_t at = r.ss * 16u + (uint16_t)(r.esp + 4);
                uint16_t f = board_.mem().Read16(at);
                board_.mem().Write16(at, (uint16_t)((f & ~changed) | (r.eflags & changed)));
            }
            WriteRegs(before, r, false);
            return;
        }
        case Board::StubKind::kFarEntry: {
            CpuRegs r = ReadRegs();
            CpuRegs before = r;
            board_.FarCall((uint32_t)address, r);
            WriteRegs(before, r, true);
            // The stub's RETF is done by Run, outside the hooks: with a memory
            // read hook installed (the probe's, below) Unicorn 2.0.1 returns
            // from a 16-bit far return to the wrong offset.
            far_return_pending_ = true;
            uc_emu_stop(uc_);
            return;
        }
        case Board::StubKind::kNone: {
            char msg[80];
            std::snprintf(msg, sizeof msg, "execution in the board's stub area at %05Xh",
                          (unsigned)address);
            board_.Fault(msg);
        }
    }
}

// --- instruction count, CR0 writes ----------------------------------------------------------

void EmuCpu::HookBlock(uc_engine*, uint64_t address, uint32_t size, void* self) {
    auto* cpu = static_cast<EmuCpu*>(self);
    cpu->OnBoard([&] { cpu->Block(address, size); });
}

void EmuCpu::Block(uint64_t address, uint32_t size) {
    if (check_cr0_) CheckCr0();
    if (board_.irq_pending() && !irq_stop_) {
        uint64_t flags = 0;
        uc_reg_read(uc_, UC_X86_REG_EFLAGS, &flags);
        if (flags & CpuRegs::kInterrupt) {
            irq_stop_ = true;
            uc_emu_stop(uc_);
        }
    }
    auto it = blocks_.find(address);
    if (it == blocks_.end()) {
        BlockInfo info{1, false};
        uc_tb tb;
        if (uc_ctl_request_cache(uc_, address, &tb) == UC_ERR_OK && tb.icount) info.icount = tb.icount;
        // MOV CR0, r32 (0F 22 /0): the processor may be entering or leaving
        // protected mode; the next block looks at what it did.
        const sim::PhysMem& mem = board_.mem();
        for (uint64_t a = address; a + 2 < address + size && a + 2 < mem.size(); ++a)
            if (mem.data()[a] == 0x0F && mem.data()[a + 1] == 0x22 && (mem.data()[a + 2] & 0xF8) == 0xC0)
                info.writes_cr0 = true;
        it = blocks_.emplace(address, info).first;
    }
    insns_ += it->second.icount;
    ++it->second.runs;
    if (it->second.writes_cr0) check_cr0_ = true;
    if (insns_ >= next_tick_ && board_.has_tick_service()) {
        // The timer's IRQ 0 waits while interrupts are off.
        uint64_t flags = 0;
        uc_reg_read(uc_, UC_X86_REG_EFLAGS, &flags);
        if (flags & CpuRegs::kInterrupt) {
            next_tick_ = insns_ + kTickInsns;
            board_.Tick();
        }
    }
    if (insns_ > max_insns_) {
        board_.Complain("the program ran for more than " + std::to_string(max_insns_) +
                        " instructions (--max-insns)");
    }
}

void EmuCpu::WriteProfile(const std::string& path, uint32_t code_base) const {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return;
    std::fprintf(f, "code_base %X\n", code_base);
    for (const auto& [address, info] : blocks_)
        if (info.runs) std::fprintf(f, "%llX %u %llu\n", (unsigned long long)address, info.icount, (unsigned long long)info.runs);
    std::fclose(f);
}

void EmuCpu::CheckCr0() {
    check_cr0_ = false;
    uint64_t cr0 = 0;
    uc_reg_read(uc_, UC_X86_REG_CR0, &cr0);
    if (cr0 & 1) {
        protected_window_ = true;
        return;
    }
    if (!protected_window_) return;
    protected_window_ = false;
    // Back in real mode: DS keeps the limit of the descriptor it was loaded
    // with while protection was on (flat real mode, or the 64 KB limit again).
    uint64_t ds = 0;
    uc_reg_read(uc_, UC_X86_REG_DS, &ds);
    uc_x86_mmr gdtr{};
    uc_reg_read(uc_, UC_X86_REG_GDTR, &gdtr);
    uint32_t index = (uint32_t)ds & 0xFFF8u;
    if (index == 0 || index + 7 > gdtr.limit) return;
    uint64_t at = gdtr.base + index;
    if (at + 8 > board_.mem().size()) return;
    const uint8_t* d = board_.mem().data() + at;
    uint32_t limit = d[0] | d[1] << 8 | (d[6] & 0x0Fu) << 16;
    if (d[6] & 0x80) limit = limit << 12 | 0xFFF;
    board_.SetFlat(limit > 0xFFFF);
    MapMemory();
}

// --- SMSW under a protected-mode host --------------------------------------------------------

void EmuCpu::HookSmsw(uc_engine*, uint64_t address, uint32_t size, void* self) {
    auto* cpu = static_cast<EmuCpu*>(self);
    cpu->OnBoard([&] {
        if (cpu->smsw_reg_ >= 0) {
            uint64_t v = 0;
            uc_reg_read(cpu->uc_, kGpr[cpu->smsw_reg_], &v);
            v |= 1;
            uc_reg_write(cpu->uc_, kGpr[cpu->smsw_reg_], &v);
            cpu->smsw_reg_ = -1;
        }
        const sim::PhysMem& mem = cpu->board_.mem();
        if (address + size > mem.size()) return;
        const uint8_t* p = mem.data() + address;
        uint32_t i = 0;
        static const uint8_t kPrefixes[] = {0x66, 0x67, 0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
        while (i < size && std::memchr(kPrefixes, p[i], sizeof kPrefixes)) ++i;
        if (i + 2 >= size || p[i] != 0x0F || p[i + 1] != 0x01 || ((p[i + 2] >> 3) & 7) != 4) return;
        if ((p[i + 2] >> 6) != 3) cpu->board_.Fault("SMSW to memory under a protected-mode host is not modelled");
        cpu->smsw_reg_ = p[i + 2] & 7;
    });
}

// --- ports ----------------------------------------------------------------------------------

uint32_t EmuCpu::HookIn(uc_engine*, uint32_t port, int size, void* self) {
    auto* cpu = static_cast<EmuCpu*>(self);
    uint32_t v = 0xFFFFFFFFu;
    cpu->OnBoard([&] { v = cpu->board_.PortIn((uint16_t)port, (unsigned)size); });
    return v;
}

void EmuCpu::HookOut(uc_engine*, uint32_t port, int size, uint32_t value, void* self) {
    auto* cpu = static_cast<EmuCpu*>(self);
    cpu->OnBoard([&] {
        CpuRegs r = cpu->ReadRegs();
        CpuRegs before = r;
        cpu->board_.PortOut((uint16_t)port, (unsigned)size, value, r);
        cpu->WriteRegs(before, r, false);
    });
}

// --- faults ----------------------------------------------------------------------------------

bool EmuCpu::HookBadMemory(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
    auto* cpu = static_cast<EmuCpu*>(self);
    const char* what = type == UC_MEM_READ_UNMAPPED    ? "read"
                       : type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT ? "write"
                       : type == UC_MEM_FETCH_UNMAPPED ? "instruction fetch"
                                                       : "access";
    char msg[160];
    const char* why = "beyond the 4 GB address space";
    if (address >= sim::PhysMem::kOneMb && address <= 0xFFFFFFFFu) {
        if (!cpu->board_.mem().a20()) why = "above 1 MB while the A20 gate is off";
        else if (!cpu->board_.cpu().flat)
            why = "through an offset past FFFFh with the 64 KB segment limit (flat real mode is off)";
    }
    std::snprintf(msg, sizeof msg, "%s of %d bytes at %08llXh %s", what, size, (unsigned long long)address, why);
    cpu->bad_memory_ = msg;
    // With the gate on and the 64 KB limit, an offset past FFFFh is the
    // general-protection fault it is on the processor: delivered through
    // vector 0Dh by Run (the limit may have been taken away by a BIOS service).
    if (address >= 0x110000 && address <= 0xFFFFFFFFu && cpu->board_.mem().a20() && !cpu->board_.cpu().flat &&
        !cpu->gp_pending_)
        cpu->NoteGeneralProtection(address);
    return false;
}

// --- general-protection faults of offsets past FFFFh ------------------------------------------

bool EmuCpu::Offset32(uint32_t linear, const CpuRegs& r, uint64_t address, uint32_t* offset) {
    const sim::PhysMem& mem = board_.mem();
    auto byte = [&](uint32_t i) -> int { return linear + i < mem.size() ? mem.data()[linear + i] : -1; };
    bool addr32 = false;
    int seg = -1;  // 0 ES, 1 CS, 2 SS, 3 DS, 4 FS, 5 GS
    uint32_t i = 0;
    for (;; ++i) {
        int b = byte(i);
        if (b == 0x67) addr32 = true;
        else if (b == 0x26) seg = 0;
        else if (b == 0x2E) seg = 1;
        else if (b == 0x36) seg = 2;
        else if (b == 0x3E) seg = 3;
        else if (b == 0x64) seg = 4;
        else if (b == 0x65) seg = 5;
        else if (b != 0x66 && b != 0xF2 && b != 0xF3 && b != 0xF0) break;
        if (i > 14) return false;
    }
    if (!addr32) return false;
    const uint16_t segs[6] = {r.es, r.cs, r.ss, r.ds, r.fs, r.gs};
    int op = byte(i);
    auto off_from = [&](int s, uint32_t off) {
        uint32_t base = (uint32_t)segs[s] * 16u;
        if ((uint32_t)address - base != off) return false;
        *offset = off;
        return true;
    };
    // String instructions: DS:ESI (the prefix may name another segment) and ES:EDI.
    if ((op >= 0xA4 && op <= 0xA7) || (op >= 0xAA && op <= 0xAF) || op == 0x6C || op == 0x6D || op == 0x6E ||
        op == 0x6F) {
        int src = seg < 0 ? 3 : seg;
        return off_from(src, r.esi) || off_from(0, r.edi);
    }
    int s = seg;
    if (op == 0x0F) ++i;
    if (s < 0) {
        s = 3;
        if (!(op >= 0xA0 && op <= 0xA3) && op != 0xD7) {
            int modrm = byte(i + 1);
            if (modrm < 0) return false;
            int mod = modrm >> 6, rm = modrm & 7;
            if (rm == 4 && mod != 3) {
                int sib = byte(i + 2);
                if (sib < 0) return false;
                int base = sib & 7;
                if (base == 4 || (base == 5 && mod != 0)) s = 2;
            } else if (rm == 5 && mod != 0) {
                s = 2;
            }
        }
    }
    *offset = (uint32_t)address - (uint32_t)segs[s] * 16u;
    return true;
}

void EmuCpu::HookProbeAccess(uc_engine* uc, uc_mem_type, uint64_t address, int, int64_t, void* self) {
    auto* cpu = static_cast<EmuCpu*>(self);
    if (cpu->gp_pending_ || cpu->board_.cpu().flat) return;
    // The access does not happen: the emulation stops before the instruction
    // completes, and Run delivers the fault.
    if (cpu->NoteGeneralProtection(address)) uc_emu_stop(uc);
}

bool EmuCpu::NoteGeneralProtection(uint64_t address) {
    bool noted = false;
    OnBoard([&] {
        CpuRegs r = ReadRegs();
        // Inside a memory hook Unicorn holds the linear address of the
        // instruction in EIP (CS base included).
        uint32_t base = r.cs * 16u;
        uint32_t linear = r.eip >= base && r.eip - base <= 0xFFFF ? r.eip : base + (r.eip & 0xFFFF);
        r.eip = linear - base;
        uint32_t off = 0;
        if (!Offset32(linear, r, address, &off) || off <= 0xFFFF) return;
        gp_pending_ = true;
        gp_cs_ = r.cs;
        gp_ip_ = (uint16_t)r.eip;
        noted = true;
    });
    return noted;
}

bool EmuCpu::FarReturn() {
    far_return_pending_ = false;
    CpuRegs r = ReadRegs();
    uint32_t ss = r.ss * 16u;
    uint16_t sp = (uint16_t)r.esp;
    uint16_t ip = 0, cs = 0;
    OnBoard([&] {
        ip = board_.mem().Read16(ss + sp);
        cs = board_.mem().Read16(ss + (uint16_t)(sp + 2));
    });
    if (board_.ended()) return false;
    CpuRegs after = r;
    after.esp = (r.esp & 0xFFFF0000u) | (uint16_t)(sp + 4);
    after.cs = cs;
    after.eip = ip;
    CpuRegs force = after;
    force.cs = (uint16_t)~after.cs;
    force.eip = ~after.eip;
    force.esp = ~after.esp;
    WriteRegs(force, after, false);
    return true;
}

bool EmuCpu::DeliverGeneralProtection() {
    gp_pending_ = false;
    sim::PhysMem& mem = board_.mem();
    uint32_t vec = mem.Read32(0x0D * 4);
    uint32_t target = (vec >> 16) * 16 + (vec & 0xFFFF);
    char msg[160];
    if (board_.StubAt(target) != Board::StubKind::kNone) {
        // Nobody but the BIOS's default handler: the program has no business there.
        std::snprintf(msg, sizeof msg,
                      "general-protection fault at %04X:%04X: an access through an offset past FFFFh with the "
                      "64 KB segment limit (flat real mode is off)",
                      gp_cs_, gp_ip_);
        try {
            board_.Fault(msg);
        } catch (const sim::RunEnded&) {
        }
        return false;
    }
    // FLAGS, CS and IP of the faulting instruction go on the stack.
    ++board_.cpu().gp_faults;
    bad_memory_.clear();
    return EnterVector(ReadRegs(), vec, gp_cs_, gp_ip_);
}

bool EmuCpu::HookBadInsn(uc_engine*, void* self) {
    auto* cpu = static_cast<EmuCpu*>(self);
    cpu->bad_memory_.clear();
    cpu->OnBoard([&] { cpu->board_.Fault("invalid instruction at " + cpu->Where()); });
    return false;
}

// --- the run ----------------------------------------------------------------------------------

void EmuCpu::Run(const CpuRegs& start) {
    CpuRegs zero;
    zero.eflags = ~start.eflags;  // so that every register is written
    zero.cs = (uint16_t)~start.cs;
    zero.ds = (uint16_t)~start.ds;
    zero.es = (uint16_t)~start.es;
    zero.ss = (uint16_t)~start.ss;
    zero.fs = (uint16_t)~start.fs;
    zero.gs = (uint16_t)~start.gs;
    zero.eax = ~start.eax;
    zero.ebx = ~start.ebx;
    zero.ecx = ~start.ecx;
    zero.edx = ~start.edx;
    zero.esi = ~start.esi;
    zero.edi = ~start.edi;
    zero.ebp = ~start.ebp;
    zero.esp = ~start.esp;
    zero.eip = ~start.eip;
    WriteRegs(zero, start, true);
    auto mmr = [](const std::array<uint8_t, 6>& r) {
        uc_x86_mmr m{};
        m.limit = (uint32_t)(r[0] | r[1] << 8);
        m.base = (uint64_t)(r[2] | r[3] << 8 | r[4] << 16 | (uint32_t)r[5] << 24);
        return m;
    };
    uc_x86_mmr gdtr = mmr(board_.cpu().gdtr), idtr = mmr(board_.cpu().idtr);
    uint64_t cr0 = 0x10;  // real mode; ET set, as on every 486 and later
    uc_reg_write(uc_, UC_X86_REG_CR0, &cr0);
    uc_reg_write(uc_, UC_X86_REG_GDTR, &gdtr);
    uc_reg_write(uc_, UC_X86_REG_IDTR, &idtr);

    uint64_t begin = (uint64_t)start.cs * 16 + (start.eip & 0xFFFF);
    uc_err err = uc_emu_start(uc_, begin, ~0ull, 0, 0);
    while ((gp_pending_ || far_return_pending_ || jump_pending_ || irq_stop_) && !board_.ended()) {
        if (jump_pending_) {
            jump_pending_ = false;
            CpuRegs force = jump_;
            force.cs = (uint16_t)~jump_.cs;
            force.eip = ~jump_.eip;
            force.esp = ~jump_.esp;
            force.eflags = ~jump_.eflags;
            force.eax = ~jump_.eax;
            force.ebx = ~jump_.ebx;
            force.ecx = ~jump_.ecx;
            force.edx = ~jump_.edx;
            force.esi = ~jump_.esi;
            force.edi = ~jump_.edi;
            force.ebp = ~jump_.ebp;
            force.ds = (uint16_t)~jump_.ds;
            force.es = (uint16_t)~jump_.es;
            force.ss = (uint16_t)~jump_.ss;
            WriteRegs(force, jump_, true);
        } else if (far_return_pending_) {
            if (!FarReturn()) break;
        } else if (gp_pending_) {
            if (!DeliverGeneralProtection()) break;
        } else if (!DeliverIrq()) {
            break;
        }
        CpuRegs at = ReadRegs();
        err = uc_emu_start(uc_, (uint64_t)at.cs * 16 + (at.eip & 0xFFFF), ~0ull, 0, 0);
    }

    // What the processor holds at the end, for the report.
    CpuRegs r = ReadRegs();
    uc_reg_read(uc_, UC_X86_REG_GDTR, &gdtr);
    uc_reg_read(uc_, UC_X86_REG_IDTR, &idtr);
    auto store = [](const uc_x86_mmr& m, std::array<uint8_t, 6>* out) {
        uint32_t base = (uint32_t)m.base;
        *out = {(uint8_t)m.limit, (uint8_t)(m.limit >> 8), (uint8_t)base, (uint8_t)(base >> 8),
                (uint8_t)(base >> 16), (uint8_t)(base >> 24)};
    };
    store(gdtr, &board_.cpu().gdtr);
    store(idtr, &board_.cpu().idtr);
    board_.cpu().interrupts = r.eflags & CpuRegs::kInterrupt;
    if (board_.ended()) return;

    char msg[200];
    if (err != UC_ERR_OK && !bad_memory_.empty())
        std::snprintf(msg, sizeof msg, "%s (near %04X:%04X)", bad_memory_.c_str(), r.cs, r.eip & 0xFFFF);
    else if (err != UC_ERR_OK)
        std::snprintf(msg, sizeof msg, "%s at %04X:%04X", uc_strerror(err), r.cs, r.eip & 0xFFFF);
    else
        std::snprintf(msg, sizeof msg, "the processor stopped at %04X:%04X (HLT) without the program ending",
                      r.cs, r.eip & 0xFFFF);
    try {
        board_.Fault(msg);
    } catch (const sim::RunEnded&) {
    }
}

}  // namespace torlek::emu
