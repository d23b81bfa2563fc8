// Scenarios of the flash service: saving the flash, the faults of the BIOS's
// service, and the checks of a ROM file before anything is read into memory.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>

#include "scenario.h"

namespace torlek::scenario {
namespace {

using nlohmann::json;

const std::string kSignOn = "ZENTRIAX Firmware Update Utility -  v1.08\n";
const char* const kRead = " Reading flash ......... ";

// The console of a save of `kb` kilobytes from flash address `base`.
std::string SaveProgress(uint32_t base, uint32_t kb) {
    std::vector<uint32_t> at;
    for (uint32_t k = 0; k < kb; ++k) at.push_back(base + 1024 * k);
    return ProgressLine(kRead, base, at, kb * 1024);
}

// Runs the same thing on both runners; `check` sees each outcome, and the two
// must give the same console bytes and status.
void OnBoth(const json& profile, const std::vector<std::string>& words,
            const std::function<void(Workspace&)>& setup,
            const std::function<void(Runner, const Outcome&, Workspace&)>& check) {
    std::string outs[2];
    int status[2], i = 0;
    for (Runner r : {Runner::kEmu, Runner::kSim}) {
        SCOPED_TRACE(RunnerName(r));
        Workspace ws;
        if (setup) setup(ws);
        RunArgs args;
        args.profile = profile;
        args.words = words;
        Outcome o = scenario::Run(r, ws, args);
        check(r, o, ws);
        outs[i] = o.out;
        status[i++] = o.status;
    }
    EXPECT_TRUE(outs[0] == outs[1]) << "the runners' consoles differ";
    EXPECT_EQ(status[0], status[1]);
}

std::string Tail(const std::string& s, size_t n) { return s.substr(s.size() - std::min(s.size(), n)); }

uint32_t Smi(const Outcome& o, const char* kind) {
    json v = At(o.report, std::string("/smi/commands/") + kind);
    return v.is_number() ? v.get<uint32_t>() : 0xFFFFFFFFu;
}

// A saved image of the default board, for ROM-file checks.
std::vector<uint8_t> DefaultImage() {
    static std::vector<uint8_t> image;
    if (image.empty()) {
        Workspace ws;
        RunArgs args;
        args.words = {"SAVED.BIN", "/O"};
        Outcome o = scenario::Run(Runner::kSim, ws, args);
        EXPECT_EQ(o.status, 0);
        image = ws.Read("SAVED.BIN");
    }
    return image;
}

TEST(Save, DefaultBoardFileEqualsTheFlash) {
    OnBoth(nullptr, {"SAVED.BIN", "/O"}, nullptr, [](Runner, const Outcome& o, Workspace& ws) {
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(o.out == Dos(kSignOn) + SaveProgress(0, 1024)) << o.out.substr(0, 200);
        EXPECT_EQ(ws.Read("SAVED.BIN"), ws.Flash());
        // One read per kilobyte of the block table, plus the enable, the read of
        // the top kilobyte during discovery, and the disable.
        EXPECT_EQ(Smi(o, "read"), 1024u + 1);
        EXPECT_EQ(Smi(o, "enable"), 1u);
        EXPECT_EQ(Smi(o, "disable"), 1u);
        EXPECT_EQ(Smi(o, "erase") + Smi(o, "write") + Smi(o, "other"), 0u);
    });
}

TEST(Save, SmallBoardAtTheTopOfTheAddressSpace) {
    OnBoth(Profile("board-512k.json"), {"/OSAVED.BIN"}, nullptr, [](Runner, const Outcome& o, Workspace& ws) {
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(o.out == Dos(kSignOn) + SaveProgress(0x80000, 512)) << o.out.substr(0, 200);
        std::vector<uint8_t> file = ws.Read("SAVED.BIN");
        EXPECT_EQ(file.size(), 0x80000u);
        EXPECT_EQ(file, ws.Flash());
    });
}

TEST(Save, ReadChecksumFaultStopsAtThatBlock) {
    // The 5th kilobyte of block 3 (flash address 0x30000) comes back with a
    // wrong checksum: the read of discovery is the first read of the run.
    json profile = DefaultBoard({{"flash", {{"faults", {{{"command", "read"}, {"nth", 1 + 3 * 64 + 5},
                                                         {"bad_checksum", true}}}}}}});
    OnBoth(profile, {"SAVED.BIN", "/O"}, nullptr, [](Runner, const Outcome& o, Workspace& ws) {
        EXPECT_EQ(o.status, 0x42) << o.err;
        const std::string tail = "\nERROR: Unable to read block: 0x00030000\n\n\n";
        ASSERT_GE(o.out.size(), Dos(tail).size());
        EXPECT_EQ(o.out.substr(o.out.size() - Dos(tail).size()), Dos(tail));
        // The blocks read before it are not left in a file that could pass
        // for a saved BIOS.
        EXPECT_FALSE(std::filesystem::exists(ws.dir / "SAVED.BIN"));
    });
}

// The save and the disk: the free space (INT 21h 36h) is checked before the
// flash is read, an existing file of the name counting as room; a save that
// cannot be written whole (a compressed drive that promised more room than a
// flash image takes) leaves no file. A refusal keeps the existing file as it was.
TEST(Save, DiskSpace) {
    const std::string refused = kSignOn + "\nERROR: Not enough free disk space: the output file needs 1048576 bytes\n\n\n";
    struct Case {
        const char* name;
        json dos_files;
        size_t existing;  // bytes of an OLD.ROM there before (0: none)
        int status;
        std::string out;   // the whole console ("": a save's)
        size_t left;       // bytes of OLD.ROM after the run (0: none)
        uint32_t reads;    // flash reads
    } cases[] = {
        {"a 1.44 MB floppy", {{"free_bytes", 1457664}}, 0, 0, "", 0x100000, 1025},
        {"exactly the room", {{"free_bytes", 0x100000}}, 0, 0, "", 0x100000, 1025},
        {"a kilobyte short", {{"free_bytes", 0x100000 - 1024}}, 0, 0x33, refused, 0, 1},
        {"short, with an old file", {{"free_bytes", 1000}}, 5000, 0x33, refused, 5000, 1},
        {"room with the old file's", {{"free_bytes", 1000}}, 0x100000, 0, "", 0x100000, 1025},
        {"the disk fills at 24%", {{"free_bytes", 234496}, {"reported_free_bytes", 1457664}}, 0, 0x33,
         "\nERROR: Unable to write to disk\n\n\n", 0, 1 + 4 * 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnBoth(DefaultBoard({{"dos_files", c.dos_files}}), {"OLD.ROM", "/O"},
               [&](Workspace& ws) {
                   if (c.existing) ws.Write("OLD.ROM", std::vector<uint8_t>(c.existing, 0x5A));
               },
               [&](Runner, const Outcome& o, Workspace& ws) {
                   EXPECT_EQ(o.status, c.status) << o.err;
                   if (c.out.empty()) EXPECT_TRUE(o.out == Dos(kSignOn) + SaveProgress(0, 1024));
                   else if (c.status == 0x33 && c.reads > 1) EXPECT_EQ(Tail(o.out, Dos(c.out).size()), Dos(c.out));
                   else EXPECT_TRUE(o.out == Dos(c.out)) << o.out;
                   const bool there = std::filesystem::exists(ws.dir / "OLD.ROM");
                   EXPECT_EQ(there ? ws.Read("OLD.ROM").size() : 0, c.left);
                   if (c.left == 0x100000) EXPECT_EQ(ws.Read("OLD.ROM"), ws.Flash());
                   if (c.left && c.left == c.existing && c.status) EXPECT_EQ(ws.Read("OLD.ROM")[0], 0x5A);
                   EXPECT_EQ(Smi(o, "read"), c.reads);
               });
    }
}

TEST(Save, ServiceFaults) {
    struct Case {
        const char* name;
        json flash;
        std::string tail;
        int status;
    } cases[] = {
        {"enable answers 1", {{"enable_status", 1}}, "\nERROR: BIOS has no flash information available\n\n", 0x40},
        {"write-protect flag", {{"write_protect", {{"flag", 1}}}},
         "Flash write protect.\n\nERROR: BIOS has no flash information available\n\n", 0xFD},
        {"disable fails", {{"faults", {{{"command", "disable"}, {"status", 1}}}}},
         "done              \n\nERROR: Unable to close BIOS flash interface\n\n\n", 0x41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnBoth(DefaultBoard({{"flash", c.flash}}), {"SAVED.BIN", "/O"}, nullptr,
               [&](Runner, const Outcome& o, Workspace&) {
                   EXPECT_EQ(o.status, c.status) << o.err;
                   std::string tail = Dos(c.tail);
                   ASSERT_GE(o.out.size(), tail.size()) << o.out;
                   EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);
               });
    }
}

// The capture's names, and a capture the disk cannot take: it names the
// trouble, leaves neither of its files behind and ends with an error. A name
// DOS would not keep as given (an extension, more than 8 characters: DOS cuts
// it) is refused before the flash is read; the profile names the flash file
// as DOS made it, in upper case.
TEST(Capture, NamesAndFilesThatCannotBeWritten) {
    const std::string written = "\n Board written to ";
    const std::string kConflict = "\nERROR: Unknown command\n\n\n";  // options that do not go together
    const std::string kNotDos = "\nERROR: /S takes a name of up to 8 characters, no extension: ";
    const uint32_t kAll = 1 + 1024, kDiscovery = 1;  // flash reads: the save's and discovery's, discovery's only
    struct Case {
        const char* name;
        std::vector<std::string> words;
        json dos_files;  // null: a plain disk
        bool folder;     // a folder of the profile's name is in the way
        int status;
        std::string tail;
        std::vector<std::string> files;  // what the run leaves
        uint32_t reads;
    } cases[] = {
        {"/S and a name", {"/SCAP"}, nullptr, false, 0, written + "CAP.JSN\n", {"CAP.BIN", "CAP.JSN"}, kAll},
        {"the first word names it", {"CAP", "/S"}, nullptr, false, 0, written + "CAP.JSN\n", {"CAP.BIN", "CAP.JSN"},
         kAll},
        {"no name", {"/S"}, nullptr, false, 0, written + "BOARD.JSN\n", {"BOARD.BIN", "BOARD.JSN"}, kAll},
        {"in lower case", {"/Scap"}, nullptr, false, 0, written + "CAP.JSN\n", {"CAP.BIN", "CAP.JSN"}, kAll},
        {"8 characters", {"/SABCDEFGH"}, nullptr, false, 0, written + "ABCDEFGH.JSN\n",
         {"ABCDEFGH.BIN", "ABCDEFGH.JSN"}, kAll},
        {"a folder with a dot", {"/S.\\CAP"}, nullptr, false, 0, written + ".\\CAP.JSN\n",
         {"CAP.BIN", "CAP.JSN"}, kAll},
        {"a folder after /", {"/S./CAP"}, nullptr, false, 0, written + "./CAP.JSN\n", {"CAP.BIN", "CAP.JSN"}, kAll},
        {"a drive", {"/SC:cap"}, nullptr, false, 0, written + "C:CAP.JSN\n", {"CAP.BIN", "CAP.JSN"}, kAll},
        {"an extension", {"/SBOARD.X"}, nullptr, false, 0x32, kNotDos + "BOARD.X\n\n\n", {}, kDiscovery},
        {"a first word with an extension", {"cap.bin", "/S"}, nullptr, false, 0x32, kNotDos + "CAP.BIN\n\n\n", {},
         kDiscovery},
        {"a dot at the end", {"/SCAP."}, nullptr, false, 0x32, kNotDos + "CAP.\n\n\n", {}, kDiscovery},
        {"9 characters", {"/SBOARDCAP9"}, nullptr, false, 0x32, kNotDos + "BOARDCAP9\n\n\n", {}, kDiscovery},
        {"a folder only", {"/SC:\\"}, nullptr, false, 0x32, kNotDos + "C:\\\n\n\n", {}, kDiscovery},
        {"with /O", {"/SCAP", "/OX.BIN"}, nullptr, false, 1, kConflict, {}, 0},
        {"with an update", {"NEW.ROM", "/SCAP"}, nullptr, false, 1, kConflict, {}, 0},
        {"with /D", {"/SCAP", "/D"}, nullptr, false, 1, kConflict, {}, 0},
        {"a log into the profile", {"/SCAP", "/Gcap.jsn"}, nullptr, false, 1, kConflict, {}, 0},
        {"a log beside it", {"/SCAP", "/GCAP.LOG"}, nullptr, false, 0, written + "CAP.JSN\n",
         {"CAP.BIN", "CAP.JSN", "CAP.LOG"}, kAll},
        {"room for the flash only", {"/S"}, {{"free_bytes", 0x100000 + 512}}, false, 0x33,
         "\nERROR: Unable to write to disk\n\n\n", {}, kAll},
        {"write-protected", {"/S"}, {{"write_protected", true}}, false, 0x32,
         "\nERROR: Unable to create output file\n\n\n", {}, kDiscovery},
        {"the profile cannot be created", {"/S"}, nullptr, true, 0x32,
         "\nERROR: Unable to create output file\n\n\n", {}, kAll},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json board = c.dos_files.is_null() ? json(nullptr) : DefaultBoard({{"dos_files", c.dos_files}});
        OnBoth(board, c.words,
               [&](Workspace& ws) {
                   if (c.folder) std::filesystem::create_directory(ws.dir / "BOARD.JSN");
               },
               [&](Runner, const Outcome& o, Workspace& ws) {
                   EXPECT_EQ(o.status, c.status) << o.err;
                   std::string tail = Dos(c.tail);
                   ASSERT_GE(o.out.size(), tail.size()) << o.out;
                   EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);
                   std::vector<std::string> left;
                   for (auto& e : std::filesystem::directory_iterator(ws.dir))
                       if (e.is_regular_file()) left.push_back(e.path().filename().string());
                   std::sort(left.begin(), left.end());
                   EXPECT_EQ(left, c.files);
                   EXPECT_EQ(Smi(o, "erase"), 0u);
                   EXPECT_EQ(Smi(o, "write"), 0u);
                   EXPECT_EQ(Smi(o, "read"), c.reads);
                   if (c.status) return;
                   EXPECT_EQ(ws.Read(c.files[0]), ws.Flash());
                   std::vector<uint8_t> text = ws.Read(c.files[1]);
                   json profile = json::parse(text.begin(), text.end(), nullptr, false);
                   EXPECT_EQ(At(profile, "/flash/image"), c.files[0]);
               });
    }
}

// The capture writes the flash tables as the board holds them, wherever they
// lie: the part's name at each offset modulo 8 and of lengths up to the 63
// characters the profile allows, and a board whose tables all lie at odd
// offsets in segment F000h, inside the records. The profile's part and table
// fields say what the board says, and the captured board captured again
// gives the same profile, byte for byte.
TEST(Capture, TablesWhereverTheBoardKeepsThem) {
    const std::string k63(63, 'W');
    struct Case {
        const char* name;
        json flash;  // merged into the default board's
        std::string part;
    } cases[] = {
        {"at A060h", {{"tables", {{"part_string", "0xA060"}}}}, "SPI 1024K"},
        {"at A061h, 1 character", {{"tables", {{"part_string", "0xA061"}}}}, "X"},
        {"at A062h, 8 characters", {{"tables", {{"part_string", "0xA062"}}}}, "FWH 512K"},
        {"at A063h, 63 characters", {{"tables", {{"part_string", "0xA063"}}}}, k63},
        {"at A064h", {{"tables", {{"part_string", "0xA064"}}}}, "SPI 1024K"},
        {"at A065h, 16 characters", {{"tables", {{"part_string", "0xA065"}}}}, "PARALLEL 1024K B"},
        {"at A066h, 17 characters", {{"tables", {{"part_string", "0xA066"}}}}, "SPI 1024K (25Q80)"},
        {"at A067h, 62 characters", {{"tables", {{"part_string", "0xA067"}}}}, k63.substr(1)},
        {"at A068h", {{"tables", {{"part_string", "0xA068"}}}}, "SPI 1024K"},
        {"in F000h, every table at an odd offset",
         {{"info_segment", "0xF000"},
          {"tables",
           {{"flash_found", "0x4501"},
            {"flash_support", "0x4513"},
            {"part_string", "0x4524"},
            {"routines", "0x4583"},
            {"block_info", "0x4605"},
            {"misc_info", "0x4717"}}}},
         "QEMU RAM 1024K"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json flash = c.flash;
        flash["part_name"] = c.part;
        if (!flash["tables"].contains("routines")) flash["tables"]["routines"] = "0xA0C0";  // after a long name
        json board = DefaultBoard({{"flash", flash}});
        OnBoth(board, {"/S", "/Q"}, nullptr, [&](Runner r, const Outcome& o, Workspace& ws) {
            ASSERT_EQ(o.status, 0) << o.out << o.err;
            std::vector<uint8_t> text = ws.Read("BOARD.JSN");
            json got = json::parse(text.begin(), text.end(), nullptr, false);
            ASSERT_TRUE(got.is_object());
            EXPECT_EQ(At(got, "/flash/part_name"), c.part);
            for (auto& [table, offset] : flash["tables"].items())
                EXPECT_EQ(At(got, "/flash/tables/" + table), offset) << table;
            if (flash.contains("info_segment")) EXPECT_EQ(At(got, "/flash/info_segment"), flash["info_segment"]);

            // The captured board, captured again.
            got["flash"]["image"] = (ws.dir / "BOARD.BIN").string();
            Workspace again;
            RunArgs args;
            args.profile = got;
            args.words = {"/S", "/Q"};
            Outcome o2 = scenario::Run(r, again, args);
            ASSERT_EQ(o2.status, 0) << o2.out << o2.err;
            EXPECT_EQ(again.Read("BOARD.BIN"), ws.Read("BOARD.BIN"));
            std::vector<uint8_t> text2 = again.Read("BOARD.JSN");
            EXPECT_EQ(std::string(text2.begin(), text2.end()), std::string(text.begin(), text.end()));
        });
    }
}

TEST(Validation, RomFilesRefusedBeforeAnythingIsRead) {
    std::vector<uint8_t> good = DefaultImage();
    ASSERT_EQ(good.size(), 0x100000u);
    std::vector<uint8_t> short_file(good.begin(), good.end() - 1);
    std::vector<uint8_t> other_id = good;
    bool patched = false;
    for (size_t i = 0xE0000; i + 12 < other_id.size(); ++i)
        if (std::equal(other_id.begin() + i, other_id.begin() + i + 4, "_TG_")) {
            std::fill(other_id.begin() + i + 4, other_id.begin() + i + 9, 'Q');
            patched = true;
        }
    ASSERT_TRUE(patched);
    struct Case {
        const char* name;
        std::vector<uint8_t> rom;
        std::vector<std::string> words;
        std::string tail;
        int status;
    } cases[] = {
        {"one byte short", short_file, {"NEW.ROM"}, "\nERROR: ROM file size does not match existing BIOS size.\n\n", 0xFC},
        {"other ROM ID", other_id, {"NEW.ROM"},
         "\nERROR: ROM file ROMID is not compatible with existing BIOS ROMID.\n\n", 0xFD},
        {"no name", {}, {"/P"}, "\nERROR: Unable to open ROM file.\n\n", 0x30},
        {"other ROM ID, /X, nothing to program", other_id, {"NEW.ROM", "/X", "/N"}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnBoth(nullptr, c.words,
               [&](Workspace& ws) {
                   if (!c.rom.empty()) ws.Write("NEW.ROM", c.rom);
               },
               [&](Runner, const Outcome& o, Workspace&) {
                   EXPECT_EQ(o.status, c.status) << o.err;
                   std::string tail = Dos(c.tail);
                   ASSERT_GE(o.out.size(), tail.size()) << o.out;
                   EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);
                   EXPECT_EQ(Smi(o, "erase") + Smi(o, "write"), 0u);
               });
    }
}

}  // namespace
}  // namespace torlek::scenario
