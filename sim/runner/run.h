// Running the host build of the program on the simulated PC, one run per
// child process (so every program-wide variable starts from its initial value).
// torlek-sim is this plus option parsing; tests call RunHost directly.
#ifndef TORLEK_SIM_RUN_H
#define TORLEK_SIM_RUN_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/board/machine.h"
#include "sim/runner/outcome.h"
#include "sim/runner/run_result.h"
#include "sim/runner/runner_options.h"

// The program's entry in the host build: its DOS `main`, renamed.
extern "C++" int torlek_program_main(int argc, char** argv);

namespace torlek::sim {

using HostEntry = int (*)(int, char**);

// The machine (profile, its folder, DOS's files, the state folder, the keys)
// and the program's command line.
struct RunRequest : MachineRequest {
    std::vector<std::string> words;  // the command line after the program name
    // Bytes of the program's own memory block beyond its PSP: set it to the DOS
    // executable's load size to leave DOS the same free memory as under DOS.
    uint32_t image_bytes = 0;
    int timeout_ms = 60000;  // the child is stopped after this long (0: never)
    // Console bytes as they come (besides RunResult::out).
    std::function<void(const char*, size_t)> on_console;
};

// Runs `entry` (usually &torlek_program_main) with argv[0] "TORLEK" and the
// words, in a forked child, and returns what the board saw.
RunResult RunHost(const RunRequest& req, HostEntry entry);

// The command-line runner's way: `entry` runs in this process, which ends with
// the run. The console bytes go to standard output; the report is made only
// when opts.report_file or opts.map_file is not empty (and written, drawn); a fault, complaint,
// reset or power loss is told on standard error as RunHost's callers do. The
// process exit status is the run's. A crash of the host program or the time
// limit (req.timeout_ms, 0: none) ends the process with status 255 and a
// report without the board's state, as from RunHost.
[[noreturn]] void RunHostInProcess(const RunRequest& req, HostEntry entry, const RunnerOptions& opts);

}  // namespace torlek::sim

#endif
