/*
 * Runs the update program as a child process on a throwaway folder tree and gathers its exit
 * status, console, error output and JSON report. A test puts files into a Workspace and calls Run,
 * which builds the command line, forks, waits for the end and reads the output files back into an
 * Outcome. Runs that share a workspace and its state folder continue from the flash of the run
 * before. Board profiles and ROM descriptions come from JSON in the source tree, and further
 * helpers build the console text a test expects.
 */
#include "scenario.h"

#include <algorithm>

#include "lh5enc.h"
#include "romkit/romkit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>

namespace torlek::scenario {

namespace fs = std::filesystem;
using nlohmann::json;

const char* RunnerName(Runner r) { return r == Runner::kEmu ? "emu" : "sim"; }

Workspace::Workspace() {
    std::random_device rd;
    // Two random numbers in the name keep test processes that run side by side out of each other's
    // folders.
    root = fs::temp_directory_path() / ("torlek-scenario-" + std::to_string(rd()) + std::to_string(rd()));
    dir = root / "dos";
    state = root / "state";
    fs::create_directories(dir);
}

Workspace::~Workspace() {
    std::error_code ec;
    // Owner rights are given back first, because a folder without write permission would keep
    // remove_all from deleting what is in it.
    for (auto& e : fs::recursive_directory_iterator(root, ec))
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
}

void Workspace::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream f(dir / name, std::ios::binary);
    f.write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

void Workspace::Write(const std::string& name, const std::string& text) const {
    Write(name, std::vector<uint8_t>(text.begin(), text.end()));
}

namespace {
std::vector<uint8_t> Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) throw std::runtime_error("no file " + p.string());
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Unlike Slurp, which throws, this gives an empty string for a file that cannot be opened.
std::string ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
}  // namespace

std::vector<uint8_t> Workspace::Read(const std::string& name) const { return Slurp(dir / name); }
std::vector<uint8_t> Workspace::Flash() const { return Slurp(state / "flash.bin"); }

void Workspace::MakeReadOnly(const std::string& name) const {
    fs::permissions(dir / name, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

std::vector<std::string> Workspace::Journals() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        // Matches TK, six characters of any kind and .JNL, such as TK012345.JNL. The length is
        // tested first because compare throws when its start lies beyond the end of the string.
        if (n.size() == 12 && n.compare(0, 2, "TK") == 0 && n.compare(8, 4, ".JNL") == 0) names.push_back(n);
    }
    // Directory order is unspecified; sorting lets two JournalBytes results be compared directly.
    std::sort(names.begin(), names.end());
    return names;
}

std::string Workspace::Journal() const {
    std::vector<std::string> names = Journals();
    // More than one journal fails the test but does not stop it: the first by name is still
    // returned, and an empty string means there is none.
    EXPECT_LE(names.size(), 1u) << "more than one update journal";
    return names.empty() ? std::string() : names[0];
}

std::string Workspace::JournalBytes() const {
    std::string all;
    for (const std::string& n : Journals()) {
        std::vector<uint8_t> b = Read(n);
        all += n + ":" + std::string(b.begin(), b.end()) + "|";
    }
    return all;
}

namespace {
// With TORLEK_SCENARIO_RECORD naming a folder, every run appends one line to
// the file of its test there: the run's number in the test, the runner, the
// status, the console bytes and the flash service's record of the SMI
// commands. Two builds' records compare what the program did, run for run.
void Record(Runner r, const Outcome& o) {
    const char* dir = std::getenv("TORLEK_SCENARIO_RECORD");
    if (!dir || !*dir) return;
    // Counted per test and runner: a test that runs emu, sim, emu, sim gets the numbers 0, 0, 1,
    // 1.
    static std::map<std::string, int> runs;
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = t ? std::string(t->test_suite_name()) + "." + t->name() : "?";
    json line = {{"test", test},
                 {"run", runs[test + RunnerName(r)]++},
                 {"runner", RunnerName(r)},
                 {"status", o.status},
                 {"console", json::binary(std::vector<uint8_t>(o.out.begin(), o.out.end()))},
                 {"smi", o.report.is_object() && o.report.contains("smi") ? o.report["smi"] : json()}};
    std::string name = test;
    for (char& c : name)
        if (c == '/') c = '_';
    // Appends, so each build to be compared needs an empty folder of its own. Invalid UTF-8 in a
    // string is replaced, where dump would otherwise throw; the console is stored as binary and
    // keeps its exact bytes.
    std::ofstream(fs::path(dir) / (name + ".jsonl"), std::ios::app) << line.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
}
}  // namespace

const char* RunnerProgram(Runner r) {
#ifdef TORLEK_SANITIZED
    // The sanitizers check the host code: the host build runs every case, and
    // TORLEK.EXE's runs under the CPU emulator are the plain build's (the
    // emulator's own code has its tests in tests/board).
    r = Runner::kSim;
#endif
    return r == Runner::kEmu ? "torlek-emu" : "torlek-sim";
}

Outcome Run(Runner r, const Workspace& ws, const RunArgs& args) {
    const std::string build = TORLEK_BUILD_DIR;
    const std::string program = RunnerProgram(r);
    // RunnerProgram may have swapped the emulator for the host build. r has to follow, since it
    // picks the output file names and decides whether TORLEK.EXE is passed.
    if (program == "torlek-sim") r = Runner::kSim;
    std::vector<std::string> argv;
    argv.push_back(build + "/" + program);
    argv.push_back("--dir");
    argv.push_back(ws.dir.string());
    // An explicit state path is handed over as it stands and its folder is not made here, so a
    // test can give the runner a path it must refuse.
    if (!args.state_path.empty()) {
        argv.push_back("--state");
        argv.push_back(args.state_path);
    } else if (args.keep_state) {
        fs::create_directories(ws.state);
        argv.push_back("--state");
        argv.push_back(ws.state.string());
    }
    fs::path report = args.report_path.empty() ? ws.root / (std::string("report-") + RunnerName(r) + ".json")
                                               : fs::path(args.report_path);
    argv.push_back("--report");
    argv.push_back(report.string());
    // A run that ends before it writes its report must not be judged by the
    // report of the run before it.
    if (fs::is_regular_file(report)) fs::remove(report);
    if (!args.profile.is_null()) {
        fs::path prof = ws.root / "board.json";
        std::ofstream(prof) << args.profile.dump(2);
        argv.push_back("--board");
        argv.push_back(prof.string());
    }
    if (!args.keys.empty()) {
        std::string esc;
        // Every byte is written as \xHH, so Enter (0x0D) becomes \x0D and even a zero byte
        // survives the argument list. Without the unsigned cast, bytes from 0x80 up could be
        // sign-extended to eight digits and cut off by the buffer.
        for (char c : args.keys) {
            char b[8];
            snprintf(b, sizeof b, "\\x%02X", (unsigned char)c);
            esc += b;
        }
        argv.push_back("--keys");
        argv.push_back(esc);
    }
    argv.push_back("--");
    if (r == Runner::kEmu) argv.push_back(build + "/TORLEK.EXE");
    for (auto& w : args.words) argv.push_back(w);

    // Standard output and error go into files, read once the run has ended: the
    // console writes every progress step on its own, and a pipe would wake this
    // process for each of them.
    const fs::path out_path = ws.root / (std::string("stdout-") + RunnerName(r) + ".txt");
    const fs::path err_path = ws.root / (std::string("stderr-") + RunnerName(r) + ".txt");
    // Close-on-exec applies to these descriptors only; the copies dup2 makes as 1 and 2 in the
    // child stay open for the runner.
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0) throw std::runtime_error("cannot write " + out_path.string());
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(err, 2);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        execv(cargv[0], cargv.data());
        // Reached only if execv failed. _exit skips the exit handlers and the flushing of buffers
        // copied from the test process, whose pending output would otherwise appear twice.
        _exit(127);
    }
    close(out);
    close(err);
    int st = 0;
    waitpid(pid, &st, 0);
    Outcome o;
    o.out = ReadAll(out_path);
    o.err = ReadAll(err_path);
    // Death by a signal is put above the exit code range of 0 to 255: signal 11 gives 267.
    int status = WIFEXITED(st) ? WEXITSTATUS(st) : 256 + WTERMSIG(st);
    std::ifstream rf(report);
    // With exceptions turned off, a report cut short parses to a discarded value and does not
    // throw.
    if (fs::is_regular_file(report) && rf) sim::TakeReport(json::parse(rf, nullptr, false), &o);
    o.status = status;  // the process's own, also where no report was written
    Record(r, o);
    return o;
}

namespace {
// Objects are merged field by field, everything else is replaced whole: {"flash": {"size_kb":
// 128}} leaves the other flash fields alone, while a faults array takes the place of the old one.
// A null value is stored as null and does not remove the key; a null extra changes nothing.
void Merge(json& into, const json& extra) {
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        if (it.value().is_object() && into.contains(it.key()) && into[it.key()].is_object())
            Merge(into[it.key()], it.value());
        else
            into[it.key()] = it.value();
    }
}
}  // namespace

json SourceJson(const std::string& rel) {
    std::ifstream f(std::string(TORLEK_SOURCE_DIR) + "/" + rel);
    if (!f) throw std::runtime_error("no file " + rel);
    json d = json::parse(f);
    d.erase("comment");
    return d;
}

json DemoRomDescription() { return SourceJson("demo/new-rom.json"); }

std::vector<uint8_t> BuildRom(const json& description) {
    return romkit::Build(description, [](const std::vector<uint8_t>& v) { return lh5enc::Compress(v); });
}

json Profile(const std::string& file, const json& extra) {
    std::ifstream f(std::string(TORLEK_SOURCE_DIR) + "/sim/profiles/" + file);
    if (!f) throw std::runtime_error("no profile " + file);
    json p = json::parse(f);
    Merge(p, extra);
    return p;
}

json DefaultBoard(const json& extra) { return Profile("default-flash.json", extra); }

std::string ProgressLine(const std::string& label, uint32_t base, const std::vector<uint32_t>& positions,
                         uint32_t size) {
    std::string s = label + "\r";
    char buf[64];
    for (uint32_t p : positions) {
        // With base 0x50000, size 0x10000 and position 0x58000 this is 0x8000 * 100 / 0x10000 =
        // 50. The product is 32 bits wide and wraps for offsets above 42949672; size must not be
        // zero.
        uint32_t pct = (uint32_t)((p - base) * 100u) / size;
        snprintf(buf, sizeof buf, "0x%08X (%d%%) \r", p, (int)(int16_t)pct);
        s += label + buf;
    }
    // The carriage return after each step sends the next text over the same line, so the spaces
    // after "done" are needed to wipe out the last position and percentage.
    s += label + "done              \r\n";
    return s;
}

std::string Dos(const std::string& text) {
    std::string s;
    for (char c : text) {
        // The text must come with bare \n: one that already has \r\n would end up with \r\r\n.
        if (c == '\n') s += '\r';
        s += c;
    }
    return s;
}

json At(const json& report, const std::string& pointer) {
    try {
        // A missing field, a null report and a malformed pointer all give null, so a comparison in
        // a test fails without an exception. Calling get for a number on that null still throws.
        return report.at(json::json_pointer(pointer));
    } catch (...) {
        return nullptr;
    }
}

}  // namespace torlek::scenario
