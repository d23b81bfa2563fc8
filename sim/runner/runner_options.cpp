#include "sim/runner/runner_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "cli/cli.h"
#include "cli/paths.h"
#include "sim/board/board_file.h"
#include "sim/board/keys.h"
#include "sim/runner/outcome.h"
#include "sim/board/profile.h"
#include "sim/runner/run_map.h"

namespace torlek::sim {

namespace {

bool ParseCount(const std::string& text, double max, uint64_t* out) {
    // Plain digits or a number with an exponent ("2e9").
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || errno || !(v >= 0) || v > max || v != std::floor(v)) return false;
    *out = (uint64_t)v;
    return true;
}

}  // namespace

std::string RunnerUsage(RunnerKind kind) {
    std::string u = kind == RunnerKind::kEmu
                        ? "usage: torlek-emu [options] [--] PROGRAM.EXE [WORDS...]\n"
                          "Runs a DOS program on the simulated PC under a CPU emulator.\n"
                        : "usage: torlek-sim [options] [--] [WORDS...]\n"
                          "Runs the host build of TORLEK on the simulated PC.\n";
    u += "  --board FILE     board profile (JSON); \"default\" or none: the built-in board\n"
         "  --dir DIR        host folder holding DOS's files (default: .)\n"
         "  --state DIR      board state kept between runs (CMOS, OEM bits, ...)\n"
         "  --keys TEXT      keys the keyboard delivers; escapes \\r \\n \\t \\e \\\\ \\xNN\n"
         "  --report FILE    write the run report (JSON)\n"
         "  --map FILE       draw the flash after the run: every block, its region and\n"
         "                   what the run did to it (SVG)\n";
    if (kind == RunnerKind::kEmu)
        u += "  --max-insns N    stop a program that runs longer (default 2e9)\n";
    else
        u += "  --image-size N   bytes the program's block keeps beyond its PSP (default 0)\n"
             "  --timeout S      stop a program that runs longer than S seconds (default: never)\n";
    u += "  -h, --help       this text\n"
         "  --version        the version of TORLEK\n"
         "The options end at the first word that is not one, or at \"--\".\n"
         "Standard output carries the program's console bytes; the exit status is the\n"
         "program's, 255 when the run faulted or the runner had to stop it, 2 for a\n"
         "bad command line (a wrong option, or a file or folder it names that cannot be\n"
         "used: nothing is run).\n";
    return u;
}

int ParseRunnerOptions(RunnerKind kind, int argc, char** argv, RunnerOptions* opts) {
    cli::Command cmd;
    cmd.name = kind == RunnerKind::kEmu ? "torlek-emu" : "torlek-sim";
    cmd.usage = RunnerUsage(kind);
    cmd.options_first = true;  // the words after the options are the program's
    auto text = [](std::string* field) {
        return [field](const std::string& v, std::string*) {
            *field = v;
            return true;
        };
    };
    cmd.options = {
        {"board", true, text(&opts->board_file)},
        {"dir", true, text(&opts->machine.dir)},
        {"state", true, text(&opts->machine.state_dir)},
        {"report", true, text(&opts->report_file)},
        {"map", true, text(&opts->map_file)},
        {"keys", true, [opts](const std::string& v, std::string* error) { return ParseKeys(v, &opts->machine.keys, error); }},
    };
    if (kind == RunnerKind::kEmu) {
        cmd.options.push_back({"max-insns", true, [opts](const std::string& v, std::string* error) {
                                   uint64_t n;
                                   if (!ParseCount(v, 1e18, &n) || n == 0) {
                                       *error = "--max-insns: \"" + v + "\" is not a positive count";
                                       return false;
                                   }
                                   opts->max_insns = n;
                                   return true;
                               }});
    } else {
        cmd.options.push_back({"image-size", true, [opts](const std::string& v, std::string* error) {
                                   uint64_t n;
                                   if (!ParseCount(v, 0x9FFFF, &n)) {
                                       *error = "--image-size: \"" + v + "\" is not a byte count below 640 KB";
                                       return false;
                                   }
                                   opts->image_bytes = (uint32_t)n;
                                   return true;
                               }});
        cmd.options.push_back({"timeout", true, [opts](const std::string& v, std::string* error) {
                                   uint64_t n;
                                   if (!ParseCount(v, 1e6, &n)) {
                                       *error = "--timeout: \"" + v + "\" is not a number of seconds";
                                       return false;
                                   }
                                   opts->timeout_s = (uint32_t)n;
                                   return true;
                               }});
    }
    int status = cli::Parse(cmd, argc, argv, &opts->args);
    if (status != cli::kRun) return status;
    if (kind == RunnerKind::kEmu && opts->args.empty()) return cli::BadCommandLine(cmd, "no program named");
    // The files and folders named: one that cannot be used is a fault of the
    // command line, told in one line before anything runs (what they hold is
    // the run's business: a complaint with its report).
    try {
        if (kind == RunnerKind::kEmu) cli::CheckReadableFile(opts->args[0], "program");
        if (!IsDefaultBoard(opts->board_file)) cli::CheckReadableFile(opts->board_file, "--board");
        if (!opts->machine.dir.empty()) cli::CheckFolder(opts->machine.dir, "--dir");
        // A missing state folder is a fresh board; it is made when the state is saved.
        if (!opts->machine.state_dir.empty())
            cli::CheckWritableFolder(opts->machine.state_dir, "--state", /*may_be_made=*/true);
        if (!opts->report_file.empty()) cli::CheckWritableFile(opts->report_file, "--report");
        if (!opts->map_file.empty()) cli::CheckWritableFile(opts->map_file, "--map");
    } catch (const cli::PathError& e) {
        std::fprintf(stderr, "%s: %s\n", cmd.name.c_str(), e.what());
        return cli::kBadCommandLine;
    }
    return cli::kRun;
}

void LoadRunnerProfile(RunnerOptions* opts) {
    BoardFile b = ReadBoardFile(opts->board_file);
    opts->machine.profile = std::move(b.profile);
    opts->machine.profile_dir = b.dir;
    opts->board_label = b.label;
}

int EndRunner(const RunnerOptions& opts, const char* runner, const nlohmann::json& report) {
    int status = report.value("exit_status", kRunnerFailureStatus);
    const nlohmann::json& end = report["end"];
    std::string kind = end.value("kind", "");
    std::string reason = end.value("reason", "");
    if (!opts.report_file.empty()) {
        std::ofstream out(opts.report_file, std::ios::binary | std::ios::trunc);
        out << report.dump(2) << "\n";
        if (!out.flush()) {
            std::fprintf(stderr, "%s: cannot write the report %s\n", runner, opts.report_file.c_str());
            status = kRunnerFailureStatus;
        }
    }
    if (!opts.map_file.empty()) {
        std::string error = "no map: the run ended before the board's flash was used";
        // A report made without the board (a bad profile, a crash) has no
        // "erased" list: there is nothing to draw.
        if (!report.contains("smi") || !report["smi"].contains("erased") ||
            !WriteRunMap(opts, std::string(runner) == "torlek-emu" ? RunnerKind::kEmu : RunnerKind::kSim, report,
                         &error)) {
            std::fprintf(stderr, "%s: %s\n", runner, error.c_str());
            status = kRunnerFailureStatus;
        }
    }
    if (kind == "fault") std::fprintf(stderr, "%s: machine fault: %s\n", runner, reason.c_str());
    else if (kind == "complaint") std::fprintf(stderr, "%s: %s\n", runner, reason.c_str());
    else if (kind == "power_loss") std::fprintf(stderr, "%s: the board lost power: %s\n", runner, reason.c_str());
    else if (kind == "reset") std::fprintf(stderr, "%s: the board was reset: %s\n", runner, reason.c_str());
    else if (kind == "break" || kind == "critical_abort")
        std::fprintf(stderr, "%s: DOS ended the program: %s\n", runner, reason.c_str());
    return status;
}

}  // namespace torlek::sim
