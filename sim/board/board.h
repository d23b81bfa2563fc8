// The simulated PC: physical memory, the devices on its ports, the interrupt
// services and resident entry points, and the end of the run. Both runners
// drive the same Board: torlek-sim through the host build's machine primitives,
// torlek-emu from the CPU emulator's hooks.
#ifndef TORLEK_SIM_BOARD_H
#define TORLEK_SIM_BOARD_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/cpu_regs.h"
#include "sim/board/device.h"
#include "sim/runner/outcome.h"
#include "sim/board/phys_mem.h"
#include "sim/board/profile.h"
#include "sim/runner/report.h"

namespace torlek::sim {

class StateStore;

// What the processor holds beyond its registers that the program changes
// through the machine primitives: the interrupt flag, the descriptor-table
// registers and the hidden limit of DS and ES (flat real mode). In torlek-emu
// the emulated processor holds these itself.
struct CpuState {
    bool interrupts = true;
    bool flat = false;  // DS and ES carry the 4 GB limit
    std::array<uint8_t, 6> gdtr{};  // 16-bit limit, 32-bit base
    std::array<uint8_t, 6> idtr{0xFF, 0x03, 0, 0, 0, 0};
    // torlek-sim: the program's general-protection handler holds vector 0Dh
    // (in torlek-emu the vector itself tells).
    bool gp_held = false;
    // General-protection faults of a lost limit that reached the program's handler.
    uint64_t gp_faults = 0;
};

class Board {
public:
    using Service = std::function<void(CpuRegs&)>;

    Board(const BoardProfile& profile, Report& report);

    PhysMem& mem() { return mem_; }
    Report& report() { return report_; }
    const BoardProfile& profile() const { return profile_; }
    CpuState& cpu() { return cpu_; }
    // DS and ES get the 4 GB limit (on) or the 64 KB limit back; the report
    // lists every change.
    void SetFlat(bool on) {
        if (cpu_.flat == on) return;
        cpu_.flat = on;
        report_.flat_changes.push_back(on);
        if (flat_observer_) flat_observer_(on);
    }
    // Called on every change of the limits (the CPU emulator maps memory by them).
    void set_flat_observer(std::function<void(bool)> f) { flat_observer_ = std::move(f); }

    // --- the timer tick --------------------------------------------------------------
    // What runs on a timer tick (IRQ 0) besides the BIOS's count: resident
    // programs of the profile. The runners call Tick about every 55 ms of the
    // program's work, and only while it has interrupts on.
    void SetTickService(std::function<void()> f) { tick_service_ = std::move(f); }
    bool has_tick_service() const { return (bool)tick_service_; }
    void Tick() {
        if (tick_service_) tick_service_();
    }

    // --- devices ---------------------------------------------------------------
    Device& AddDevice(std::unique_ptr<Device> device);
    template <class T>
    T* Find() {
        for (auto& d : devices_)
            if (T* t = dynamic_cast<T*>(d.get())) return t;
        return nullptr;
    }

    // Lays out low memory and the BIOS segment, installs the devices, then
    // writes the profile's BIOS records (last, so a profile can override any
    // table a device placed).
    void Setup();
    void LoadState(StateStore& state);
    // Ends the bookkeeping of the run: devices report, the state is saved.
    void Finish(StateStore& state);

    // --- interrupts and resident code ----------------------------------------------
    // Serves software interrupt `vec`; its vector is pointed at a stub of its own.
    void SetInterruptService(uint8_t vec, Service service);
    // Serves `vec` through a stub at seg:off (an IRET written there), e.g.
    // inside a driver's header, so the vector's segment is the driver's.
    void SetInterruptServiceAt(uint8_t vec, uint16_t seg, uint16_t off, Service service);
    // A resident program hooking `vec` in front of the service already there:
    // `hook` returns true when it answered the call, else the call goes on to
    // the previous service (as a driver chains the multiplex interrupt).
    void ChainInterruptService(uint8_t vec, std::function<bool(CpuRegs&)> hook);
    // Runs the service of `vec` (a vector nobody serves returns at once, as an IRET).
    void Interrupt(uint8_t vec, CpuRegs& regs);
    // The linear address of the stub the vector points at when the board installed it.
    uint32_t VectorStub(uint8_t vec) const;
    // A resident entry point (e.g. the XMS driver's) reached by a far call; the
    // result is its far pointer (segment in the high word).
    uint32_t AddFarEntry(const std::string& name, Service service);
    // A far call of the resident code at `linear`; a fault if there is none.
    void FarCall(uint32_t linear, CpuRegs& regs);

    // Calls the handler the vector `vec` points at, as DOS or the BIOS calls it
    // (INT 23h at a Ctrl-C, INT 24h at a critical error, INT 1Bh at a
    // Ctrl-Break): a board service or resident entry is run at once; the
    // program's own code is run by the guest caller (torlek-emu), which may
    // unwind the calling service and call it again once the handler returned
    // (see SetGuestCaller). Without a guest caller such a vector is a fault.
    void CallVector(uint8_t vec, CpuRegs& regs);
    using GuestCaller = std::function<void(uint8_t vec, CpuRegs& regs)>;
    void SetGuestCaller(GuestCaller caller) { guest_caller_ = std::move(caller); }

    // --- the keyboard --------------------------------------------------------------
    // A key pressed while the program runs (a planned key of the flash
    // service): Ctrl-C goes to the keyboard buffer (DOS's key sink); Ctrl-Break
    // makes the BIOS's keyboard interrupt call INT 1Bh at the next instruction
    // with interrupts enabled.
    static constexpr uint16_t kKeyCtrlBreak = 0x100;
    void PressKey(uint16_t key);
    void SetKeySink(std::function<void(uint8_t)> sink) { key_sink_ = std::move(sink); }
    // A hardware interrupt waiting to be delivered (the runner delivers it
    // through CallVector when interrupts are on): false when none.
    bool TakePendingIrq(uint8_t* vec);
    bool irq_pending() const { return !pending_irqs_.empty(); }

    // For the CPU emulator: what the stub at `linear` is.
    enum class StubKind { kNone, kDefaultIret, kVector, kFarEntry, kGuestReturn };
    StubKind StubAt(uint32_t linear, uint8_t* vec = nullptr) const;

    // --- the A20 gate ---------------------------------------------------------------
    // Switches the gate and records a change with what made it (`by` must have
    // static storage).
    void SetA20(bool on, const char* by);

    // --- ports -------------------------------------------------------------------
    uint32_t PortIn(uint16_t port, unsigned size);
    // Records the write, then hands it to the devices with the processor registers.
    void PortOut(uint16_t port, unsigned size, uint32_t value, CpuRegs& regs);

    // --- end of the run (each throws RunEnded) ---------------------------------------
    [[noreturn]] void Exit(uint8_t status);
    [[noreturn]] void Reset(const std::string& cause);
    [[noreturn]] void Fault(const std::string& reason);
    [[noreturn]] void Complain(const std::string& reason);
    [[noreturn]] void PowerLoss(const std::string& reason);
    // DOS ended the program on its own (kBreak, kCriticalAbort).
    [[noreturn]] void EndByDos(EndKind kind, const std::string& reason);
    bool ended() const { return report_.outcome.kind != EndKind::kRunning; }
    const Outcome& outcome() const { return report_.outcome; }

    // Resets seen by this board, earlier runs included.
    uint32_t reset_count() const { return reset_count_; }

private:
    [[noreturn]] void End(EndKind kind, uint8_t status, const std::string& reason);

    BoardProfile profile_;
    Report& report_;
    CpuState cpu_;
    PhysMem mem_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::map<uint8_t, Service> vector_services_;
    std::map<uint8_t, uint32_t> vector_stubs_;  // vector -> stub address
    std::map<uint32_t, uint8_t> stub_vectors_;  // stub address -> vector
    uint32_t next_vector_stub_;
    struct FarEntry {
        std::string name;
        Service service;
    };
    std::map<uint32_t, FarEntry> far_entries_;
    uint32_t next_far_entry_;
    uint32_t reset_count_ = 0;
    GuestCaller guest_caller_;
    std::function<void(uint8_t)> key_sink_;
    std::vector<uint8_t> pending_irqs_;
    std::function<void(bool)> flat_observer_;
    std::function<void()> tick_service_;
};

}  // namespace torlek::sim

#endif
