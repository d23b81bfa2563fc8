// torlek-sim: runs the host build of TORLEK on the simulated PC, in this process.
#include <cstdio>
#include <unistd.h>

#include "sim/machine.h"
#include "sim/profile.h"
#include "sim/run.h"
#include "sim/runner_options.h"

using namespace torlek::sim;

int main(int argc, char** argv) {
    RunnerOptions opts;
    std::string error;
    if (!ParseRunnerOptions(RunnerKind::kSim, argc, argv, &opts, &error)) {
        std::fprintf(stderr, "torlek-sim: %s\n%s", error.c_str(), RunnerUsage(RunnerKind::kSim).c_str());
        return kRunnerFailureStatus;
    }
    if (opts.help) {
        std::fputs(RunnerUsage(RunnerKind::kSim).c_str(), stdout);
        return 0;
    }
    if (!CheckReportFile(opts, &error)) {
        std::fprintf(stderr, "torlek-sim: %s\n", error.c_str());
        return kRunnerFailureStatus;
    }
    RunRequest req;
    try {
        req.profile = LoadRunnerProfile(opts);
    } catch (const ProfileError& e) {
        return EndRunner(opts, "torlek-sim", ReportWithoutBoard("torlek-sim", EndKind::kComplaint, e.what()));
    }
    req.dir = opts.dir;
    req.state_dir = opts.state_dir;
    req.words = opts.args;
    req.keys = opts.keys;
    req.image_bytes = opts.image_bytes;
    req.timeout_ms = (int)(opts.timeout_s * 1000);
    // The run takes this process: no child to start, no report to pass back,
    // and the JSON report is made only when --report asks for it.
    RunHostInProcess(req, &torlek_program_main, opts);
}
