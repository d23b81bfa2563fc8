#include "sim/bios_services.h"

#include <cstdio>

#include "sim/board.h"
#include "sim/state.h"

namespace torlek::sim {

void BiosServices::Configure(const BoardProfile& profile, const nlohmann::json*) {
    oem_bits_ = profile.oem_update_bits;
}

void BiosServices::Install(Board& board) {
    board.SetInterruptService(0x15, [this, &board](CpuRegs& r) { Int15(board, r); });
}

void BiosServices::LoadState(StateStore& state) {
    oem_bits_ = (uint16_t)state.Number("oem_update_bits", 0xFFFF, oem_bits_);
}

void BiosServices::SaveState(StateStore& state) { state.board()["oem_update_bits"] = oem_bits_; }

void BiosServices::Finish(Board&, Report& report) { report.final_state["oem_update_bits"] = oem_bits_; }

void BiosServices::Int15(Board& board, CpuRegs& r) {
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
        default: {
            char note[64];
            std::snprintf(note, sizeof note, "INT 15h AX=%04Xh: not supported by this board", r.ax());
            board.report().Note(note);
            r.set_ah(0x86);
            r.set_carry(true);
        }
    }
}

}  // namespace torlek::sim
