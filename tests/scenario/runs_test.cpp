// Scenarios of what surrounds the program on both runners: the DOS paths it
// names, the command tail DOS hands it, runner outputs that cannot be written,
// and a board profile that changes only part of the default board.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "lh5enc.h"
#include "romkit/romkit.h"
#include "scenario.h"

namespace torlek::scenario {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kSignOn = "ZENTRIAX Firmware Update Utility -  v1.08\n";

// The newer ROM of the demo, for the default board.
std::vector<uint8_t> NewRom() {
    std::ifstream f(std::string(TORLEK_SOURCE_DIR) + "/demo/new-rom.json");
    json d = json::parse(f);
    d.erase("comment");
    return romkit::Build(d, [](const std::vector<uint8_t>& v) { return lh5enc::Compress(v); });
}

void WriteAt(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

// A board with a 128 KB part (two 64 KB blocks): saving its flash is quick.
json SmallBoard() { return json{{"flash", {{"size_kb", 128}}}}; }

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The runners of a case: every case on torlek-sim, a sample on torlek-emu too
// (the paths are DOS's, the same for both runners; the sample shows that the
// real program hands them to DOS as the host build does).
std::vector<Runner> Runners(bool emu) {
    if (emu) return {Runner::kEmu, Runner::kSim};
    return {Runner::kSim};
}

// The folder given with --dir is the root of drive C: and the program's
// current folder. A path that would leave it is "path not found"; the program
// reports a missing folder and a missing file alike.
TEST(Runs, PathsOnDriveC) {
    const std::vector<uint8_t> tiny = {1, 2, 3, 4};
    const std::string size_error = "\nERROR: ROM file size does not match existing BIOS size.\n\n";
    const std::string open_error = "\nERROR: Unable to open ROM file.\n\n";
    const std::string create_error = "\nERROR: Unable to create output file\n\n\n";
    const std::string saved = "done              \n";
    struct Case {
        const char* name;
        bool emu;  // on torlek-emu as well
        std::vector<std::pair<std::string, std::vector<uint8_t>>> files;  // relative to the workspace root
        std::vector<std::string> words;
        std::string tail;  // the end of the console
        int status;
        const char* made;      // a file the run must have written (relative to the root), or null
        const char* not_made;  // a file it must not have written
    } cases[] = {
        {"in a folder", true, {{"dos/SUB/TINY.ROM", tiny}}, {"SUB\\TINY.ROM"}, size_error, 0xFC, nullptr, nullptr},
        {"from the root", false, {{"dos/SUB/TINY.ROM", tiny}}, {"C:\\SUB\\TINY.ROM"}, size_error, 0xFC, nullptr,
         nullptr},
        {"drive and name", false, {{"dos/tiny.rom", tiny}}, {"c:tiny.rom"}, size_error, 0xFC, nullptr, nullptr},
        {"up within the drive", false, {{"dos/TINY.ROM", tiny}}, {"SUB\\..\\TINY.ROM"}, size_error, 0xFC, nullptr,
         nullptr},
        {"long name cut to 8.3", false, {{"dos/SUB/TINYROMF.ROM", tiny}}, {"SUB\\TINYROMFILE.ROMX"}, size_error, 0xFC,
         nullptr, nullptr},
        {"above the root", true, {{"TINY.ROM", tiny}}, {"..\\TINY.ROM"}, open_error, 0x30, nullptr, nullptr},
        {"missing folder", false, {{"dos/TINY.ROM", tiny}}, {"NOSUCH\\TINY.ROM"}, open_error, 0x30, nullptr, nullptr},
        {"missing file", false, {{"dos/SUB/TINY.ROM", tiny}}, {"SUB\\MISSING.ROM"}, open_error, 0x30, nullptr,
         nullptr},
        {"save into a folder", true, {{"dos/SUB/KEEP", {}}}, {"SUB\\SAVED.BIN", "/O"}, saved, 0, "dos/SUB/SAVED.BIN",
         nullptr},
        {"save, long name", false, {{"dos/SUB/KEEP", {}}}, {"C:\\SUB\\SAVEDFLASH.BIN", "/O"}, saved, 0,
         "dos/SUB/SAVEDFLA.BIN", nullptr},
        {"save into a missing folder", false, {}, {"NOSUCH\\SAVED.BIN", "/O"}, create_error, 0x32, nullptr,
         "dos/NOSUCH"},
        {"save above the root", false, {}, {"..\\SAVED.BIN", "/O"}, create_error, 0x32, nullptr, "SAVED.BIN"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> outs;
        for (Runner r : Runners(c.emu)) {
            SCOPED_TRACE(std::string(c.name) + " on " + RunnerName(r));
            Workspace ws;
            for (const auto& f : c.files) WriteAt(ws.root / f.first, f.second);
            RunArgs args;
            args.profile = SmallBoard();
            args.words = c.words;
            Outcome o = scenario::Run(r, ws, args);
            EXPECT_EQ(o.status, c.status) << o.err;
            EXPECT_TRUE(EndsWith(o.out, Dos(c.tail))) << o.out.substr(o.out.size() > 300 ? o.out.size() - 300 : 0);
            if (c.made) EXPECT_EQ(fs::file_size(ws.root / c.made), 0x20000u);
            if (c.not_made) EXPECT_FALSE(fs::exists(ws.root / c.not_made));
            outs.push_back(o.out);
        }
        if (outs.size() == 2) EXPECT_TRUE(outs[0] == outs[1]) << c.name << ": the runners' consoles differ";
    }
}

// A DOS command tail has no quoting: an empty word cannot reach the program,
// so a line with one runs as the line without it (a ROM file of the wrong
// size ends the run early; an empty word read as a word would be an unknown
// command instead).
TEST(Runs, EmptyWordsAreNotPassed) {
    const std::vector<uint8_t> rom = {1, 2, 3, 4};
    struct Case {
        std::vector<std::string> words, as;
        int status;  // of the line without the empty words
        bool emu;    // on torlek-emu as well
    } cases[] = {
        {{"NEW.ROM", ""}, {"NEW.ROM"}, 0xFC, true},
        {{"", "NEW.ROM", "/B"}, {"NEW.ROM", "/B"}, 0xFC, false},
        {{"SAVED.BIN", "", "/O", ""}, {"SAVED.BIN", "/O"}, 0, false},
    };
    for (const Case& c : cases) {
        for (Runner r : Runners(c.emu)) {
            SCOPED_TRACE(c.as[0] + " on " + RunnerName(r));
            Outcome got[2];
            for (int k = 0; k < 2; ++k) {
                Workspace ws;
                ws.Write("NEW.ROM", rom);
                RunArgs args;
                args.profile = SmallBoard();
                args.words = k == 0 ? c.words : c.as;
                got[k] = scenario::Run(r, ws, args);
            }
            EXPECT_EQ(got[1].status, c.status) << got[1].err;
            EXPECT_EQ(got[0].status, got[1].status) << got[0].err;
            EXPECT_TRUE(got[0].out == got[1].out) << got[0].out.substr(0, 300);
        }
    }
}

// A state folder or a report file that cannot be written is a fault of the
// command line: the runner names it in one line and stops before the program
// starts (status 2, no report), not after a whole run.
TEST(Runs, UnwritableOutputsStopBeforeTheRun) {
    struct Case {
        const char* name;
        std::string state, report;  // relative to the workspace root; "" for the usual
        std::string error;          // the whole of standard error, after "<runner>: "
    } cases[] = {
        {"state folder below a file", "FILE/state", "", "--state {}: cannot be made: {root}/FILE is not a folder"},
        {"state folder is a file", "FILE", "", "--state {}: is not a folder"},
        {"report in a missing folder", "", "NOSUCH/report.json", "--report {}: cannot be written: no such folder"},
        {"report is a folder", "", "dos", "--report {}: is a folder"},
    };
    for (const Case& c : cases) {
        for (Runner r : {Runner::kEmu, Runner::kSim}) {
            SCOPED_TRACE(std::string(c.name) + " on " + RunnerName(r));
            Workspace ws;
            std::ofstream(ws.root / "FILE") << "a file";
            RunArgs args;
            args.words = {"SAVED.BIN", "/O"};
            if (!c.state.empty()) args.state_path = (ws.root / c.state).string();
            if (!c.report.empty()) args.report_path = (ws.root / c.report).string();
            std::string error = c.error;
            error.replace(error.find("{}"), 2, (ws.root / (c.state.empty() ? c.report : c.state)).string());
            if (error.find("{root}") != std::string::npos) error.replace(error.find("{root}"), 6, ws.root.string());
            Outcome o = scenario::Run(r, ws, args);
            EXPECT_EQ(o.status, 2);
            EXPECT_EQ(o.out, "");  // the program never ran
            EXPECT_EQ(o.err, std::string(RunnerProgram(r)) + ": " + error + "\n");
            EXPECT_FALSE(fs::exists(ws.dir / "SAVED.BIN"));
            EXPECT_TRUE(o.report.is_null()) << o.report.dump();
        }
    }
}

// A "flash" section that gives only some fields is the default board with
// those fields changed: a section of faults only (one that never fires) is the
// same board as no section at all, and an update runs on it as on the default
// board. torlek-sim runs both boards; torlek-emu the faults-only one, which must
// give what the default board gives (both runners agree there, as the update
// scenarios show).
TEST(Runs, FaultsOnlyProfileIsTheDefaultBoard) {
    const std::vector<uint8_t> rom = NewRom();
    const json faults_only = {{"flash", {{"faults", {{{"command", "erase"}, {"nth", 1000}, {"status", 1}}}}}}};
    struct Run {
        Runner runner;
        json profile;
    } runs[] = {{Runner::kSim, nullptr}, {Runner::kSim, faults_only}, {Runner::kEmu, faults_only}};
    Outcome o[3];
    std::vector<uint8_t> after[3];
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(std::string(RunnerName(runs[k].runner)) + (k == 0 ? " default board" : " faults only"));
        Workspace ws;
        ws.Write("NEW.ROM", rom);
        RunArgs args;
        args.profile = runs[k].profile;
        args.words = {"NEW.ROM"};
        o[k] = scenario::Run(runs[k].runner, ws, args);
        EXPECT_EQ(o[k].status, 0) << o[k].err;
        after[k] = ws.Flash();
        if (k == 0) {
            EXPECT_FALSE(At(o[0].report, "/smi/erased").empty());
            continue;
        }
        EXPECT_TRUE(after[k] == after[0]) << "another flash after the update";
        EXPECT_TRUE(o[k].out == o[0].out) << o[k].out.substr(0, 300);
        EXPECT_EQ(At(o[k].report, "/smi/erased"), At(o[0].report, "/smi/erased"));
    }
}

}  // namespace
}  // namespace torlek::scenario
