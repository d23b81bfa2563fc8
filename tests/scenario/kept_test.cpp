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

// A write-protected disk can hold no journal: every run that would erase
// stops before its first erase and leaves no file behind; a dry run goes
// through.
TEST(KeptBytes, WriteProtectedDisk) {
    const json wp = {{"dos_files", {{"write_protected", true}}}};
    struct Case {
        std::string what;
        json profile;
        std::vector<uint8_t> rom;
        std::vector<std::string> words;
        bool refused;
    } cases[] = {
        {"default update", DefaultBoard(wp), DefaultBoardRom(false), {"NEW.ROM"}, true},
        {"new ME on the default board", DefaultBoard(wp), DefaultBoardRom(true), {"NEW.ROM"}, true},
        {"new ME on the 2 MB board", TwoMbBoard(wp), TwoMbRom(), {"NEW.ROM"}, true},
        {"/A", DefaultBoard(wp), DefaultBoardRom(false), {"NEW.ROM", "/A"}, true},
        {"/A /D", DefaultBoard(wp), DefaultBoardRom(false), {"NEW.ROM", "/A", "/D"}, false},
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
                EXPECT_NE(o.out.find(Dos("\nERROR: Unable to write the update journal \\TK")), std::string::npos)
                    << o.out.substr(o.out.size() > 300 ? o.out.size() - 300 : 0);
            } else {
                EXPECT_EQ(o.status, 0) << o.err;
            }
            EXPECT_EQ(At(o.report, "/smi/commands/erase"), 0);
            EXPECT_TRUE(ws.Journals().empty());
        }
    }
}

}  // namespace
}  // namespace torlek::scenario

namespace torlek::scenario {
namespace {

// What lies among the journals decides nothing by itself: an empty journal
// or one cut short in its first sector is a journal of no begun block and
// goes; another short file under such a name stays; a longer one whose head
// is not sound is damage and stops the run with the file-read error before
// any erase, and stays as it is; a journal of another board (model) is left
// alone, whatever the command.
TEST(KeptBytes, WhatLiesAmongTheJournals) {
    // A journal of the 2 MB board, left by an interrupted update there.
    std::string other_name;
    std::vector<uint8_t> other;
    {
        Workspace ws;
        ws.Write("NEW.ROM", TwoMbRom());
        RunArgs args;
        args.profile = WithFlashFault(TwoMbBoard(), {{"command", "erase"}, {"nth", 1}, {"power_loss", "after"}});
        args.words = {"NEW.ROM"};
        scenario::Run(Runner::kSim, ws, args);
        other_name = ws.Journal();
        ASSERT_FALSE(other_name.empty());
        other = ws.Read(other_name);
        ASSERT_GT(other.size(), 512u);
    }
    const std::vector<uint8_t> short_junk(100, 'x'), long_junk(5000, 'x'), empty;
    const std::vector<uint8_t> cut_head(other.begin(), other.begin() + 40);
    struct Case {
        const char* what;
        std::string name;
        const std::vector<uint8_t>& file;
        int status;
        const char* message;
        bool stays;
    } cases[] = {
        {"another file under the name", "TK123456.JNL", short_junk, 0, "", true},
        {"an empty journal", "TK123456.JNL", empty, 0, "", false},
        {"a journal's first sector cut", "TK123456.JNL", cut_head, 0, "", false},
        {"damage", "TK123456.JNL", long_junk, 0x31, "\nERROR: Unable to read the update journal \\TK123456.JNL\n\n",
         true},
        {"the 2 MB board's journal", other_name, other, 0, "", true},
    };
    for (const Case& c : cases)
        for (Runner r : TestRunners())
            for (const char* opt : {"/A", "/P"}) {
                SCOPED_TRACE(std::string(c.what) + " " + opt + " " + RunnerName(r));
                Workspace ws;
                ws.Write("NEW.ROM", DefaultBoardRom(false));
                ws.Write(c.name, c.file);
                RunArgs args;
                args.words = {"NEW.ROM", opt};
                Outcome o = scenario::Run(r, ws, args);
                EXPECT_EQ(o.status, c.status) << o.err;
                if (c.status) {
                    EXPECT_NE(o.out.find(Dos(c.message)), std::string::npos)
                        << o.out.substr(o.out.size() > 300 ? o.out.size() - 300 : 0);
                    EXPECT_EQ(At(o.report, "/smi/commands/erase"), 0);
                } else {
                    UpdateCase u{c.what, nullptr, DefaultBoardRom(false), {"NEW.ROM", opt}};
                    EXPECT_TRUE(ws.Flash() == ReferenceOf(u).flash);
                }
                EXPECT_EQ(ws.JournalBytes(),
                          c.stays ? c.name + ":" + std::string(c.file.begin(), c.file.end()) + "|" : std::string());
            }
}

}  // namespace
}  // namespace torlek::scenario
