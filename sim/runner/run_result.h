// What a finished run gives back to a test or a runner, whether it ran in this
// process or in a child: the console bytes, the exit status, how it ended, and
// the report. (sim::Outcome is the board's own record while the run goes on.)
#ifndef TORLEK_SIM_RUN_RESULT_H
#define TORLEK_SIM_RUN_RESULT_H

#include <string>

#include <nlohmann/json.hpp>

#include "sim/runner/outcome.h"

namespace torlek::sim {

struct RunResult {
    std::string out;  // the console bytes, exactly
    int status = 0;   // the runner's exit status: the program's, or 255
    EndKind end = EndKind::kRunning;
    std::string reason;     // for a reset, fault or complaint
    nlohmann::json report;  // the run report (docs/run-report.md)
    std::string err;        // a runner run as a child process: its standard error
};

// Fills status, end and reason from `report` (and keeps the report).
void TakeReport(nlohmann::json report, RunResult* res);

}  // namespace torlek::sim

#endif
