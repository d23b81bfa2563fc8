// torlek-sim: runs the host build of TORLEK on the simulated PC, in this process.
#include <cstdio>
#include <unistd.h>

#include "cli/cli.h"
#include "sim/board/machine.h"
#include "sim/board/profile.h"
#include "sim/runner/run.h"
#include "sim/runner/runner_options.h"

using namespace torlek;
using namespace torlek::sim;

int main(int argc, char** argv) {
    RunnerOptions opts;
    int status = ParseRunnerOptions(RunnerKind::kSim, argc, argv, &opts);
    if (status != cli::kRun) return status;
    try {
        LoadRunnerProfile(&opts);
    } catch (const ProfileError& e) {
        return EndRunner(opts, "torlek-sim", ReportWithoutBoard("torlek-sim", EndKind::kComplaint, e.what()));
    }
    RunRequest req;
    static_cast<MachineRequest&>(req) = opts.machine;
    req.words = opts.args;
    req.image_bytes = opts.image_bytes;
    req.timeout_ms = (int)(opts.timeout_s * 1000);
    // The run takes this process: no child to start, no report to pass back,
    // and the JSON report is made only when --report asks for it.
    RunHostInProcess(req, &torlek_program_main, opts);
}
