// The BIOS's INT 15h services: for now function 25h, the OEM update bits
// (2501h reads them into CX, 2502h sets them from CX). Every other function
// answers "unsupported" (carry set, AH = 86h).
#ifndef TORLEK_SIM_BIOS_SERVICES_H
#define TORLEK_SIM_BIOS_SERVICES_H

#include "sim/device.h"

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

    uint16_t oem_bits_ = 0;
};

}  // namespace torlek::sim

#endif
