// A device of the simulated PC: a chipset function, a BIOS service, the SMI
// flash service. Devices plug into the board through this interface; the board
// hands each port access to its devices in the order they were added, and the
// first that claims it answers.
#ifndef TORLEK_SIM_DEVICE_H
#define TORLEK_SIM_DEVICE_H

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/board/cpu_regs.h"

namespace torlek::sim {

class Board;
class StateStore;
struct BoardProfile;
struct Report;

class Device {
public:
    virtual ~Device() = default;

    virtual std::string Name() const = 0;

    // The top-level key of the board profile that belongs to this device (e.g.
    // "flash"), or "" for none. The profile loader accepts that key and hands
    // its value to Configure() unchecked.
    virtual std::string ProfileSection() const { return ""; }
    // Reads the board profile, and the device's section (nullptr when the
    // profile has no such key; a JSON null when it says null). Throws
    // ProfileError for a bad section.
    virtual void Configure(const BoardProfile& /*profile*/, const nlohmann::json* /*section*/) {}

    // Puts the device on the board after the memory layout is in place: writes
    // its tables into memory, registers interrupt services or resident entries.
    virtual void Install(Board& /*board*/) {}

    // The state folder, before the run and when it ends.
    virtual void LoadState(StateStore& /*state*/) {}
    virtual void SaveState(StateStore& /*state*/) {}

    // Port access: true when the device answers `port`. A write sees (and may
    // change) the processor registers, as an SMI handler does.
    virtual bool PortWrite(Board& /*board*/, uint16_t /*port*/, unsigned /*size*/, uint32_t /*value*/,
                           CpuRegs& /*regs*/) {
        return false;
    }
    virtual bool PortRead(Board& /*board*/, uint16_t /*port*/, unsigned /*size*/, uint32_t* /*value*/) {
        return false;
    }

    // The machine is being reset (before the run ends as a reset).
    virtual void OnReset(Board& /*board*/) {}
    // The run has ended: record final values in the report (report.final_state,
    // report.sections).
    virtual void Finish(Board& /*board*/, Report& /*report*/) {}
};

}  // namespace torlek::sim

#endif
