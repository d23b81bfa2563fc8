#include "sim/board/board.h"

#include <cstdio>
#include <stdexcept>

#include "sim/board/layout.h"
#include "sim/board/state.h"

namespace torlek::sim {

namespace {

uint32_t FarPointer(uint32_t linear) {
    return ((uint32_t)layout::kStubSegment << 16) | (linear - layout::kStubBase);
}

}  // namespace

Board::Board(const BoardProfile& profile, Report& report)
    : profile_(profile),
      report_(report),
      mem_(profile.memory_kb * 1024u),
      next_vector_stub_(layout::kVectorStubs),
      next_far_entry_(layout::kFarEntries) {
    mem_.set_fault_sink([this](const std::string& reason) { Fault(reason); });
    mem_.set_a20(profile.a20_enabled);
    report_.board_name = profile.name;
}

Device& Board::AddDevice(std::unique_ptr<Device> device) {
    devices_.push_back(std::move(device));
    return *devices_.back();
}

void Board::Setup() {
    // Every vector starts at the shared IRET; services claim theirs below.
    mem_.Write8(layout::kDefaultIret, layout::kIret);
    mem_.Write8(layout::kGuestReturn, layout::kIret);
    for (unsigned v = 0; v < 256; ++v) mem_.Write32(layout::kIvt + v * 4, FarPointer(layout::kDefaultIret));
    mem_.Write16(layout::kBiosData + 0x10, 0x0026);  // equipment: 80x25 colour, math unit absent
    mem_.Write16(layout::kBdaMemoryKb, (uint16_t)profile_.conventional_kb);
    mem_.Fill(layout::kBios, profile_.bios_fill, layout::kBiosSize);
    for (auto& d : devices_) d->Install(*this);
    for (const BiosRecord& r : profile_.bios_records)
        mem_.Write(layout::kBios + r.offset, r.bytes.data(), r.bytes.size());
}

void Board::LoadState(StateStore& state) {
    reset_count_ = (uint32_t)state.Number("reset_count", 0xFFFFFFFFu, reset_count_);
    for (auto& d : devices_) d->LoadState(state);
}

void Board::Finish(StateStore& state) {
    for (auto& d : devices_) d->Finish(*this, report_);
    report_.final_state["reset_count"] = reset_count_;
    report_.final_state["a20_enabled"] = mem_.a20();
    report_.final_state["open_bus_accesses"] = mem_.open_bus_count();
    if (mem_.open_bus_count()) {
        char note[96];
        std::snprintf(note, sizeof note, "%llu accesses past the installed memory, the first at %08Xh",
                      (unsigned long long)mem_.open_bus_count(), mem_.first_open_bus());
        report_.Note(note);
    }
    auto hex = [](const std::array<uint8_t, 6>& r) {
        char t[24];
        std::snprintf(t, sizeof t, "%02X%02X:%02X%02X%02X%02X", r[1], r[0], r[5], r[4], r[3], r[2]);
        return std::string(t);
    };
    report_.final_state["interrupts_enabled"] = cpu_.interrupts;
    report_.final_state["flat_mode"] = cpu_.flat;
    report_.final_state["gp_faults"] = cpu_.gp_faults;
    report_.final_state["gdtr"] = hex(cpu_.gdtr);
    report_.final_state["idtr"] = hex(cpu_.idtr);
    if (!state.enabled()) return;
    state.board()["reset_count"] = reset_count_;
    for (auto& d : devices_) d->SaveState(state);
    state.Save();
}

void Board::SetInterruptService(uint8_t vec, Service service) {
    auto it = vector_stubs_.find(vec);
    uint32_t stub;
    if (it != vector_stubs_.end()) {
        stub = it->second;
    } else {
        if (next_vector_stub_ >= layout::kVectorStubsEnd)
            throw std::logic_error("board: no room for another interrupt stub");
        stub = next_vector_stub_;
        next_vector_stub_ += 2;
        mem_.Write8(stub, layout::kIret);
        vector_stubs_[vec] = stub;
        stub_vectors_[stub] = vec;
    }
    mem_.Write32(layout::kIvt + vec * 4u, FarPointer(stub));
    vector_services_[vec] = std::move(service);
}

void Board::SetInterruptServiceAt(uint8_t vec, uint16_t seg, uint16_t off, Service service) {
    uint32_t stub = PhysMem::Linear(seg, off);
    if (stub < layout::kDriverHeaders || stub >= layout::kStubEnd)
        throw std::logic_error("board: a driver's interrupt stub must lie in the driver header area");
    auto old = vector_stubs_.find(vec);
    if (old != vector_stubs_.end()) stub_vectors_.erase(old->second);
    mem_.Write8(stub, layout::kIret);
    vector_stubs_[vec] = stub;
    stub_vectors_[stub] = vec;
    mem_.Write32(layout::kIvt + vec * 4u, ((uint32_t)seg << 16) | off);
    vector_services_[vec] = std::move(service);
}

void Board::ChainInterruptService(uint8_t vec, std::function<bool(CpuRegs&)> hook) {
    auto it = vector_services_.find(vec);
    Service previous = it != vector_services_.end() ? it->second : Service();
    Service chained = [hook = std::move(hook), previous](CpuRegs& r) {
        if (!hook(r) && previous) previous(r);
    };
    if (it != vector_services_.end()) it->second = std::move(chained);
    else SetInterruptService(vec, std::move(chained));
}

void Board::SetA20(bool on, const char* by) {
    if (on != mem_.a20()) report_.a20_changes.push_back(A20Change{on, by});
    mem_.set_a20(on);
}

void Board::Interrupt(uint8_t vec, CpuRegs& regs) {
    auto it = vector_services_.find(vec);
    if (it != vector_services_.end()) it->second(regs);
}

uint32_t Board::VectorStub(uint8_t vec) const {
    auto it = vector_stubs_.find(vec);
    return it == vector_stubs_.end() ? layout::kDefaultIret : it->second;
}

uint32_t Board::AddFarEntry(const std::string& name, Service service) {
    if (next_far_entry_ >= layout::kFarEntriesEnd)
        throw std::logic_error("board: no room for another resident entry");
    uint32_t at = next_far_entry_;
    next_far_entry_ += 4;
    mem_.Write8(at, layout::kRetf);
    far_entries_[at] = FarEntry{name, std::move(service)};
    return FarPointer(at);
}

void Board::FarCall(uint32_t linear, CpuRegs& regs) {
    auto it = far_entries_.find(linear);
    if (it == far_entries_.end()) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "far call to %05Xh: no resident code there", linear);
        Fault(msg);
    }
    it->second.service(regs);
}

void Board::CallVector(uint8_t vec, CpuRegs& regs) {
    uint32_t v = mem_.Read32(layout::kIvt + vec * 4u);
    uint32_t target = PhysMem::Linear((uint16_t)(v >> 16), (uint16_t)v);
    uint8_t served = 0;
    switch (StubAt(target, &served)) {
        case StubKind::kDefaultIret: return;
        case StubKind::kVector: return Interrupt(served, regs);
        case StubKind::kFarEntry: return FarCall(target, regs);
        default: break;
    }
    if (guest_caller_) return guest_caller_(vec, regs);
    char msg[96];
    std::snprintf(msg, sizeof msg, "INT %02Xh points at %04X:%04X, where the board has no code", vec,
                  (unsigned)(v >> 16), (unsigned)(v & 0xFFFF));
    Fault(msg);
}

void Board::PressKey(uint16_t key) {
    if (key == kKeyCtrlBreak) {
        pending_irqs_.push_back(0x1B);
        return;
    }
    if (key_sink_) key_sink_((uint8_t)key);
}

bool Board::TakePendingIrq(uint8_t* vec) {
    if (pending_irqs_.empty()) return false;
    *vec = pending_irqs_.front();
    pending_irqs_.erase(pending_irqs_.begin());
    return true;
}

Board::StubKind Board::StubAt(uint32_t linear, uint8_t* vec) const {
    if (linear == layout::kDefaultIret) return StubKind::kDefaultIret;
    if (linear == layout::kGuestReturn) return StubKind::kGuestReturn;
    auto v = stub_vectors_.find(linear);
    if (v != stub_vectors_.end()) {
        if (vec) *vec = v->second;
        return StubKind::kVector;
    }
    if (far_entries_.count(linear)) return StubKind::kFarEntry;
    return StubKind::kNone;
}

uint32_t Board::PortIn(uint16_t port, unsigned size) {
    uint32_t value;
    for (auto& d : devices_)
        if (d->PortRead(*this, port, size, &value)) return value;
    // Nothing decodes the port: the bus floats high.
    return size == 1 ? 0xFFu : size == 2 ? 0xFFFFu : 0xFFFFFFFFu;
}

void Board::PortOut(uint16_t port, unsigned size, uint32_t value, CpuRegs& regs) {
    report_.AddPortWrite(port, (uint8_t)size, value);
    for (auto& d : devices_)
        if (d->PortWrite(*this, port, size, value, regs)) return;
}

void Board::End(EndKind kind, uint8_t status, const std::string& reason) {
    if (!ended()) {
        report_.outcome.kind = kind;
        report_.outcome.status = status;
        report_.outcome.reason = reason;
    }
    throw RunEnded{};
}

void Board::Exit(uint8_t status) {
    // The program's end returns to DOS's code.
    if (profile_.dos_in_hma && !mem_.a20() && !ended())
        Fault("the program returned to DOS with the A20 gate off: DOS runs in the HMA");
    End(EndKind::kExit, status, "");
}

void Board::Reset(const std::string& cause) {
    if (!ended()) {
        report_.resets.push_back(cause);
        ++reset_count_;
        for (auto& d : devices_) d->OnReset(*this);
    }
    End(EndKind::kReset, 0, cause);
}

void Board::Fault(const std::string& reason) {
    if (!ended()) report_.faults.push_back(reason);
    End(EndKind::kFault, 0, reason);
}

void Board::Complain(const std::string& reason) { End(EndKind::kComplaint, 0, reason); }

void Board::PowerLoss(const std::string& reason) { End(EndKind::kPowerLoss, 0, reason); }

void Board::EndByDos(EndKind kind, const std::string& reason) { End(kind, 0, reason); }

}  // namespace torlek::sim
