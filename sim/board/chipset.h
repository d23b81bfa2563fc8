// The chipset functions TORLEK touches: CMOS RAM, the ACPI PM1 registers, the
// reset control register and the OEM notifications on the SMI command port.
#ifndef TORLEK_SIM_CHIPSET_H
#define TORLEK_SIM_CHIPSET_H

#include <array>
#include <cstdint>
#include <vector>

#include "sim/board/device.h"
#include "sim/board/profile.h"

namespace torlek::sim {

// 256 bytes of battery-backed CMOS RAM. Ports 70h/71h reach bytes 00h-7Fh
// (bit 7 of the index written to 70h is the NMI mask), 72h/73h all 256.
class CmosDevice : public Device {
public:
    static constexpr uint16_t kIndexPort = 0x70;
    static constexpr uint16_t kDataPort = 0x71;
    static constexpr uint16_t kHighIndexPort = 0x72;
    static constexpr uint16_t kHighDataPort = 0x73;

    std::string Name() const override { return "cmos"; }
    void Configure(const BoardProfile& profile, const nlohmann::json* section) override;
    void LoadState(StateStore& state) override;
    void SaveState(StateStore& state) override;
    bool PortWrite(Board& board, uint16_t port, unsigned size, uint32_t value, CpuRegs& regs) override;
    bool PortRead(Board& board, uint16_t port, unsigned size, uint32_t* value) override;
    void Finish(Board& board, Report& report) override;

    uint8_t Read(uint8_t index) const { return ram_[index]; }
    // A write by any path (port or SMI); a change is recorded in the report.
    void Write(Board& board, uint8_t index, uint8_t value);
    bool nmi_masked() const { return nmi_masked_; }

private:
    std::array<uint8_t, 256> ram_{};
    uint8_t index_ = 0;       // 70h, low 7 bits
    uint8_t high_index_ = 0;  // 72h
    bool nmi_masked_ = false;
};

// ACPI PM1 status (800h, write one to clear) and PM1 enable (802h; bit 8 is
// the power-button enable). Byte, word and dword access.
class PowerMgmtDevice : public Device {
public:
    static constexpr uint16_t kStatusPort = 0x800;
    static constexpr uint16_t kEnablePort = 0x802;

    std::string Name() const override { return "pm1"; }
    void Configure(const BoardProfile& profile, const nlohmann::json* section) override;
    void LoadState(StateStore& state) override;
    void SaveState(StateStore& state) override;
    bool PortWrite(Board& board, uint16_t port, unsigned size, uint32_t value, CpuRegs& regs) override;
    bool PortRead(Board& board, uint16_t port, unsigned size, uint32_t* value) override;
    void OnReset(Board& board) override;
    void Finish(Board& board, Report& report) override;

    static constexpr uint16_t kPowerButton = 0x0100;  // PM1 enable bit 8

    uint16_t status() const { return (uint16_t)(regs_[0] | regs_[1] << 8); }
    uint16_t enable() const { return (uint16_t)(regs_[2] | regs_[3] << 8); }

private:
    std::array<uint8_t, 4> regs_{};
    uint16_t initial_enable_ = 0;
    std::vector<bool> button_changes_;  // the power-button enable bit after each change, in order
};

// Reset control at CF9h: a write with bit 2 set resets the machine (06h hard,
// 0Eh full, 04h soft), which ends the run.
class ResetControlDevice : public Device {
public:
    static constexpr uint16_t kPort = 0xCF9;

    std::string Name() const override { return "reset-control"; }
    bool PortWrite(Board& board, uint16_t port, unsigned size, uint32_t value, CpuRegs& regs) override;
    bool PortRead(Board& board, uint16_t port, unsigned size, uint32_t* value) override;

private:
    uint8_t value_ = 0;
};

// The OEM notifications D1h-D5h written to the SMI command port B2h. What the
// BIOS does with them is ours to choose: it records them and answers D3h from
// the profile (AL as left by the SMI handler).
class OemNotificationDevice : public Device {
public:
    static constexpr uint16_t kPort = 0xB2;

    std::string Name() const override { return "oem-notifications"; }
    void Configure(const BoardProfile& profile, const nlohmann::json* section) override;
    bool PortWrite(Board& board, uint16_t port, unsigned size, uint32_t value, CpuRegs& regs) override;

private:
    uint8_t D3Answer(const Board& board) const;
    uint8_t d3_answer_ = 0xD3;
    bool one_until_reset_ = false;
};

// The 8042 keyboard controller, as far as its output port goes: command D1h
// followed by a byte on port 60h sets the output port, whose bit 1 is the A20
// gate and bit 0 the processor's reset line (0 resets); D0h reads it back; a
// pulse command (F0h-FEh) with bit 0 clear pulses the reset line. The
// controller takes every byte at once, so its input buffer is never full.
class KeyboardControllerDevice : public Device {
public:
    static constexpr uint16_t kDataPort = 0x60;
    static constexpr uint16_t kStatusPort = 0x64;

    std::string Name() const override { return "kbc"; }
    bool PortWrite(Board& board, uint16_t port, unsigned size, uint32_t value, CpuRegs& regs) override;
    bool PortRead(Board& board, uint16_t port, unsigned size, uint32_t* value) override;

private:
    uint8_t OutputPort(Board& board) const;

    bool expect_output_port_ = false;
    bool last_was_command_ = false;
    bool output_full_ = false;
    uint8_t output_ = 0;
};

}  // namespace torlek::sim

#endif
