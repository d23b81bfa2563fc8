// The BIOS's CMOS-defaults SMI: command 60h written to port B2h with EBX
// holding the physical address of a 236-byte request. The handler checks the
// request's header (the words 9 and D4h, then the record's own address + 8)
// and loads CMOS registers 10h-E3h from its bytes 24-235; a request it cannot
// read or whose header is wrong is refused and nothing is loaded.
#ifndef TORLEK_SIM_CMOS_DEFAULTS_H
#define TORLEK_SIM_CMOS_DEFAULTS_H

#include <string>
#include <vector>

#include "sim/board/device.h"

namespace torlek::sim {

class CmosDefaultsDevice : public Device {
public:
    static constexpr uint16_t kPort = 0xB2;
    static constexpr uint8_t kCommand = 0x60;
    static constexpr uint32_t kRequestSize = 236;
    static constexpr uint8_t kFirstRegister = 0x10;
    static constexpr uint32_t kTableOffset = 24;
    static constexpr uint32_t kTableSize = 212;  // registers 10h-E3h

    std::string Name() const override { return "cmos-defaults"; }
    void Configure(const BoardProfile& profile, const nlohmann::json* section) override;
    bool PortWrite(Board& board, uint16_t port, unsigned size, uint32_t value, CpuRegs& regs) override;
    void Finish(Board& board, Report& report) override;

private:
    struct Request {
        uint32_t ebx;
        const char* result;  // "loaded", "refused", "ignored"
        std::string reason;
    };
    void Serve(Board& board, uint32_t ebx);

    bool supported_ = true;
    std::vector<Request> requests_;
    uint64_t not_listed_ = 0;
};

}  // namespace torlek::sim

#endif
