// The BIOS flash service (sim/flashsvc/) on the board: its "flash" profile
// section, its tables in the BIOS segment, its SMI commands on the port the
// BIOS header names, flash.bin in the state folder and the report's "smi"
// section.
#ifndef TORLEK_SIM_FLASH_DEVICE_H
#define TORLEK_SIM_FLASH_DEVICE_H

#include <memory>

#include "sim/board/device.h"

namespace torlek::sim {

namespace flash {
class FlashService;
}

class FlashDevice : public Device {
public:
    FlashDevice();
    ~FlashDevice() override;

    std::string Name() const override { return "flash"; }
    std::string ProfileSection() const override { return "flash"; }
    void Configure(const BoardProfile& profile, const nlohmann::json* section) override;
    void Install(Board& board) override;
    void LoadState(StateStore& state) override;
    void SaveState(StateStore& state) override;
    bool PortWrite(Board& board, uint16_t port, unsigned size, uint32_t value, CpuRegs& regs) override;
    void Finish(Board& board, Report& report) override;

    // nullptr on a board without a flash service.
    flash::FlashService* service() { return svc_.get(); }

private:
    std::unique_ptr<flash::FlashService> svc_;
};

}  // namespace torlek::sim

#endif
