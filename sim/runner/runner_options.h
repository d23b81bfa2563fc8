// The command line shared by torlek-sim and torlek-emu, and what both do when
// a run is over (the report file, the message on standard error).
#ifndef TORLEK_SIM_RUNNER_OPTIONS_H
#define TORLEK_SIM_RUNNER_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/board/machine.h"

namespace torlek::sim {

enum class RunnerKind { kSim, kEmu };

struct RunnerOptions {
    std::string board_file;  // --board as given; "" or "default": the built-in board
    // --dir, --state and --keys (escapes resolved); the profile, its folder
    // and board_label once LoadRunnerProfile has read --board.
    MachineRequest machine;
    std::string board_label;  // "board NAME", "the default board" (sim/board/board_file.h)
    std::string report_file;
    std::string map_file;  // --map: a picture of the flash after the run (SVG)
    uint64_t max_insns = 2000000000ull;  // torlek-emu
    uint32_t image_bytes = 0;            // torlek-sim
    uint32_t timeout_s = 0;              // torlek-sim; 0: none
    std::vector<std::string> args;       // torlek-emu: PROGRAM and words; torlek-sim: words
};

// cli::kRun when the runner should go on; otherwise the process's exit status
// (0 after --help, -h or --version; 2 after a bad command line, told on
// standard error, among them a program, board profile, folder, report or map
// named that cannot be read or written).
int ParseRunnerOptions(RunnerKind kind, int argc, char** argv, RunnerOptions* opts);
std::string RunnerUsage(RunnerKind kind);

// Reads the board profile --board names into opts->machine (null for the
// default board) with the profile's folder; throws ProfileError.
void LoadRunnerProfile(RunnerOptions* opts);

// Writes the report file (if asked), tells standard error about a fault, a
// complaint or a reset, and returns the process exit status.
int EndRunner(const RunnerOptions& opts, const char* runner, const nlohmann::json& report);

}  // namespace torlek::sim

#endif
