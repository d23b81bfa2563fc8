// The BIOS's INT 15h services: the OEM update bits (2501h reads them into CX,
// 2502h sets them from CX), the memory map (E820h), the memory size (E801h,
// 88h), the A20 gate (2400h-2403h), and the block move (87h), each as the
// board profile describes it. A block move passes through protected mode, so
// it leaves DS and ES with 64 KB limits, as the firmware of a real board does.
// With the profile's `tick_block_move` a resident program calls the block move
// on every timer tick.
// Every other function answers "unsupported" (carry set, AH = 86h).
#ifndef TORLEK_SIM_BIOS_SERVICES_H
#define TORLEK_SIM_BIOS_SERVICES_H

#include <vector>

#include "sim/board/device.h"
#include "sim/board/profile.h"

namespace torlek::sim {

class BiosServices : public Device {
public:
    std::string Name() const override { return "int15"; }
    void Configure(const BoardProfile& profile, const nlohmann::json* section) override;
    void Install(Board& board) override;
    void LoadState(StateStore& state) override;
    void SaveState(StateStore& state) override;
    void Finish(Board& board, Report& report) override;

    uint16_t oem_update_bits() const { return oem_bits_; }

private:
    void Int15(Board& board, CpuRegs& r);
    void MemoryMap(Board& board, CpuRegs& r);
    void A20(Board& board, CpuRegs& r);
    void BlockMove(Board& board, CpuRegs& r);
    // The resident program's tick: a block move of its own buffer, in the EBDA.
    void TickMove(Board& board);
    void Refuse(Board& board, CpuRegs& r, const char* why);

    uint16_t oem_bits_ = 0;
    const BoardProfile* profile_ = nullptr;
    // Calls by function, for the report.
    uint64_t e820_calls_ = 0, e801_calls_ = 0, f88_calls_ = 0, a20_calls_ = 0, f87_calls_ = 0;
    uint64_t tick_moves_ = 0;
    std::vector<std::string> refused_;  // the first refusals, with their reason
    uint64_t refused_count_ = 0;
};

}  // namespace torlek::sim

#endif
