/*
 * Takes a program file to a finished RunResult: the file is read and parsed before any machine is
 * built, the program is then loaded through the machine's DOS, and an EmuCpu runs it on the
 * machine's board. Failures before the machine exists return a complaint report made without a
 * board; later ones are complaints to the board, so they reach the result through the machine's
 * own report. sim::RunEnded can cut the load or a complaint short, and is caught here so that the
 * report is still finished.
 */
#include "emu/emu_run.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "cli/paths.h"
#include "emu/dos_exe.h"
#include "emu/emu_cpu.h"
#include "sim/dos/dos_names.h"
#include "sim/board/machine.h"

namespace torlek::emu {

using sim::EndKind;
using sim::RunResult;

namespace {

// The DOS name the program runs under: its file name, if that is a valid 8.3
// name, else PROGRAM.EXE.
void ProgramName(const std::string& path, std::string* name, std::string* ext) {
    // Without a '/', find_last_of gives npos, and npos + 1 wraps to 0: the whole path is the name.
    std::string base = path.substr(path.find_last_of('/') + 1);
    std::string canonical;
    if (sim::CanonicalDosName(base, &canonical) != 0) canonical = "PROGRAM.EXE";
    size_t dot = canonical.find('.');
    *name = canonical.substr(0, dot);
    *ext = dot == std::string::npos ? "" : canonical.substr(dot + 1);
}

RunResult Without(const std::string& reason) {
    RunResult res;
    sim::TakeReport(sim::ReportWithoutBoard("torlek-emu", EndKind::kComplaint, reason), &res);
    return res;
}

}  // namespace

RunResult RunEmu(const EmuRequest& req) {
    std::vector<uint8_t> file;
    try {
        file = cli::ReadFile(req.program);
    } catch (const cli::PathError& e) {
        return Without("cannot read the program " + std::string(e.what()));
    }
    DosExe exe;
    std::string error;
    if (!ParseDosExe(file, &exe, &error)) return Without(req.program + ": not a DOS program DOS would load: " + error);

    RunResult res;
    // The console callback holds res and req by reference, so res is declared ahead of the machine
    // and outlives it.
    sim::MachineSetup setup{req, "torlek-emu", [&](const uint8_t* p, size_t n) {
                                res.out.append((const char*)p, n);
                                if (req.on_console) req.on_console((const char*)p, n);
                            }};
    std::unique_ptr<sim::Machine> machine;
    try {
        machine = std::make_unique<sim::Machine>(setup);
    } catch (const sim::SetupError& e) {
        return Without(e.what());
    }
    sim::Board& board = machine->board();
    sim::CpuRegs start;
    StackArea stack;
    bool loaded = false;
    try {
        std::string name, ext;
        ProgramName(req.program, &name, &ext);
        if (!LoadDosExe(machine->dos(), exe, name, ext, req.words, &start, &error, &stack))
            board.Complain(error);
        // Skipped when RunEnded is thrown above: no guest code runs then, and the report shows 0
        // instructions.
        loaded = true;
    } catch (const sim::RunEnded&) {
    }
    uint64_t insns = 0;
    if (loaded) {
        try {
            EmuCpu cpu(board, req.max_insns);
            cpu.Run(start);
            insns = cpu.instructions();
            // A profile of the guest's instructions, for bench/flash/guest-profile.py.
            if (const char* prof = std::getenv("TORLEK_EMU_PROFILE"); prof && *prof)
                cpu.WriteProfile(prof, (uint32_t)start.cs << 4);
        } catch (const std::exception& e) {
            // Complain can itself throw RunEnded, which must not leave RunEmu before Finish.
            try {
                board.Complain(std::string("the CPU emulator failed: ") + e.what());
            } catch (const sim::RunEnded&) {
            }
        }
    }
    machine->report().counts_instructions = true;
    // An empty stack range (top not above lo) leaves stack_bytes as it was.
    if (loaded && stack.top > stack.lo) machine->report().stack_bytes = StackBytesUsed(machine->board().mem(), stack);
    machine->report().instructions = insns;
    sim::TakeReport(machine->Finish(), &res);
    return res;
}

}  // namespace torlek::emu
