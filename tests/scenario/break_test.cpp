// Ctrl-C, Ctrl-Break and disk errors during a run, as DOS delivers them: the
// program holds INT 23h, 1Bh and 24h, stops before the first erase, never
// after it, and takes a failed DOS call down its own error path.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "rerun.h"
#include "scenario.h"

namespace torlek::scenario {
namespace {

using nlohmann::json;

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string Tail(const std::string& s) { return s.substr(s.size() > 400 ? s.size() - 400 : 0); }

// The command number (from 1) of the last command of `kind` before command
// `before` (0: the end of the run).
uint64_t LastBefore(const Reference& ref, const std::string& kind, uint64_t before = 0) {
    uint64_t end = before ? before - 1 : ref.kinds.size();
    for (uint64_t n = end; n > 0; --n)
        if (ref.kinds[n - 1] == kind) return n;
    return 0;
}

// A key at each phase of an update with /P /B: before the first erase it
// stops the run through the exit routine; from the erase pass on it is said
// once and the run ends with the update's image and status 0.
TEST(CtrlC, AtEveryPhaseOfAnUpdate) {
    const UpdateCase u{"update /P /B", nullptr, DefaultBoardRom(false), {"NEW.ROM", "/P", "/B"}};
    const Reference& ref = ReferenceOf(u);
    uint64_t boot_erase = LastBefore(ref, "erase");
    uint64_t main_verify = LastBefore(ref, "read", boot_erase);
    uint64_t boot_verify = LastBefore(ref, "read");
    ASSERT_TRUE(boot_erase && main_verify && boot_verify);
    struct Case {
        std::string what;
        json faults;
        bool stops;
    } cases[] = {
        {"Ctrl-C at start-up", json::array({{{"nth", 2}, {"key", "ctrl_c"}}}), true},
        {"Ctrl-Break at start-up", json::array({{{"nth", 2}, {"key", "ctrl_break"}}}), true},
        // The non-critical block's first read is the staging's.
        {"Ctrl-C while staging", json::array({{{"command", "read"}, {"address", "0x40000"}, {"nth", 1}, {"key", "ctrl_c"}}}), true},
        {"Ctrl-C at the first erase", json::array({{{"command", "erase"}, {"nth", 1}, {"key", "ctrl_c"}}}), false},
        {"Ctrl-C while writing", json::array({{{"command", "write"}, {"nth", 100}, {"key", "ctrl_c"}}}), false},
        {"Ctrl-Break while writing", json::array({{{"command", "write"}, {"nth", 100}, {"key", "ctrl_break"}}}), false},
        {"Ctrl-C at the main verify's end", json::array({{{"nth", main_verify}, {"key", "ctrl_c"}}}), false},
        {"Ctrl-C at the boot block's erase", json::array({{{"nth", boot_erase}, {"key", "ctrl_c"}}}), false},
        {"Ctrl-C at the last verify", json::array({{{"nth", boot_verify}, {"key", "ctrl_c"}}}), false},
        {"two keys in the passes", json::array({{{"command", "erase"}, {"nth", 1}, {"key", "ctrl_c"}},
                                                {{"command", "write"}, {"nth", 300}, {"key", "ctrl_break"}}}),
         false},
    };
    for (const Case& c : cases) {
        for (Runner r : TestRunners()) {
            SCOPED_TRACE(c.what + " " + RunnerName(r));
            Workspace ws;
            ws.Write("NEW.ROM", u.rom);
            RunArgs args;
            args.profile = DefaultBoard(json::object());
            args.profile["flash"]["faults"] = c.faults;
            args.words = u.words;
            Outcome o = scenario::Run(r, ws, args);
            EXPECT_EQ(o.end, sim::EndKind::kExit) << o.reason;
            EXPECT_EQ(At(o.report, "/final/hooked_vectors"), json::array());
            EXPECT_EQ(At(o.report, "/final/keys_left"), 0);
            if (c.stops) {
                EXPECT_EQ(o.status, 0x51) << o.err << Tail(o.out);
                EXPECT_NE(o.out.find(Dos("\nERROR: Stopped by Ctrl-C; the flash was not changed\n\n")),
                          std::string::npos) << Tail(o.out);
                EXPECT_EQ(At(o.report, "/smi/commands/erase"), 0);
                EXPECT_EQ(At(o.report, "/smi/commands/write"), 0);
                EXPECT_EQ(At(o.report, "/power_button/enabled"), true);
            } else {
                EXPECT_EQ(o.status, 0) << o.err << Tail(o.out);
                EXPECT_TRUE(ws.Flash() == ref.flash) << "the flash is not the update's image";
                EXPECT_EQ(Count(o.out, Dos(" Ctrl-C ignored: the flash update must not stop half way\n")), 1u)
                    << Tail(o.out);
                EXPECT_EQ(o.out.find("ERROR"), std::string::npos) << Tail(o.out);
            }
        }
    }
}

// A Ctrl-C while /O saves the flash stops the run once the file is whole:
// never a cut-short file that looks like a saved BIOS.
TEST(CtrlC, DuringTheSaveStopsAfterIt) {
    for (Runner r : TestRunners()) {
        SCOPED_TRACE(RunnerName(r));
        Workspace ws;
        RunArgs args;
        args.profile = DefaultBoard({{"flash", {{"faults", {{{"command", "read"}, {"nth", 100}, {"key", "ctrl_c"}}}}}}});
        args.words = {"OLD.ROM", "/O"};
        Outcome o = scenario::Run(r, ws, args);
        EXPECT_EQ(o.status, 0x51) << o.err << Tail(o.out);
        EXPECT_NE(o.out.find(Dos(" Reading flash ......... done              \n")), std::string::npos) << Tail(o.out);
        EXPECT_TRUE(ws.Read("OLD.ROM") == ws.Flash());
    }
}

// A Ctrl-C typed before the program holds INT 23h reaches DOS's own handler,
// which ends the program at its first DOS call, before it did anything.
TEST(CtrlC, TypedAheadMeetsDosOwnHandler) {
    for (Runner r : TestRunners()) {
        SCOPED_TRACE(RunnerName(r));
        Workspace ws;
        ws.Write("NEW.ROM", DefaultBoardRom(false));
        RunArgs args;
        args.words = {"NEW.ROM"};
        args.keys = "\x03";
        Outcome o = scenario::Run(r, ws, args);
        EXPECT_EQ(o.end, sim::EndKind::kBreak) << o.reason;
        EXPECT_EQ(o.status, 255);
        EXPECT_EQ(o.out, "^C\r\n");
        EXPECT_EQ(At(o.report, "/end/kind"), "break");
        EXPECT_EQ(At(o.report, "/smi/total"), 0);
    }
}

// Disk errors on the save file, the ROM file and the recovery file reach the
// program's INT 24h handler, which fails the call: the program's own error
// report and code, no DOS prompt, and the flash as it was.
TEST(DiskErrors, FailedThroughInt24ToTheProgramsErrorPath) {
    auto fault = [](const char* name, const char* error, uint32_t at) {
        return json{{"dos_files", {{"faults", json::array({{{"name", name}, {"error", error}, {"at", at}}})}}}};
    };
    struct Case {
        std::string what;
        json profile;
        std::vector<std::string> words;
        int status;
        std::string message;
    } cases[] = {
        {"/O, write-protected disk", {{"dos_files", {{"write_protected", true}}}}, {"OLD.ROM", "/O"}, 0x32,
         "Unable to create output file"},
        {"/O, drive not ready", fault("OLD.ROM", "not_ready", 0x10000), {"OLD.ROM", "/O"}, 0x33, "Unable to write to disk"},
        {"/O, sector not found", fault("OLD.ROM", "sector_not_found", 0), {"OLD.ROM", "/O"}, 0x33, "Unable to write to disk"},
        {"ROM file, sector not found", fault("NEW.ROM", "sector_not_found", 0x80000), {"NEW.ROM"}, 0x31,
         "Unable to read from disk"},
        {"ROM file, drive not ready", fault("NEW.ROM", "not_ready", 0), {"NEW.ROM"}, 0x31, "Unable to read from disk"},
        {"journal, drive not ready", fault("TK*.JNL", "not_ready", 0), {"NEW.ROM", "/A"}, 0x33,
         "Unable to write the update journal \\TK"},
        {"journal, sector not found", fault("TK*.JNL", "sector_not_found", 0x100), {"NEW.ROM", "/A"}, 0x33,
         "Unable to write the update journal \\TK"},
    };
    for (const Case& c : cases) {
        for (Runner r : TestRunners()) {
            SCOPED_TRACE(c.what + " " + RunnerName(r));
            Workspace ws;
            ws.Write("NEW.ROM", DefaultBoardRom(false));
            RunArgs save;
            save.words = {"BEFORE.BIN", "/O"};
            ASSERT_EQ(scenario::Run(r, ws, save).status, 0);
            std::vector<uint8_t> before = ws.Flash();
            RunArgs args;
            args.profile = DefaultBoard(c.profile);
            args.words = c.words;
            Outcome o = scenario::Run(r, ws, args);
            EXPECT_EQ(o.end, sim::EndKind::kExit) << o.reason;
            EXPECT_EQ(o.status, c.status) << o.err << Tail(o.out);
            EXPECT_NE(o.out.find(Dos("\nERROR: " + c.message)), std::string::npos) << Tail(o.out);
            EXPECT_EQ(o.out.find("Abort, Retry, Fail?"), std::string::npos);
            EXPECT_EQ(At(o.report, "/smi/commands/erase"), 0);
            EXPECT_TRUE(ws.Flash() == before);
            EXPECT_EQ(At(o.report, "/final/hooked_vectors"), json::array());
        }
    }
}

}  // namespace
}  // namespace torlek::scenario
