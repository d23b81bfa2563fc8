// The update journal across runs that are not the same command: an update
// interrupted on a board is finished by the next run or the next run stops with
// a clear error before any erase; another board's journal is left alone, a
// damaged one stops the run and stays as it is, a journal is found under any
// ROM name, and reported when it cannot be written or removed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "rerun.h"

namespace torlek::scenario {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const json kAfterErase40000 = {{"command", "erase"}, {"block", "0x40000"}, {"power_loss", "after"}};
const json kAfterFirstErase = {{"command", "erase"}, {"nth", 1}, {"power_loss", "after"}};
const json kAfterEraseE0000 = {{"command", "erase"}, {"block", "0xE0000"}, {"power_loss", "after"}};

// The default board with other contents in its non-critical area: another board
// of the same model.
json OtherDefaultBoard() {
    json p = DefaultBoard(json::object());
    for (json& r : p["flash"]["rom"]["regions"])
        if (r["at"] == "0x40000") r["seed"] = 99;
    return p;
}

// One run of a sequence on one disk and board.
struct Step {
    std::vector<std::string> words;
    json fault;            // null: none
    int status;            // -1: any failure
    std::string message;   // in the console output ("": not looked at)
    std::vector<std::string> image;  // the flash afterwards is the reference of this update; empty: not looked at
    bool erases = true;    // false: the run erases nothing
    json disk = nullptr;   // the run's dos_files (null: a plain disk)
    bool me_image = false; // `image` is the update of ME.ROM
    bool journal = false;  // a journal stays after the run
};

struct Sequence {
    std::string what;
    json profile;  // null: the default board
    std::vector<uint8_t> rom;
    std::vector<Step> steps;
    std::vector<uint8_t> me_rom = {};  // ME.ROM beside NEW.ROM (empty: none)
};

void RunSequence(Runner r, const Sequence& s) {
    Workspace ws;
    ws.Write("NEW.ROM", s.rom);
    if (!s.me_rom.empty()) ws.Write("ME.ROM", s.me_rom);
    json profile = s.profile.is_null() ? DefaultBoard(json::object()) : s.profile;
    for (size_t k = 0; k < s.steps.size(); ++k) {
        const Step& st = s.steps[k];
        std::string where = s.what + ", run " + std::to_string(k + 1) + " (" + RunnerName(r) + ")";
        RunArgs args;
        args.profile = st.fault.is_null() ? profile : WithFlashFault(profile, st.fault);
        if (!st.disk.is_null()) args.profile["dos_files"] = st.disk;
        args.words = st.words;
        Outcome o = scenario::Run(r, ws, args);
        if (st.status < 0) EXPECT_NE(o.status, 0) << where;
        else EXPECT_EQ(o.status, st.status) << where << ": " << o.err << o.out.substr(o.out.size() > 400 ? o.out.size() - 400 : 0);
        if (!st.message.empty())
            EXPECT_NE(o.out.find(Dos(st.message)), std::string::npos)
                << where << ": " << o.out.substr(o.out.size() > 400 ? o.out.size() - 400 : 0);
        if (!st.erases) EXPECT_EQ(At(o.report, "/smi/commands/erase"), 0) << where;
        if (!st.image.empty()) {
            UpdateCase u{where, profile, st.me_image ? s.me_rom : s.rom, st.image};
            EXPECT_TRUE(ws.Flash() == ReferenceOf(u).flash) << where << ": not the image of that update";
        }
        if (st.status >= 0) EXPECT_EQ(ws.Journals().empty(), !st.journal) << where;
    }
}

// The rows of issue 15's table, each a sequence with the sound result.
TEST(Journal, TheNextRunIsAnotherCommand) {
    const std::string unfinished =
        "\nERROR: Block 0x000E0000 was left unfinished by an earlier update: finish it with TORLEK NEW.ROM /P /B\n\n";
    const Sequence cases[] = {
        {"/A, then /K, then plain",
         nullptr,
         DefaultBoardRom(false),
         {{{"NEW.ROM", "/A"}, kAfterErase40000, -1, "", {}},
          {{"NEW.ROM", "/K"}, nullptr, 0, "", {"NEW.ROM", "/K"}},
          {{"NEW.ROM"}, nullptr, 0, "", {"NEW.ROM", "/K"}, false}}},
        {"/A, then /A /K, then /A",
         nullptr,
         DefaultBoardRom(false),
         {{{"NEW.ROM", "/A"}, kAfterErase40000, -1, "", {}},
          {{"NEW.ROM", "/A", "/K"}, nullptr, 0, "", {"NEW.ROM", "/A", "/K"}},
          {{"NEW.ROM", "/A"}, nullptr, 0, "", {"NEW.ROM", "/A", "/K"}}}},
        {"new ME /A, then /Fd /A, then /A",
         nullptr,
         DefaultBoardRom(true),
         {{{"NEW.ROM", "/A"}, kAfterFirstErase, -1, "", {}},
          {{"NEW.ROM", "/Fd", "/A"}, nullptr, 0, "", {"NEW.ROM", "/Fd", "/A"}},
          {{"NEW.ROM", "/A"}, nullptr, 0, "", {"NEW.ROM", "/Fd", "/A"}}}},
        {"2 MB board, new ME, then /Fd, then plain",
         TwoMbBoard(),
         TwoMbRom(),
         {{{"NEW.ROM"}, kAfterFirstErase, -1, "", {}},
          {{"NEW.ROM", "/Fd"}, nullptr, 0, "", {"NEW.ROM", "/Fd"}},
          {{"NEW.ROM"}, nullptr, 0, "", {"NEW.ROM", "/Fd"}}}},
        {"/P /B in the boot block, then plain, then /P /B",
         nullptr,
         DefaultBoardRom(false),
         {{{"NEW.ROM", "/P", "/B"}, kAfterEraseE0000, -1, "", {}},
          {{"NEW.ROM"}, nullptr, 0x36, unfinished, {}, false, nullptr, false, true},
          {{"NEW.ROM", "/P", "/B"}, nullptr, 0, "", {"NEW.ROM", "/P", "/B"}}}},
    };
    for (const Sequence& s : cases)
        for (Runner r : TestRunners()) RunSequence(r, s);
}

// The disk under the journal, each row a sequence with its sound end: a disk
// error at a journal write once blocks are erased (the update goes on and says
// the journal was not kept); a full disk before the first erase (nothing
// erased, nothing left, the dry run and the update then go through); an ME
// update cut in the ME block's erase, then the old ROM file (it names the ME
// ROM file, which finishes); an interrupted update whose next run meets a disk
// error at its journal and loses power again.
TEST(Journal, TheDiskUnderTheJournal) {
    const json full = {{"free_bytes", 0}};
    const json bad_mark = {{"faults", {{{"name", "TK*.JNL"}, {"open", 4}, {"error", "sector_not_found"}}}}};
    const json bad_rerun = {{"faults", {{{"name", "TK*.JNL"}, {"call", 12}, {"error", "sector_not_found"}, {"count", 0}}}}};
    const std::string not_kept = "\nERROR: The update is complete, but the update journal \\TK";
    const std::string cannot = "\nERROR: Unable to write the update journal \\TK";
    const Sequence cases[] = {
        {"/P /B, a disk error at a mark",
         nullptr,
         DefaultBoardRom(false),
         {{{"NEW.ROM", "/P", "/B"}, nullptr, 0x37, not_kept, {"NEW.ROM", "/P", "/B"}, true, bad_mark},
          {{"NEW.ROM", "/P", "/B"}, nullptr, 0, " Nothing to program.", {"NEW.ROM", "/P", "/B"}, false}}},
        {"/P /B on a full disk",
         nullptr,
         DefaultBoardRom(false),
         {{{"NEW.ROM", "/P", "/B"}, nullptr, 0x33, cannot, {}, false, full},
          {{"NEW.ROM", "/D"}, nullptr, 0, "", {}, false, full},
          {{"NEW.ROM", "/P", "/B"}, nullptr, 0, "", {"NEW.ROM", "/P", "/B"}}}},
        {"ME.ROM /A on a full disk",
         nullptr,
         DefaultBoardRom(false),
         {{{"ME.ROM", "/A"}, nullptr, 0x33, cannot, {}, false, full},
          {{"ME.ROM", "/A"}, nullptr, 0, "", {"NEW.ROM", "/A"}, true, nullptr, true}},
         DefaultBoardRom(true)},
        {"ME.ROM cut in the ME block's erase, then NEW.ROM",
         nullptr,
         DefaultBoardRom(false),
         {{{"ME.ROM"}, {{"command", "erase"}, {"block", "0x10000"}, {"power_loss", "during"}}, -1, "", {}},
          {{"NEW.ROM"}, nullptr, 0x36,
           "\nERROR: Block 0x00010000 was left unfinished by an earlier update: finish it with TORLEK ME.ROM\n\n", {},
           false, nullptr, false, true},
          {{"ME.ROM"}, nullptr, 0, "", {"NEW.ROM"}, true, nullptr, true}},
         DefaultBoardRom(true)},
        {"/A cut in 40000h, a disk error and the power lost again",
         nullptr,
         DefaultBoardRom(false),
         {{{"NEW.ROM", "/A"}, kAfterErase40000, -1, "", {}},
          {{"NEW.ROM", "/A"}, {{"command", "erase"}, {"nth", 3}, {"power_loss", "during"}}, -1, "", {}, true, bad_rerun},
          {{"NEW.ROM", "/A"}, nullptr, 0, "", {"NEW.ROM", "/A"}}}},
    };
    for (const Sequence& s : cases)
        for (Runner r : TestRunners()) RunSequence(r, s);
}

// The ROM file renamed or moved into a folder between the runs: the journal in
// the drive's root is found, and the kept bytes come back.
TEST(Journal, FoundUnderAnyRomName) {
    for (Runner r : TestRunners()) {
        SCOPED_TRACE(RunnerName(r));
        UpdateCase u{"/A", nullptr, DefaultBoardRom(false), {"NEW.ROM", "/A"}};
        for (const char* second : {"BIOS2.ROM", "ROMS\\BIOS2.ROM"}) {
            Workspace ws;
            ws.Write("NEW.ROM", u.rom);
            RunArgs args;
            args.profile = WithFlashFault(DefaultBoard(json::object()), kAfterErase40000);
            args.words = u.words;
            Outcome first = scenario::Run(r, ws, args);
            EXPECT_NE(first.status, 0);
            fs::create_directories(ws.dir / "ROMS");
            fs::rename(ws.dir / "NEW.ROM", ws.dir / (std::string(second) == "BIOS2.ROM" ? "BIOS2.ROM" : "ROMS/BIOS2.ROM"));
            args.profile = DefaultBoard(json::object());
            args.words = {second, "/A"};
            Rerun rr;
            rr.first = first;
            rr.second = scenario::Run(r, ws, args);
            rr.after = ws.Flash();
            rr.recovery_file_left = !ws.Journals().empty();
            ExpectRecovered(u, rr, second);
        }
    }
}

// Another board of the model on the same disk: its run leaves the first
// board's journal alone and updates itself, and the first board then finishes.
// The first board's kept area written again after the interruption: its own
// journal no longer fits it, and the run stops before any erase, the journal
// kept.
TEST(Journal, AnotherBoardsJournalIsLeftAlone) {
    UpdateCase u{"/A", nullptr, DefaultBoardRom(false), {"NEW.ROM", "/A"}};
    UpdateCase ub{"/A on board B", OtherDefaultBoard(), DefaultBoardRom(false), {"NEW.ROM", "/A"}};
    for (Runner r : TestRunners()) {
        for (bool changed : {false, true}) {
            SCOPED_TRACE(std::string(changed ? "the kept area changed" : "another board") + " " + RunnerName(r));
            Workspace a, b;
            a.Write("NEW.ROM", u.rom);
            RunArgs args;
            args.profile = WithFlashFault(DefaultBoard(json::object()), kAfterErase40000);
            args.words = u.words;
            EXPECT_NE(scenario::Run(r, a, args).status, 0);
            const std::string journal = a.JournalBytes();
            ASSERT_FALSE(a.Journal().empty());
            std::vector<uint8_t> before_a = a.Flash();
            args.profile = DefaultBoard(json::object());
            if (changed) {
                std::vector<uint8_t> f = before_a;
                for (size_t i = 0x40000; i < 0x40100; ++i) f[i] = (uint8_t)i;
                std::ofstream(a.state / "flash.bin", std::ios::binary).write((const char*)f.data(), (long)f.size());
                Outcome o = scenario::Run(r, a, args);
                EXPECT_EQ(o.status, 0x35) << o.err;
                EXPECT_NE(o.out.find(Dos("\nERROR: The update journal \\" + a.Journal() +
                                         " is another board's, or this board's kept bytes changed\n\n")),
                          std::string::npos);
                EXPECT_EQ(At(o.report, "/smi/commands/erase"), 0);
                EXPECT_TRUE(a.Flash() == f);
                EXPECT_EQ(a.JournalBytes(), journal);
                continue;
            }
            args.profile = ub.profile;
            fs::create_directories(b.state);
            args.state_path = b.state.string();
            Outcome o = scenario::Run(r, a, args);
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_TRUE(b.Flash() == ReferenceOf(ub).flash) << "board B: not the image of its update";
            EXPECT_EQ(a.JournalBytes(), journal);
            args.profile = DefaultBoard(json::object());
            args.state_path.clear();
            Rerun rr;
            rr.second = scenario::Run(r, a, args);
            rr.after = a.Flash();
            rr.recovery_file_left = !a.Journals().empty();
            ExpectRecovered(u, rr, "board A after board B");
        }
    }
}

// Damage to the journal: a flipped bit in a record (a sound mark follows it),
// a disk error under a record, the file cut in the middle of the records. The
// run stops with the file-read error before any erase and the journal stays
// as it was; with the journal whole again the board recovers.
TEST(Journal, DamageStopsAndNeverShortens) {
    UpdateCase u{"/A", nullptr, DefaultBoardRom(false), {"NEW.ROM", "/A"}};
    for (Runner r : TestRunners()) {
        for (const char* damage : {"bit", "disk error", "cut"}) {
            SCOPED_TRACE(std::string(damage) + " " + RunnerName(r));
            Workspace ws;
            ws.Write("NEW.ROM", u.rom);
            RunArgs args;
            args.profile = WithFlashFault(DefaultBoard(json::object()), kAfterErase40000);
            args.words = u.words;
            EXPECT_NE(scenario::Run(r, ws, args).status, 0);
            const std::string name = ws.Journal();
            ASSERT_FALSE(name.empty());
            const std::vector<uint8_t> whole = ws.Read(name);
            // The head's session, then the update and its 16 records.
            const uint32_t record9 = 512 + 16 + 96 + (16 + 4096) * 9;
            ASSERT_GT(whole.size(), record9 + (16 + 4096) * 7u);
            std::vector<uint8_t> bad = whole;
            json profile = DefaultBoard(json::object());
            if (std::string(damage) == "bit") bad[record9 + 16 + 100] ^= 0x08;
            if (std::string(damage) == "cut") bad.resize(record9);
            if (std::string(damage) == "disk error")
                profile["dos_files"] = {{"faults", {{{"name", name}, {"error", "sector_not_found"}, {"at", record9 + 200}}}}};
            ws.Write(name, bad);
            args.profile = profile;
            Outcome o = scenario::Run(r, ws, args);
            EXPECT_EQ(o.status, 0x31) << o.err;
            EXPECT_NE(o.out.find(Dos("\nERROR: Unable to read the update journal \\" + name + "\n\n")), std::string::npos)
                << o.out.substr(o.out.size() > 300 ? o.out.size() - 300 : 0);
            EXPECT_EQ(At(o.report, "/smi/commands/erase"), 0);
            EXPECT_EQ(ws.JournalBytes(), name + ":" + std::string(bad.begin(), bad.end()) + "|");
            ws.Write(name, whole);
            args.profile = DefaultBoard(json::object());
            Rerun rr;
            rr.second = scenario::Run(r, ws, args);
            rr.after = ws.Flash();
            rr.recovery_file_left = !ws.Journals().empty();
            ExpectRecovered(u, rr, std::string("after ") + damage);
        }
    }
}

// A write-protected disk: a run that would erase stops before its first erase
// (no journal can be written), and the writable disk then finishes; a journal
// whose every block is finished cannot be removed there: the board is done,
// the run says that the journal stays and ends with its own status, and a
// later run on the writable disk removes it.
TEST(Journal, WriteProtectedDisk) {
    UpdateCase u{"/A", nullptr, DefaultBoardRom(false), {"NEW.ROM", "/A"}};
    const json protect = DefaultBoard({{"dos_files", {{"write_protected", true}}}});
    for (Runner r : TestRunners()) {
        SCOPED_TRACE(RunnerName(r));
        Workspace ws;
        ws.Write("NEW.ROM", u.rom);
        RunArgs args;
        args.profile = protect;
        args.words = {"NEW.ROM", "/P", "/B"};
        Outcome o = scenario::Run(r, ws, args);
        EXPECT_EQ(o.status, 0x33) << o.err;
        EXPECT_NE(o.out.find(Dos("\nERROR: Unable to write the update journal \\TK")), std::string::npos);
        EXPECT_EQ(At(o.report, "/smi/commands/erase"), 0);
        args.profile = WithFlashFault(DefaultBoard(json::object()), kAfterErase40000);
        args.words = u.words;
        EXPECT_NE(scenario::Run(r, ws, args).status, 0);
        const std::string name = ws.Journal();
        const std::vector<uint8_t> cut = ws.Read(name);
        const std::vector<uint8_t> flash = ws.Flash();
        args.profile = protect;
        o = scenario::Run(r, ws, args);
        EXPECT_EQ(o.status, 0x33) << o.err;
        EXPECT_NE(o.out.find(Dos("\nERROR: Unable to write the update journal \\" + name + "\n\n")), std::string::npos)
            << o.out.substr(o.out.size() > 300 ? o.out.size() - 300 : 0);
        EXPECT_EQ(At(o.report, "/smi/commands/erase"), 0);
        EXPECT_TRUE(ws.Flash() == flash);
        args.profile = DefaultBoard(json::object());
        o = scenario::Run(r, ws, args);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(ws.Flash() == ReferenceOf(u).flash);
        EXPECT_TRUE(ws.Journals().empty());
        // The journal of the cut run again, on the finished board: a plain
        // update finds every block equal and erases none.
        ws.Write(name, cut);
        args.profile = protect;
        args.words = {"NEW.ROM"};
        o = scenario::Run(r, ws, args);
        EXPECT_EQ(o.status, 0x34) << o.err;
        EXPECT_NE(o.out.find(Dos("\nERROR: The update is complete, but \\" + name + " cannot be removed: delete it\n\n")),
                  std::string::npos)
            << o.out.substr(o.out.size() > 300 ? o.out.size() - 300 : 0);
        EXPECT_EQ(At(o.report, "/smi/commands/erase"), 0);
        EXPECT_TRUE(ws.Flash() == ReferenceOf(u).flash);
        EXPECT_EQ(ws.Journals().size(), 1u);
        args.profile = DefaultBoard(json::object());
        o = scenario::Run(r, ws, args);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(ws.Flash() == ReferenceOf(u).flash);
        EXPECT_TRUE(ws.Journals().empty());
    }
}

}  // namespace
}  // namespace torlek::scenario
