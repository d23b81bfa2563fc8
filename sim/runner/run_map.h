// --map FILE.svg of the runners: a picture of the board's flash after the run,
// each block marked with what the run did to it (hostlib/flashmap).
#ifndef TORLEK_SIM_RUN_MAP_H
#define TORLEK_SIM_RUN_MAP_H

#include <string>

#include <nlohmann/json.hpp>

#include "sim/runner/runner_options.h"

namespace torlek::sim {

// Writes opts.map_file from the run's report, the board's profile and state
// folder, and the ROM file the program was given (the first word, or /I, in
// opts.machine.dir; none with /O). False with `error` set when it cannot.
bool WriteRunMap(const RunnerOptions& opts, RunnerKind kind, const nlohmann::json& report, std::string* error);

}  // namespace torlek::sim

#endif
