// Bytes the update keeps (descriptor, ME, non-critical chunks staged from the
// current flash) survive an interrupted run, and nothing is programmed from
// bytes the ROM file does not hold.
#include <gtest/gtest.h>

#include <filesystem>

#include "rerun.h"

namespace torlek::scenario {
namespace {

using nlohmann::json;

// The failing cases of an interrupted run: the re-run completes and leaves
// exactly the image of an uninterrupted update.
TEST(KeptBytes, InterruptedRunThenTheSameUpdateAgain) {
    struct Case {
        UpdateCase u;
        json fault;
        bool exe;  // on TORLEK.EXE too
    } cases[] = {
        // Descriptor (0-FFFh, kept) and the new ME region share block 0.
        {{"2 MB board, new ME, power after the erase of block 0", TwoMbBoard(), TwoMbRom(), {"NEW.ROM"}},
         {{"command", "erase"}, {"nth", 1}, {"power_loss", "after"}}, true},
        {{"2 MB board, new ME, power during the erase of block 0", TwoMbBoard(), TwoMbRom(), {"NEW.ROM"}},
         {{"command", "erase"}, {"nth", 1}, {"power_loss", "during"}}, false},
        // The non-critical block 40000h, staged from the flash, erased by /A.
        {{"/A, power after the erase of 40000h", nullptr, DefaultBoardRom(false), {"NEW.ROM", "/A"}},
         {{"command", "erase"}, {"block", "0x40000"}, {"power_loss", "after"}}, true},
        {{"/A, new ME, power after the erase of block 0", nullptr, DefaultBoardRom(true), {"NEW.ROM", "/A"}},
         {{"command", "erase"}, {"nth", 1}, {"power_loss", "after"}}, true},
        {{"/A, new ME, block 40000h will not erase", nullptr, DefaultBoardRom(true), {"NEW.ROM", "/A"}},
         {{"command", "erase"}, {"block", "0x40000"}, {"nth", 1}, {"status", 8}}, false},
        {{"2 MB board /A, power after the erase of 80000h", TwoMbBoard(), TwoMbRom(7), {"NEW.ROM", "/A"}},
         {{"command", "erase"}, {"block", "0x80000"}, {"power_loss", "after"}}, false},
    };
    for (const Case& c : cases) {
        for (Runner r : TestRunners()) {
            if (r == Runner::kEmu && !c.exe) continue;
            std::string where = c.u.what + " (" + RunnerName(r) + ")";
            Rerun rr = InterruptThenRerun(r, c.u, c.fault);
            EXPECT_NE(rr.first.status, 0) << where;
            EXPECT_NE(At(rr.first.report, "/smi/commands/erase"), 0) << where;
            ExpectRecovered(c.u, rr, where);
        }
    }
}

// A read that brings wrong data with a right checksum while 40000h is staged:
// the bytes read again before the erase differ, the run stops with the
// read-flash error before anything is erased, and the next run programs the
// block's true contents.
TEST(KeptBytes, WrongDataWhileStagingIsNeverProgrammed) {
    UpdateCase u{"/A, read 194 corrupt", nullptr, DefaultBoardRom(false), {"NEW.ROM", "/A"}};
    for (Runner r : TestRunners()) {
        SCOPED_TRACE(RunnerName(r));
        Rerun rr = InterruptThenRerun(r, u, {{"command", "read"}, {"nth", 194}, {"corrupt", true}});
        EXPECT_EQ(rr.first.status, 0x42) << rr.first.err;
        EXPECT_NE(rr.first.out.find(Dos("\nERROR: Unable to read block: 0x00040000\n\n")), std::string::npos)
            << rr.first.out.substr(rr.first.out.size() > 300 ? rr.first.out.size() - 300 : 0);
        EXPECT_EQ(At(rr.first.report, "/smi/commands/erase"), 0);
        ExpectRecovered(u, rr, std::string("read 194 corrupt, ") + RunnerName(r));
    }
}

// The recovery file is written only by a run that erases kept bytes, and a run
// that cannot write it erases none of them. A write-protected disk still
// serves every update that keeps its kept blocks as they are.
TEST(KeptBytes, WriteProtectedDisk) {
    const json wp = {{"dos_files", {{"write_protected", true}}}};
    struct Case {
        std::string what;
        json profile;
        std::vector<uint8_t> rom;
        std::vector<std::string> words;
        bool refused;
    } cases[] = {
        {"default update", DefaultBoard(wp), DefaultBoardRom(false), {"NEW.ROM"}, false},
        {"new ME on the default board", DefaultBoard(wp), DefaultBoardRom(true), {"NEW.ROM"}, false},
        {"new ME on the 2 MB board", TwoMbBoard(wp), TwoMbRom(), {"NEW.ROM"}, true},
        {"/A", DefaultBoard(wp), DefaultBoardRom(false), {"NEW.ROM", "/A"}, true},
    };
    for (const Case& c : cases) {
        for (Runner r : TestRunners()) {
            SCOPED_TRACE(c.what + " " + RunnerName(r));
            Workspace ws;
            ws.Write("NEW.ROM", c.rom);
            RunArgs args;
            args.profile = c.profile;
            args.words = c.words;
            Outcome o = scenario::Run(r, ws, args);
            if (c.refused) {
                EXPECT_EQ(o.status, 0x33) << o.err;
                EXPECT_NE(o.out.find(Dos("\nERROR: Unable to keep flash contents in \\TORLEK.JNL\n\n")), std::string::npos)
                    << o.out.substr(o.out.size() > 300 ? o.out.size() - 300 : 0);
                EXPECT_EQ(At(o.report, "/smi/commands/erase"), 0);
            } else {
                EXPECT_EQ(o.status, 0) << o.err;
            }
            EXPECT_FALSE(std::filesystem::exists(ws.dir / "TORLEK.JNL"));
        }
    }
}

}  // namespace
}  // namespace torlek::scenario

namespace torlek::scenario {
namespace {

// What lies in the journal's place decides nothing by itself: a file that is no
// sound journal is refused with the file-read error, a journal of another board
// (model) with its own error, both before any erase and whatever the command,
// and neither is written over or removed.
TEST(KeptBytes, WhatLiesInTheJournalsPlace) {
    // A journal of the 2 MB board, left by an interrupted update there.
    std::vector<uint8_t> other;
    {
        Workspace ws;
        ws.Write("NEW.ROM", TwoMbRom());
        RunArgs args;
        args.profile = WithFlashFault(TwoMbBoard(), {{"command", "erase"}, {"nth", 1}, {"power_loss", "after"}});
        args.words = {"NEW.ROM"};
        scenario::Run(Runner::kSim, ws, args);
        other = ws.Read("TORLEK.JNL");
        ASSERT_GT(other.size(), 64u);
    }
    const std::vector<uint8_t> junk(100, 'x');
    struct Case {
        const char* what;
        const std::vector<uint8_t>& file;
        int status;
        const char* message;
    } cases[] = {
        {"no journal", junk, 0x31, "\nERROR: Unable to read the update journal \\TORLEK.JNL\n\n"},
        {"the 2 MB board's journal", other, 0x35,
         "\nERROR: The update journal \\TORLEK.JNL is another board's, or this board's kept bytes changed\n\n"},
    };
    for (const Case& c : cases)
        for (Runner r : TestRunners())
            for (const char* opt : {"/A", "/P"}) {
                SCOPED_TRACE(std::string(c.what) + " " + opt + " " + RunnerName(r));
                Workspace ws;
                ws.Write("NEW.ROM", DefaultBoardRom(false));
                ws.Write("TORLEK.JNL", c.file);
                RunArgs args;
                args.words = {"NEW.ROM", opt};
                Outcome o = scenario::Run(r, ws, args);
                EXPECT_EQ(o.status, c.status) << o.err;
                EXPECT_NE(o.out.find(Dos(c.message)), std::string::npos)
                    << o.out.substr(o.out.size() > 300 ? o.out.size() - 300 : 0);
                EXPECT_EQ(At(o.report, "/smi/commands/erase"), 0);
                EXPECT_TRUE(ws.Read("TORLEK.JNL") == c.file);
            }
}

}  // namespace
}  // namespace torlek::scenario
