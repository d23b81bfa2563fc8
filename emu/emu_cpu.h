// The processor of the simulated PC for torlek-emu: Unicorn in 16-bit mode,
// sharing the board's memory. Software interrupts, port I/O and calls of the
// board's resident entry points become calls of the board model.
#ifndef TORLEK_EMU_EMU_CPU_H
#define TORLEK_EMU_EMU_CPU_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <unicorn/unicorn.h>

#include "sim/board/board.h"

namespace torlek::emu {

class EmuCpu {
public:
    EmuCpu(sim::Board& board, uint64_t max_insns);
    ~EmuCpu();
    EmuCpu(const EmuCpu&) = delete;
    EmuCpu& operator=(const EmuCpu&) = delete;

    // Runs from `start` until the run ends: the program exits or resets the
    // board, a fault, or a complaint (e.g. the instruction limit).
    void Run(const sim::CpuRegs& start);

    // Guest instructions executed (whole translation blocks are counted, so a
    // block cut short by a fault counts in full).
    uint64_t instructions() const { return insns_; }
    // Where the instructions went: one line per translation block that ran,
    // "linear-address instructions-per-run runs", in hexadecimal, decimal and
    // decimal, after a first line "code_base" and the linear address of the
    // program's code segment (for a linker map's offsets).
    void WriteProfile(const std::string& path, uint32_t code_base) const;

private:
    static void HookInterrupt(uc_engine* uc, uint32_t intno, void* self);
    static void HookStub(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    static void HookBlock(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    static void HookSmsw(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    static uint32_t HookIn(uc_engine* uc, uint32_t port, int size, void* self);
    static void HookOut(uc_engine* uc, uint32_t port, int size, uint32_t value, void* self);
    static bool HookBadMemory(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                              void* self);
    static bool HookBadInsn(uc_engine* uc, void* self);
    static void HookProbeAccess(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                                void* self);

    // Runs `fn` on the board; when the run ends there (or the board fails),
    // the emulation stops.
    template <class Fn>
    void OnBoard(Fn fn);

    sim::CpuRegs ReadRegs();
    // Writes the registers that differ from `before`.
    void WriteRegs(const sim::CpuRegs& before, const sim::CpuRegs& after, bool flags);
    void Interrupt(uint32_t intno);
    void Stub(uint64_t address);
    void Block(uint64_t address, uint32_t size);
    void MapMemory();
    void CheckCr0();
    // The offset an instruction at `linear` used for an access of `address`
    // when it carries the address-size prefix; false for a 16-bit offset.
    bool Offset32(uint32_t linear, const sim::CpuRegs& r, uint64_t address, uint32_t* offset);
    // Delivers the general-protection fault noted by HookProbeAccess through
    // the INT 0Dh vector, as real mode does; false when the run ended.
    bool DeliverGeneralProtection();
    // Notes a general-protection fault when the instruction being run reached
    // `address` through an offset past FFFFh; false when it did not.
    bool NoteGeneralProtection(uint64_t address);
    // The RETF of a resident entry's stub, after the board served the call.
    bool FarReturn();

    // The board calls the program's own handler of a vector (DOS: INT 23h,
    // INT 24h): the guest runs it. The service that called is unwound
    // (GuestCall) and the handler entered with `pending_guest_`'s registers;
    // INT 23h returns to the INT 21h instruction, which runs again, as DOS
    // starts the call again; any other handler returns to the board's
    // kGuestReturn stub, where the service is called again with the same
    // registers and this time finds the handler's answer (`guest_result_`).
    struct GuestCall {};
    struct GuestFrame {
        uint8_t vec = 0;
        sim::CpuRegs regs;
    };
    void CallGuest(uint8_t vec, sim::CpuRegs& regs);
    // The registers that enter the handler of `pending_guest_` from a service
    // that `caller` called (a software interrupt: CS:IP past its INT
    // instruction); its return frame is pushed.
    sim::CpuRegs EnterGuestHandler(const sim::CpuRegs& caller, uint8_t service_vec);
    // The handler returned to kGuestReturn.
    void GuestReturned();
    // Serves software interrupt `vec` for `caller`; a guest handler the service calls is entered.
    // False when the handler was entered (the registers are the guest's already).
    bool ServeInterrupt(uint8_t vec, const sim::CpuRegs& caller, sim::CpuRegs* r);
    // Writes every register of `after` (CS:IP included) outside the hooks.
    void Jump(const sim::CpuRegs& after);
    // A hardware interrupt the board raised (INT 1Bh at Ctrl-Break), at the
    // current instruction; false when the run ended.
    bool DeliverIrq();
    // Enters the real-mode handler at `vec` (segment:offset) as an interrupt
    // does, returning to ret_cs:ret_ip; false when the run ended.
    bool EnterVector(const sim::CpuRegs& r, uint32_t vec, uint16_t ret_cs, uint16_t ret_ip);
    std::string Where();

    struct BlockInfo {
        uint16_t icount;
        bool writes_cr0;
        uint64_t runs = 0;  // how often the block ran
    };

    sim::Board& board_;
    uc_engine* uc_ = nullptr;
    uint64_t max_insns_;
    uint64_t insns_ = 0;
    std::unordered_map<uint64_t, BlockInfo> blocks_;
    bool check_cr0_ = false;  // a block that writes CR0 just ran
    bool protected_window_ = false;
    int smsw_reg_ = -1;  // register an SMSW just wrote (protected_mode profiles)
    std::string bad_memory_;  // what the last unmapped access was
    bool far_return_pending_ = false;
    GuestFrame pending_guest_;               // the handler to enter
    bool have_guest_result_ = false;
    GuestFrame guest_result_;                // what the handler returned
    struct Resume {
        uint8_t service_vec = 0;
        sim::CpuRegs caller;                 // at the INT instruction that called the service
    };
    std::vector<Resume> resumes_;            // handlers that return to kGuestReturn, innermost last
    bool jump_pending_ = false;
    sim::CpuRegs jump_;
    bool irq_stop_ = false;                  // stopped to deliver a hardware interrupt
    bool gp_pending_ = false;  // an access past the 64 KB limit stopped the emulation
    uint16_t gp_cs_ = 0, gp_ip_ = 0;  // the faulting instruction
    // 1 MB .. 1 MB + 64 KB: 0 unmapped, 1 the HMA (gate on), 2 the low 64 KB
    // again, for reads only (gate off: the address line wraps).
    int low_mapped_ = 0;
    bool high_mapped_ = false;  // above, to 4 GB
    // The timer tick of the board's resident programs, in guest instructions
    // (about 55 ms of a 4 MIPS processor).
    static constexpr uint64_t kTickInsns = 200000;
    uint64_t next_tick_ = kTickInsns;
};

}  // namespace torlek::emu

#endif
