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

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The folder given with --dir is the root of drive C: and the program's
// current folder. A path that would leave it is "path not found"; the program
// reports a missing folder and a missing file alike.
TEST(Runs, PathsOnDriveC) {
    const std::vector<uint8_t> tiny = {1, 2, 3, 4};
    const std::string size_error = "\nERROR: ROM file size does not match existing BIOS size.\n\n";
    const std::string open_error = "\nERROR: Unable to open ROM file.\n\n";
    const std::string create_error = "\nERROR: Unable to create output file\n\n\n";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::vector<uint8_t>>> files;  // relative to the workspace root
        std::vector<std::string> words;
        std::string tail;  // the end of the console
        int status;
        const char* made;     // a file the run must have written (relative to the root), or null
        const char* not_made; // a file it must not have written
    } cases[] = {
        {"in a folder", {{"dos/SUB/TINY.ROM", tiny}}, {"SUB\\TINY.ROM"}, size_error, 0xFC, nullptr, nullptr},
        {"from the root", {{"dos/SUB/TINY.ROM", tiny}}, {"C:\\SUB\\TINY.ROM"}, size_error, 0xFC, nullptr, nullptr},
        {"drive and name", {{"dos/tiny.rom", tiny}}, {"c:tiny.rom"}, size_error, 0xFC, nullptr, nullptr},
        {"up within the drive", {{"dos/TINY.ROM", tiny}}, {"SUB\\..\\TINY.ROM"}, size_error, 0xFC, nullptr, nullptr},
        {"long name cut to 8.3", {{"dos/SUB/TINYROMF.ROM", tiny}}, {"SUB\\TINYROMFILE.ROMX"}, size_error, 0xFC,
         nullptr, nullptr},
        {"above the root", {{"TINY.ROM", tiny}}, {"..\\TINY.ROM"}, open_error, 0x30, nullptr, nullptr},
        {"missing folder", {{"dos/TINY.ROM", tiny}}, {"NOSUCH\\TINY.ROM"}, open_error, 0x30, nullptr, nullptr},
        {"missing file", {{"dos/SUB/TINY.ROM", tiny}}, {"SUB\\MISSING.ROM"}, open_error, 0x30, nullptr, nullptr},
        {"save into a folder", {{"dos/SUB/KEEP", {}}}, {"SUB\\SAVED.BIN", "/O"}, "done              \n", 0,
         "dos/SUB/SAVED.BIN", nullptr},
        {"save, long name", {{"dos/SUB/KEEP", {}}}, {"C:\\SUB\\SAVEDFLASH.BIN", "/O"}, "done              \n", 0,
         "dos/SUB/SAVEDFLA.BIN", nullptr},
        {"save into a missing folder", {}, {"NOSUCH\\SAVED.BIN", "/O"}, create_error, 0x32, nullptr,
         "dos/NOSUCH"},
        {"save above the root", {}, {"..\\SAVED.BIN", "/O"}, create_error, 0x32, nullptr, "SAVED.BIN"},
        {"update from a folder", {{"dos/ROMS/NEW.ROM", NewRom()}}, {"C:\\ROMS\\NEW.ROM"}, "done              \n", 0,
         nullptr, nullptr},
    };
    for (const Case& c : cases) {
        std::string outs[2];
        int status[2], i = 0;
        for (Runner r : {Runner::kEmu, Runner::kSim}) {
            SCOPED_TRACE(std::string(c.name) + " on " + RunnerName(r));
            Workspace ws;
            for (const auto& f : c.files) WriteAt(ws.root / f.first, f.second);
            RunArgs args;
            args.words = c.words;
            Outcome o = scenario::Run(r, ws, args);
            EXPECT_EQ(o.status, c.status) << o.err;
            EXPECT_TRUE(EndsWith(o.out, Dos(c.tail))) << o.out.substr(o.out.size() > 300 ? o.out.size() - 300 : 0);
            if (c.made) EXPECT_EQ(fs::file_size(ws.root / c.made), 0x100000u);
            if (c.not_made) EXPECT_FALSE(fs::exists(ws.root / c.not_made));
            if (c.status == 0 && !c.made) EXPECT_FALSE(At(o.report, "/smi/erased").empty());
            outs[i] = o.out;
            status[i++] = o.status;
        }
        EXPECT_TRUE(outs[0] == outs[1]) << c.name << ": the runners' consoles differ";
        EXPECT_EQ(status[0], status[1]) << c.name;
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
    } cases[] = {
        {{"NEW.ROM", ""}, {"NEW.ROM"}, 0xFC},
        {{"", "NEW.ROM", "/B"}, {"NEW.ROM", "/B"}, 0xFC},
        {{"SAVED.BIN", "", "/O", ""}, {"SAVED.BIN", "/O"}, 0},
    };
    for (const Case& c : cases) {
        for (Runner r : {Runner::kEmu, Runner::kSim}) {
            SCOPED_TRACE(c.as[0] + " on " + RunnerName(r));
            Outcome got[2];
            for (int k = 0; k < 2; ++k) {
                Workspace ws;
                ws.Write("NEW.ROM", rom);
                RunArgs args;
                args.words = k == 0 ? c.words : c.as;
                got[k] = scenario::Run(r, ws, args);
            }
            EXPECT_EQ(got[1].status, c.status) << got[1].err;
            EXPECT_EQ(got[0].status, got[1].status) << got[0].err;
            EXPECT_TRUE(got[0].out == got[1].out) << got[0].out.substr(0, 300);
        }
    }
}

// A state folder or a report file that cannot be written stops the runner
// before the program starts, not after a whole run.
TEST(Runs, UnwritableOutputsStopBeforeTheRun) {
    struct Case {
        const char* name;
        std::string state, report;  // relative to the workspace root; "" for the usual
        const char* error;          // on standard error, after "<runner>: "
    } cases[] = {
        {"state folder below a file", "FILE/state", "", "state folder "},
        {"state folder is a file", "FILE", "", "state folder "},
        {"report in a missing folder", "", "NOSUCH/report.json", "cannot write the report "},
        {"report is a folder", "", "dos", "cannot write the report "},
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
            Outcome o = scenario::Run(r, ws, args);
            EXPECT_EQ(o.status, 255);
            EXPECT_EQ(o.out, "");  // the program never ran
            EXPECT_NE(o.err.find(std::string(RunnerName(r) == std::string("emu") ? "torlek-emu: " : "torlek-sim: ") +
                                 c.error),
                      std::string::npos)
                << o.err;
            EXPECT_FALSE(fs::exists(ws.dir / "SAVED.BIN"));
            if (c.report.empty()) EXPECT_EQ(At(o.report, "/end/kind"), "complaint");
        }
    }
}

// A "flash" section that gives only some fields is the default board with
// those fields changed: only faults, or a fault that never fires, leave the
// same board as no section at all.
TEST(Runs, FaultsOnlyProfileIsTheDefaultBoard) {
    const std::vector<uint8_t> rom = NewRom();
    const json profiles[] = {
        json{{"flash", {{"faults", json::array()}}}},
        json{{"flash", {{"faults", {{{"command", "erase"}, {"nth", 1000}, {"status", 1}}}}}}},
    };
    for (Runner r : {Runner::kEmu, Runner::kSim}) {
        // k = 0: the default board; then each profile. Each saves the flash,
        // updates it and keeps the flash after the update.
        std::vector<uint8_t> before0, after0;
        Outcome update0;
        for (int k = 0; k <= 2; ++k) {
            SCOPED_TRACE(std::string(RunnerName(r)) + (k == 0 ? " default board" : " profile " + std::to_string(k)));
            Workspace ws;
            RunArgs args;
            if (k > 0) args.profile = profiles[k - 1];
            args.words = {"BEFORE.BIN", "/O"};
            ASSERT_EQ(scenario::Run(r, ws, args).status, 0);
            std::vector<uint8_t> before = ws.Read("BEFORE.BIN");
            ws.Write("NEW.ROM", rom);
            args.words = {"NEW.ROM"};
            Outcome o = scenario::Run(r, ws, args);
            EXPECT_EQ(o.status, 0) << o.err;
            if (k == 0) {
                before0 = before;
                after0 = ws.Flash();
                update0 = o;
                continue;
            }
            EXPECT_TRUE(before == before0) << "another flash to start from";
            EXPECT_TRUE(ws.Flash() == after0) << "another flash after the update";
            EXPECT_TRUE(o.out == update0.out) << o.out.substr(0, 300);
            EXPECT_EQ(At(o.report, "/smi/erased"), At(update0.report, "/smi/erased"));
        }
    }
}

}  // namespace
}  // namespace torlek::scenario
