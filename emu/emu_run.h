// A run of a DOS program on the simulated PC under the CPU emulator, in this
// process (each run has its own board and processor).
#ifndef TORLEK_EMU_EMU_RUN_H
#define TORLEK_EMU_EMU_RUN_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/board/machine.h"
#include "sim/runner/run_result.h"

namespace torlek::emu {

// The machine (sim::MachineRequest: profile, its folder, DOS's files, the
// state folder, the keys), the program and its command line.
struct EmuRequest : sim::MachineRequest {
    std::string program;             // the host path of the .EXE or .COM file
    std::vector<std::string> words;  // the command line after the program name
    uint64_t max_insns = 2000000000ull;
    // Console bytes as they come (besides RunResult::out).
    std::function<void(const char*, size_t)> on_console;
};

sim::RunResult RunEmu(const EmuRequest& req);

}  // namespace torlek::emu

#endif
