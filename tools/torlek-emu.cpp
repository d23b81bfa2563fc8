// torlek-emu: runs a DOS program (TORLEK.EXE) on the simulated PC under a CPU emulator.
#include <cstdio>
#include <unistd.h>

#include "emu/emu_run.h"
#include "sim/machine.h"
#include "sim/profile.h"
#include "sim/runner_options.h"

using namespace torlek;
using namespace torlek::sim;

// Settles everything that can go wrong on the command line before a machine exists: a bad option
// or report file ends here with kRunnerFailureStatus. The options are then copied into one
// request, which emu::RunEmu carries out. Its report and a profile that fails to load both leave
// through EndRunner, which gives the exit status.
int main(int argc, char** argv) {
    RunnerOptions opts;
    std::string error;
    if (!ParseRunnerOptions(RunnerKind::kEmu, argc, argv, &opts, &error)) {
        std::fprintf(stderr, "torlek-emu: %s\n%s", error.c_str(), RunnerUsage(RunnerKind::kEmu).c_str());
        return kRunnerFailureStatus;
    }
    if (opts.help) {
        std::fputs(RunnerUsage(RunnerKind::kEmu).c_str(), stdout);
        return 0;
    }
    if (!CheckReportFile(opts, &error)) {
        std::fprintf(stderr, "torlek-emu: %s\n", error.c_str());
        return kRunnerFailureStatus;
    }
    emu::EmuRequest req;
    try {
        req.profile = LoadRunnerProfile(opts);
    } catch (const ProfileError& e) {
        return EndRunner(opts, "torlek-emu", ReportWithoutBoard("torlek-emu", EndKind::kComplaint, e.what()));
    }
    req.program = opts.args[0];
    req.words.assign(opts.args.begin() + 1, opts.args.end());
    req.dir = opts.dir;
    req.state_dir = opts.state_dir;
    req.keys = opts.keys;
    req.max_insns = opts.max_insns;
    req.on_console = [](const char* p, size_t n) {
        // write may take only part of the bytes, so the loop goes on with the rest. On an error or
        // a zero return, the remainder of this chunk is dropped.
        while (n) {
            ssize_t w = ::write(1, p, n);
            if (w <= 0) return;
            p += w;
            n -= (size_t)w;
        }
    };
    RunResult res = emu::RunEmu(req);
    return EndRunner(opts, "torlek-emu", res.report);
}
