// torlek-sim: runs the host build of TORLEK on the simulated PC.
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
    RunSpec spec;
    try {
        spec.profile = LoadRunnerProfile(opts);
    } catch (const ProfileError& e) {
        return EndRunner(opts, "torlek-sim", ReportWithoutBoard("torlek-sim", EndKind::kComplaint, e.what()));
    }
    spec.dir = opts.dir;
    spec.state_dir = opts.state_dir;
    spec.words = opts.args;
    spec.keys = opts.keys;
    spec.image_bytes = opts.image_bytes;
    spec.timeout_ms = (int)(opts.timeout_s * 1000);
    spec.on_console = [](const char* p, size_t n) {
        while (n) {
            ssize_t w = ::write(1, p, n);
            if (w <= 0) return;
            p += w;
            n -= (size_t)w;
        }
    };
    RunResult res = RunHost(spec, &torlek_program_main);
    return EndRunner(opts, "torlek-sim", res.report);
}
