#include "sim/runner_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/keys.h"
#include "sim/outcome.h"
#include "sim/profile.h"
#include "sim/run_map.h"

namespace torlek::sim {

namespace {

// Accepts whole numbers from 0 to max: "2e9" and "1.5e3" pass, "2.5", "-1" and "10x" do not. On
// failure *out is left untouched, so callers must check the result before using it.
bool ParseCount(const std::string& text, double max, uint64_t* out) {
    // Plain digits or a number with an exponent ("2e9").
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an older error would
    // make a good number fail.
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    // Written as !(v >= 0) so that NaN is refused as well. The limit is checked before the cast,
    // because converting a double too large for uint64_t is undefined.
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
    u += "  --board FILE     board profile (JSON); default: the built-in board\n"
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
    u += "Standard output carries the program's console bytes; the exit status is the\n"
         "program's, or 255 when the run faulted or the runner had to stop it.\n";
    return u;
}

bool ParseRunnerOptions(RunnerKind kind, int argc, char** argv, RunnerOptions* opts, std::string* error) {
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a.size() < 2 || a[0] != '-' || a[1] != '-') break;  // the first word
        std::string name = a, value;
        bool have_value = false;
        size_t eq = a.find('=');
        if (eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            have_value = true;
        }
        if (name == "--help") {
            opts->help = true;
            continue;
        }
        static const char* const kAll[] = {"--board", "--dir",       "--state",   "--keys",
                                           "--report", "--max-insns", "--image-size", "--timeout",
                                           "--map"};
        bool known = false;
        for (const char* k : kAll) known |= name == k;
        if ((name == "--max-insns" && kind != RunnerKind::kEmu) ||
            ((name == "--image-size" || name == "--timeout") && kind != RunnerKind::kSim))
            known = false;
        if (!known) {
            *error = "unknown option " + name;
            return false;
        }
        if (!have_value) {
            if (i + 1 >= argc) {
                *error = "option " + name + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        uint64_t n;
        if (name == "--board") opts->board_file = value;
        else if (name == "--dir") opts->dir = value;
        else if (name == "--state") opts->state_dir = value;
        else if (name == "--report") opts->report_file = value;
        else if (name == "--map") opts->map_file = value;
        else if (name == "--keys") {
            if (!ParseKeys(value, &opts->keys, error)) return false;
        } else if (name == "--max-insns") {
            if (!ParseCount(value, 1e18, &n) || n == 0) {
                *error = "--max-insns: \"" + value + "\" is not a positive count";
                return false;
            }
            opts->max_insns = n;
        } else if (name == "--image-size") {
            if (!ParseCount(value, 0x9FFFF, &n)) {
                *error = "--image-size: \"" + value + "\" is not a byte count below 640 KB";
                return false;
            }
            opts->image_bytes = (uint32_t)n;
        } else if (name == "--timeout") {
            if (!ParseCount(value, 1e6, &n)) {
                *error = "--timeout: \"" + value + "\" is not a number of seconds";
                return false;
            }
            opts->timeout_s = (uint32_t)n;
        }
    }
    for (; i < argc; ++i) opts->args.push_back(argv[i]);
    if (kind == RunnerKind::kEmu && opts->args.empty() && !opts->help) {
        *error = "no program named";
        return false;
    }
    return true;
}

nlohmann::json LoadRunnerProfile(const RunnerOptions& opts) {
    if (opts.board_file.empty()) return nullptr;
    return ReadProfileFile(opts.board_file);
}

// Tries to open the file for writing and removes it again if the test created it. An empty name
// means no report is wanted and passes.
bool CheckReportFile(const RunnerOptions& opts, std::string* error) {
    const std::string& file = opts.report_file;
    if (file.empty()) return true;
    struct stat st;
    // Must be asked before the open, which creates a missing file; afterwards a new file could not
    // be told from an old report.
    bool existed = ::stat(file.c_str(), &st) == 0;
    if (existed && S_ISDIR(st.st_mode)) {
        *error = "cannot write the report " + file + ": it is a folder";
        return false;
    }
    // Opened for appending, so that an existing report is left as it is until the run ends.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = "cannot write the report " + file + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    if (!existed) ::unlink(file.c_str());
    return true;
}

// Starts from the status in the report, but a report or map that cannot be written turns even a
// successful run into a failure. The messages about the ending are still printed in that case.
int EndRunner(const RunnerOptions& opts, const char* runner, const nlohmann::json& report) {
    int status = report.value("exit_status", kRunnerFailureStatus);
    // The report must hold an "end" object: operator[] on a const json does not check that the key
    // exists.
    const nlohmann::json& end = report["end"];
    std::string kind = end.value("kind", "");
    std::string reason = end.value("reason", "");
    if (!opts.report_file.empty()) {
        std::ofstream out(opts.report_file, std::ios::binary | std::ios::trunc);
        out << report.dump(2) << "\n";
        // One test covers the open, the writes and the flush, since a stream that failed earlier
        // stays failed.
        if (!out.flush()) {
            std::fprintf(stderr, "%s: cannot write the report %s\n", runner, opts.report_file.c_str());
            status = kRunnerFailureStatus;
        }
    }
    if (!opts.map_file.empty()) {
        // This text is printed when the report has no list to draw from, because the || chain then
        // stops before WriteRunMap; otherwise WriteRunMap puts its own reason here. Testing "smi"
        // first also keeps the const lookup after it valid.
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
    // The names must match EndKindName. A plain exit prints nothing, while a reset is told even
    // though its status is 0.
    if (kind == "fault") std::fprintf(stderr, "%s: machine fault: %s\n", runner, reason.c_str());
    else if (kind == "complaint") std::fprintf(stderr, "%s: %s\n", runner, reason.c_str());
    else if (kind == "power_loss") std::fprintf(stderr, "%s: the board lost power: %s\n", runner, reason.c_str());
    else if (kind == "reset") std::fprintf(stderr, "%s: the board was reset: %s\n", runner, reason.c_str());
    else if (kind == "break" || kind == "critical_abort")
        std::fprintf(stderr, "%s: DOS ended the program: %s\n", runner, reason.c_str());
    return status;
}

}  // namespace torlek::sim
