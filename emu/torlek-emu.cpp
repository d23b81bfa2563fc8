// torlek-emu: runs a DOS program (TORLEK.EXE) on the simulated PC under a CPU emulator.
#include <cstdio>
#include <unistd.h>

#include "cli/cli.h"
#include "emu/emu_run.h"
#include "sim/board/machine.h"
#include "sim/board/profile.h"
#include "sim/runner/runner_options.h"

using namespace torlek;
using namespace torlek::sim;

int main(int argc, char** argv) {
    RunnerOptions opts;
    int status = ParseRunnerOptions(RunnerKind::kEmu, argc, argv, &opts);
    if (status != cli::kRun) return status;
    try {
        LoadRunnerProfile(&opts);
    } catch (const ProfileError& e) {
        return EndRunner(opts, "torlek-emu", ReportWithoutBoard("torlek-emu", EndKind::kComplaint, e.what()));
    }
    emu::EmuRequest req;
    // Assigns only the MachineRequest base; the fields EmuRequest adds are set one by one below.
    static_cast<MachineRequest&>(req) = opts.machine;
    req.program = opts.args[0];
    req.words.assign(opts.args.begin() + 1, opts.args.end());
    req.max_insns = opts.max_insns;
    req.on_console = [](const char* p, size_t n) {
        while (n) {
            // write may take part of the bytes: if 4 of 10 go out, p advances by 4 and n becomes
            // 6. On an error or 0 the rest of this chunk is dropped and the run goes on.
            ssize_t w = ::write(1, p, n);
            if (w <= 0) return;
            p += w;
            n -= (size_t)w;
        }
    };
    RunResult res = emu::RunEmu(req);
    // The console bytes went out during the run, so only the report is passed on.
    return EndRunner(opts, "torlek-emu", res.report);
}
