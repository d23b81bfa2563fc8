#include "sim/board/bios_services.h"

#include <cstdio>

#include "sim/board/board.h"
#include "sim/board/state.h"

namespace torlek::sim {

namespace {
constexpr uint32_t kSmap = 0x534D4150u;  // "SMAP"
constexpr uint32_t kDescriptorSize = 20;
constexpr size_t kMaxListed = 64;
}  // namespace

void BiosServices::Configure(const BoardProfile& profile, const nlohmann::json*) {
    oem_bits_ = profile.oem_update_bits;
}

void BiosServices::Install(Board& board) {
    profile_ = &board.profile();
    board.SetInterruptService(0x15, [this, &board](CpuRegs& r) { Int15(board, r); });
    if (profile_->tick_block_move) board.SetTickService([this, &board] { TickMove(board); });
}

void BiosServices::LoadState(StateStore& state) {
    oem_bits_ = (uint16_t)state.Number("oem_update_bits", 0xFFFF, oem_bits_);
}

void BiosServices::SaveState(StateStore& state) { state.board()["oem_update_bits"] = oem_bits_; }

void BiosServices::Finish(Board&, Report& report) {
    report.final_state["oem_update_bits"] = oem_bits_;
    report.sections["int15"] = {{"e820", e820_calls_},
                                {"e801", e801_calls_},
                                {"88", f88_calls_},
                                {"a20", a20_calls_},
                                {"87", f87_calls_},
                                {"tick_moves", tick_moves_},
                                {"refused", refused_},
                                {"refused_not_listed", refused_count_ - refused_.size()}};
}

void BiosServices::Refuse(Board&, CpuRegs& r, const char* why) {
    char text[96];
    std::snprintf(text, sizeof text, "AX=%04Xh: %s", r.ax(), why);
    if (refused_.size() < kMaxListed) refused_.push_back(text);
    ++refused_count_;
    r.set_ah(0x86);
    r.set_carry(true);
}

void BiosServices::Int15(Board& board, CpuRegs& r) {
    const BoardProfile& p = *profile_;
    switch (r.ax()) {
        case 0x2501:
            r.set_cx(oem_bits_);
            board.report().oem_bits_calls.push_back(OemBitsCall{0x2501, oem_bits_});
            r.set_ah(0);
            r.Ok();
            return;
        case 0x2502:
            oem_bits_ = r.cx();
            board.report().oem_bits_calls.push_back(OemBitsCall{0x2502, oem_bits_});
            r.set_ah(0);
            r.Ok();
            return;
        case 0x2400:
        case 0x2401:
        case 0x2402:
        case 0x2403:
            A20(board, r);
            return;
        case 0xE820:
            MemoryMap(board, r);
            return;
        case 0xE801:
            ++e801_calls_;
            if (!p.e801) return Refuse(board, r, "E801h refused by the profile");
            r.set_ax(p.e801_ax);
            r.set_bx(p.e801_bx);
            r.set_cx(p.e801_cx);
            r.set_dx(p.e801_dx);
            r.Ok();
            return;
        default:
            break;
    }
    if (r.ah() == 0x87) return BlockMove(board, r);
    if (r.ah() == 0x88) {
        ++f88_calls_;
        if (!p.int15_88) return Refuse(board, r, "88h refused by the profile");
        r.set_ax(p.int15_88_kb);
        r.Ok();
        return;
    }
    char note[64];
    std::snprintf(note, sizeof note, "INT 15h AX=%04Xh: not supported by this board", r.ax());
    board.report().Note(note);
    r.set_ah(0x86);
    r.set_carry(true);
}

// E820h: EBX is the continuation value, here the index of the next range in
// the profile's order; the range goes to ES:DI, and EBX = 0 says it was the last.
void BiosServices::MemoryMap(Board& board, CpuRegs& r) {
    ++e820_calls_;
    const BoardProfile& p = *profile_;
    if (!p.e820) return Refuse(board, r, "E820h refused by the profile");
    if (r.edx != kSmap) return Refuse(board, r, "E820h without 'SMAP' in EDX");
    if (r.ecx < kDescriptorSize) return Refuse(board, r, "E820h with a buffer of less than 20 bytes");
    if (r.ebx >= p.memory_map.size()) return Refuse(board, r, "E820h with a continuation value past the map");
    const MemoryRange& m = p.memory_map[r.ebx];
    uint8_t d[kDescriptorSize];
    for (int i = 0; i < 8; ++i) d[i] = (uint8_t)(m.base >> (8 * i));
    for (int i = 0; i < 8; ++i) d[8 + i] = (uint8_t)(m.length >> (8 * i));
    for (int i = 0; i < 4; ++i) d[16 + i] = (uint8_t)(m.type >> (8 * i));
    board.mem().WriteSeg(r.es, r.di(), d, sizeof d);
    r.ebx = r.ebx + 1 < p.memory_map.size() ? r.ebx + 1 : 0;
    r.eax = kSmap;
    r.ecx = kDescriptorSize;
    r.Ok();
}

// 2400h disable, 2401h enable, 2402h status (AL), 2403h support (BX: the
// keyboard controller and port 92h).
void BiosServices::A20(Board& board, CpuRegs& r) {
    ++a20_calls_;
    if (!profile_->int15_a20) return Refuse(board, r, "the A20 services are refused by the profile");
    switch (r.ax()) {
        case 0x2400: board.SetA20(false, "INT 15h 2400h"); break;
        case 0x2401: board.SetA20(true, "INT 15h 2401h"); break;
        case 0x2402: r.set_al(board.mem().a20() ? 1 : 0); break;
        case 0x2403: r.set_bx(0x0003); break;
    }
    r.set_ah(0);
    r.Ok();
}

}  // namespace torlek::sim

namespace torlek::sim {

// 87h: CX words from the source descriptor of the table at ES:SI (its third
// entry, at 10h) to the target descriptor (the fourth, at 18h); the bases are
// physical addresses (24 bits, and the fourth byte of a 386 descriptor). AH = 0
// and ZF set when done; more than 8000h words is refused (AH = 02h, carry).
void BiosServices::BlockMove(Board& board, CpuRegs& r) {
    ++f87_calls_;
    if (r.cx() > 0x8000) {
        r.set_ah(0x02);
        r.set_carry(true);
        return;
    }
    uint8_t gdt[0x20];
    board.mem().ReadSeg(r.es, r.si(), gdt, sizeof gdt);
    auto base = [&](int at) {
        return (uint32_t)gdt[at + 2] | (uint32_t)gdt[at + 3] << 8 | (uint32_t)gdt[at + 4] << 16 |
               (uint32_t)gdt[at + 7] << 24;
    };
    // The firmware opens the A20 gate for the move and closes it again.
    bool a20 = board.mem().a20();
    if (!a20) board.SetA20(true, "INT 15h 87h");
    board.mem().Copy(base(0x18), base(0x10), (size_t)r.cx() * 2);
    if (!a20) board.SetA20(false, "INT 15h 87h");
    // Back from protected mode: the segment registers hold real-mode values
    // again, with the 64 KB limit of the descriptors the firmware loaded.
    board.SetFlat(false);
    r.set_ah(0);
    r.eflags |= CpuRegs::kZero;
    r.Ok();
}

void BiosServices::TickMove(Board& board) {
    ++tick_moves_;
    // 512 bytes of the EBDA onto themselves: the contents stay, the limits go.
    uint32_t at = (uint32_t)profile_->conventional_kb * 1024 - 0x400;
    uint8_t gdt[0x30] = {};
    for (int d : {0x10, 0x18}) {
        gdt[d] = 0xFF, gdt[d + 1] = 0xFF, gdt[d + 5] = 0x93;
        gdt[d + 2] = (uint8_t)at, gdt[d + 3] = (uint8_t)(at >> 8), gdt[d + 4] = (uint8_t)(at >> 16);
    }
    uint32_t scratch = at + 0x200;  // the table itself, in the EBDA's upper half
    uint8_t kept[sizeof gdt];
    for (size_t i = 0; i < sizeof gdt; ++i) kept[i] = board.mem().Read8(scratch + (uint32_t)i), board.mem().Write8(scratch + (uint32_t)i, gdt[i]);
    CpuRegs r;
    r.eax = 0x8700;
    r.ecx = 0x100;
    r.es = (uint16_t)(scratch >> 4);
    r.esi = scratch & 0xF;
    BlockMove(board, r);
    for (size_t i = 0; i < sizeof gdt; ++i) board.mem().Write8(scratch + (uint32_t)i, kept[i]);
}

}  // namespace torlek::sim
