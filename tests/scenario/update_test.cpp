// Scenarios of the update itself: which blocks are programmed, the refusals of
// a bad image, the failures of a block, the ME path, the CMOS steps.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "lh5enc.h"
#include "romkit/romkit.h"
#include "scenario.h"

namespace torlek::scenario {
namespace {

using nlohmann::json;

// Needed only where the whole console text is compared; the other tests here look at the end of
// the output or at a part of it.
const std::string kSignOn = "ZENTRIAX Firmware Update Utility -  v1.08\n";

// A missing or malformed file makes json::parse throw, which fails the test that asked for it. A
// "comment" field stays in the result, so a caller that passes the description on has to drop it.
json LoadJson(const std::string& rel) {
    std::ifstream f(std::string(TORLEK_SOURCE_DIR) + "/" + rel);
    return json::parse(f);
}

// The description of the image the default board's flash starts with.
json BoardRom() { return LoadJson("sim/profiles/default-flash.json")["flash"]["rom"]; }
// The newer ROM of the demo.
json NewRom() {
    json d = LoadJson("demo/new-rom.json");
    d.erase("comment");
    return d;
}

std::vector<uint8_t> Build(const json& d) {
    return romkit::Build(d, [](const std::vector<uint8_t>& v) { return lh5enc::Compress(v); });
}

// Flash addresses of the erased blocks. The report gives them as hexadecimal strings. Being a set,
// the result shows neither the order nor a repeated erase, and it is empty when the report has no
// such list.
std::set<uint32_t> Erased(const Outcome& o) {
    std::set<uint32_t> s;
    json erased = At(o.report, "/smi/erased");
    for (auto& e : erased) s.insert((uint32_t)std::stoul(e.get<std::string>(), nullptr, 16));
    return s;
}

// Flash addresses of the blocks the run wrote to.
std::set<uint32_t> Written(const Outcome& o) {
    std::set<uint32_t> s;
    // The object needs a name of its own: items() only refers to it, and a temporary would be gone
    // before the loop ran.
    json w = At(o.report, "/smi/written_kb");
    for (auto& e : w.items()) s.insert((uint32_t)std::stoul(e.key(), nullptr, 16));
    return s;
}

// Compares one 64 KB block. An image that ends before the block does counts as different instead
// of being read past its end: the block at F0000h needs at least 100000h bytes in both.
bool SameBlock(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t at) {
    return a.size() >= at + 0x10000 && b.size() >= at + 0x10000 &&
           std::equal(a.begin() + at, a.begin() + at + 0x10000, b.begin() + at);
}

// All three images are indexed by flash address, so offset A0000h in `rom` is what belongs at
// A0000h in the flash.
struct UpdateRun {
    Outcome o;
    std::vector<uint8_t> before, after, rom;
};

// Puts the ROM on the board's DOS disk, runs the words on runner r, returns the
// outcome and the flash before and after.
UpdateRun Update(Runner r, const std::vector<uint8_t>& rom, const std::vector<std::string>& words,
                 const json& profile = nullptr, const std::string& keys = "",
                 const std::vector<std::pair<std::string, std::string>>& files = {}) {
    // Two runs share this workspace. The first only saves the flash to a file, which leaves the
    // board's state on disk so that there is a "before" to read; the second is the one under test
    // and starts from that state. The profile, with any faults in it, applies to both.
    Workspace ws;
    UpdateRun u;
    u.rom = rom;
    RunArgs save;
    save.profile = profile;
    save.words = {"BEFORE.BIN", "/O"};
    Outcome s = scenario::Run(r, ws, save);
    // An ASSERT cannot be used in a function that returns a value, so a failed save is noted and
    // the update still runs.
    EXPECT_EQ(s.status, 0) << s.err;
    // Taken from the board's state file and not from BEFORE.BIN, so it does not depend on what the
    // program read and saved.
    u.before = ws.Flash();
    ws.Write("NEW.ROM", rom);
    for (auto& f : files) ws.Write(f.first, f.second);
    RunArgs args;
    args.profile = profile;
    args.words = words;
    args.keys = keys;
    u.o = scenario::Run(r, ws, args);
    u.after = ws.Flash();
    return u;
}

// Main blocks end where NVRAM begins; the two boot blocks fill the top 128 KB of the 1 MB flash.
const uint32_t kNvram = 0xD0000, kBoot0 = 0xE0000, kBoot1 = 0xF0000;

TEST(Update, OnlyTheBlocksThatDifferAreProgrammed) {
    std::vector<uint8_t> rom = Build(NewRom());
    for (Runner r : {Runner::kEmu, Runner::kSim}) {
        SCOPED_TRACE(RunnerName(r));
        UpdateRun u = Update(r, rom, {"NEW.ROM"});
        ASSERT_EQ(u.o.status, 0) << u.o.err << u.o.out.substr(u.o.out.size() > 300 ? u.o.out.size() - 300 : 0);
        EXPECT_EQ(Erased(u.o), (std::set<uint32_t>{0x50000, 0xA0000, 0xB0000, 0xC0000}));
        // A write command carries 1 KB, so a 64 KB block takes 64 of them and the four blocks 256.
        EXPECT_EQ(At(u.o.report, "/smi/commands/write"), 4 * 64);
        for (uint32_t a = 0; a < 0x100000; a += 0x10000) {
            // Blocks below 30000h, the one at 40000h and those from D0000h up must keep the old
            // contents. The blocks at 30000h and 60000h to 90000h are expected to equal the file
            // although they are not erased, so the two images must already agree there.
            bool main = a >= 0x30000 && a != 0x40000 && a < kNvram;
            const std::vector<uint8_t>& want = main ? u.rom : u.before;
            EXPECT_TRUE(SameBlock(u.after, want, a)) << std::hex << a;
        }
    }
}

// /B and /N each add a block to the main ones only together with /P. Without /P, /B programs the
// boot block alone, and /N programs nothing yet still ends with status 0.
TEST(Update, BootBlockAfterTheMainBlocks) {
    std::vector<uint8_t> rom = Build(NewRom());
    struct Case {
        std::vector<std::string> words;
        std::set<uint32_t> erased;
    } cases[] = {
        {{"NEW.ROM", "/P", "/B"}, {0x50000, 0xA0000, 0xB0000, 0xC0000, kBoot0}},
        {{"NEW.ROM", "/B"}, {kBoot0}},
        {{"NEW.ROM", "/N"}, {}},  // /N alone: no flash phase at all
        {{"NEW.ROM", "/P", "/N"}, {0x50000, 0xA0000, 0xB0000, 0xC0000, kNvram}},
    };
    for (const Case& c : cases) {
        for (Runner r : {Runner::kEmu, Runner::kSim}) {
            SCOPED_TRACE(std::string(RunnerName(r)) + " " + c.words.back());
            UpdateRun u = Update(r, rom, c.words);
            ASSERT_EQ(u.o.status, 0) << u.o.err;
            EXPECT_EQ(Erased(u.o), c.erased);
            // Only the programmed blocks are compared with the file; for /N alone the set is empty
            // and the check is the empty set itself.
            for (uint32_t a : c.erased) EXPECT_TRUE(SameBlock(u.after, u.rom, a)) << std::hex << a;
        }
    }
}

// With /A every selected block is erased, with a progress call each, and
// written; the console is exact.
TEST(Update, AllBlocksWithExactProgress) {
    std::vector<uint8_t> rom = Build(NewRom());
    std::vector<uint32_t> blocks;  // main blocks: not NVRAM, boot or descriptor
    // Ten blocks, 30000h to C0000h. Unlike the default run, /A also takes those whose contents
    // already match the file.
    for (uint32_t a = 0x30000; a < kNvram; a += 0x10000) blocks.push_back(a);
    // The file is read in 4 KB chunks, 256 for 1 MB, while writing and verifying advance by 1 KB,
    // 640 positions for the ten blocks.
    std::vector<uint32_t> chunks, kbs;
    for (uint32_t a = 0; a < 0x100000; a += 0x1000) chunks.push_back(a);
    for (uint32_t b : blocks)
        for (uint32_t k = 0; k < 64; ++k) kbs.push_back(b + 1024 * k);
    // The order of the lines shows the order of the work: all blocks are erased, then all are
    // written, then all are verified. Percentages are taken against the full 1 MB and not against
    // the selected blocks, so the erase line begins at 30000h with 18%.
    std::string want = Dos(kSignOn) + ProgressLine(" Reading file .......... ", 0, chunks, 0x100000) +
                       ProgressLine(" Erasing flash ......... ", 0, blocks, 0x100000) +
                       ProgressLine(" Writing flash ......... ", 0, kbs, 0x100000) +
                       ProgressLine(" Verifying flash ....... ", 0, kbs, 0x100000);
    std::string outs[2];
    int i = 0;
    for (Runner r : {Runner::kEmu, Runner::kSim}) {
        SCOPED_TRACE(RunnerName(r));
        UpdateRun u = Update(r, rom, {"NEW.ROM", "/A"});
        EXPECT_EQ(u.o.status, 0) << u.o.err;
        EXPECT_TRUE(u.o.out == want) << u.o.out.substr(0, 300);
        EXPECT_EQ(Erased(u.o).size(), blocks.size());
        outs[i++] = u.o.out;
    }
    EXPECT_TRUE(outs[0] == outs[1]);
}

// Each bad image breaks one thing in an otherwise good ROM: a module's contents, or the end of the
// module chain. The last row has the same spoiled module as the first and differs only in the
// missing checksum, so its success comes from that flag alone.
TEST(Update, BadImagesAreRefusedBeforeAnyErase) {
    json spoiled = NewRom();
    spoiled["modules"][2]["spoil"] = true;
    json looping = NewRom();
    looping["chain_end"] = "loop";
    json outside = NewRom();
    outside["chain_end"] = "outside";
    json no_sum = NewRom();  // a module that carries no checksum may have any sum
    no_sum["modules"][2]["spoil"] = true;
    no_sum["modules"][2]["no_checksum"] = true;
    struct Case {
        const char* name;
        json rom;
        int status;
    } cases[] = {{"spoiled", spoiled, 0xFC}, {"looping", looping, 0xFC}, {"outside", outside, 0xFC},
                 {"no checksum", no_sum, 0}};
    for (const Case& c : cases) {
        std::vector<uint8_t> rom = Build(c.rom);
        for (Runner r : {Runner::kEmu, Runner::kSim}) {
            SCOPED_TRACE(std::string(c.name) + " " + RunnerName(r));
            UpdateRun u = Update(r, rom, {"NEW.ROM"});
            EXPECT_EQ(u.o.status, c.status) << u.o.err;
            if (c.status) {
                const std::string tail = Dos("\nERROR: The Main BIOS checksum is bad.\n\n\n");
                // Taking the smaller of the two lengths keeps substr within range: output shorter
                // than the tail is compared whole and fails normally, where a plain subtraction
                // would wrap around and make substr throw.
                EXPECT_EQ(u.o.out.substr(u.o.out.size() - std::min(u.o.out.size(), tail.size())), tail);
                EXPECT_EQ(At(u.o.report, "/smi/commands/erase"), 0);
                EXPECT_EQ(At(u.o.report, "/smi/commands/write"), 0);
                // The command counts show that nothing was sent to the flash; this shows the same
                // from its contents.
                EXPECT_EQ(u.after, u.before);
            }
        }
    }
}

// The faults sit on A0000h because it is the second of the four blocks that differ. One block is
// handled before it, and B0000h and C0000h are left to show that the run stopped.
TEST(Update, FailingBlockStopsTheRun) {
    std::vector<uint8_t> rom = Build(NewRom());
    const json erase_fault = {{"command", "erase"}, {"block", "0xA0000"}, {"status", 8}};
    const json write_fault = {{"command", "write"}, {"block", "0xA0000"}, {"status", 9}};
    const json verify_fault = {{"command", "read"}, {"block", "0xA0000"}, {"corrupt", true}};
    // The verify row runs with this file and still expects 45h, not 63h: of the three numbers only
    // those for erase and write change the exit status.
    const std::string codes = "ERROR_ERASE_FLASH = 61\nERROR_WRITE_FLASH = 62\nERROR_VERIFY_FLASH = 63\n";
    struct Case {
        const char* name;
        json fault;
        bool renumber;
        std::string message;
        int status;
    } cases[] = {
        {"erase", erase_fault, false, "Unable to erase block: 0x000A0000", 0x43},
        {"erase renumbered", erase_fault, true, "Unable to erase block: 0x000A0000", 0x61},
        {"write", write_fault, false, "Unable to write block: 0x000A0000", 0x44},
        {"write renumbered", write_fault, true, "Unable to write block: 0x000A0000", 0x62},
        {"verify", verify_fault, true, "Block data does not match file: 0x000A0000", 0x45},
    };
    for (const Case& c : cases) {
        for (Runner r : {Runner::kEmu, Runner::kSim}) {
            SCOPED_TRACE(std::string(c.name) + " " + RunnerName(r));
            std::vector<std::string> words{"NEW.ROM"};
            // CODES.TXT is on the disk in every row; it takes effect only when /U names it.
            if (c.renumber) words.push_back("/UCODES.TXT");
            // The fault list merges into the default board's flash object, so the ROM that the
            // flash starts with stays as it is.
            UpdateRun u = Update(r, rom, words, DefaultBoard({{"flash", {{"faults", {c.fault}}}}}), "",
                                 {{"CODES.TXT", codes}});
            EXPECT_EQ(u.o.status, c.status) << u.o.err;
            const std::string tail = Dos("\nERROR: " + c.message + "\n\n\n");
            EXPECT_EQ(u.o.out.substr(u.o.out.size() - std::min(u.o.out.size(), tail.size())), tail);
            // Nothing after the failing block: an erase failure leaves the later
            // blocks as they were, a write failure writes none of them.
            if (c.fault == erase_fault)
                for (uint32_t a = 0xB0000; a < 0x100000; a += 0x10000) EXPECT_TRUE(SameBlock(u.after, u.before, a));
            // The later blocks cannot be compared with "before" here: erasing is finished for all
            // blocks before the first write, so they have already lost their contents. What the
            // run wrote is checked instead.
            if (c.fault == write_fault)
                for (uint32_t a : Written(u.o)) EXPECT_LE(a, 0xA0000u);
        }
    }
}

TEST(Update, DestroyCmosChecksum) {
    std::vector<uint8_t> rom = Build(NewRom());
    for (Runner r : {Runner::kEmu, Runner::kSim}) {
        SCOPED_TRACE(RunnerName(r));
        // These are the two checksum bytes of the PC's CMOS and its diagnostic status byte. Known
        // start values make each expected change computable.
        UpdateRun u = Update(r, rom, {"NEW.ROM", "/C"},
                             DefaultBoard({{"cmos", {{"0x2E", "0x12"}, {"0x2F", "0x34"}, {"0x0E", "0x01"}}}}));
        EXPECT_EQ(u.o.status, 0) << u.o.err;
        const std::string tail = Dos(" CMOS checksum destoryed\n");
        EXPECT_EQ(u.o.out.substr(u.o.out.size() - std::min(u.o.out.size(), tail.size())), tail);
        json changes = At(u.o.report, "/cmos_changes");
        ASSERT_TRUE(changes.is_array());
        std::vector<std::pair<int, int>> got;
        for (auto& ch : changes) got.push_back({ch["index"].get<int>(), ch["new"].get<int>()});
        // The order counts. Index 2Eh first receives the complement of its value, 12h giving EDh,
        // and then 0; 2Fh goes straight to 0. In 0Eh bit 6, the mark of a bad checksum, is added
        // to what was there: 01h becomes 41h.
        std::vector<std::pair<int, int>> want{{0x2E, 0xED}, {0x2E, 0}, {0x2F, 0}, {0x0E, 0x41}};
        EXPECT_EQ(got, want) << changes.dump();
    }
}

}  // namespace
}  // namespace torlek::scenario

namespace torlek::scenario {
namespace {

// A ROM whose "MEINFO" carries another ME version than the running BIOS (7).
std::vector<uint8_t> NewMeRom() {
    // The differing version is what sends an update down the ME path; an image from NewRom()
    // leaves the ME region alone.
    json d = NewRom();
    d["meinfo"]["version"] = 8;
    return Build(d);
}

TEST(MeUpdate, BiosTakesTheNewMeRegion) {
    std::vector<uint8_t> rom = NewMeRom();
    for (Runner r : {Runner::kEmu, Runner::kSim}) {
        SCOPED_TRACE(RunnerName(r));
        // With the answer 0 the BIOS accepts the ME data and the run carries on to the end.
        UpdateRun u = Update(r, rom, {"NEW.ROM"}, DefaultBoard({{"oem_d3_answer", 0}}));
        ASSERT_EQ(u.o.status, 0) << u.o.err;
        // The ME region (10000h-2FFFFh) comes from the file and its blocks are
        // programmed; the rest of the descriptor keeps the flash's contents.
        EXPECT_TRUE(SameBlock(u.after, u.rom, 0x10000));
        EXPECT_TRUE(SameBlock(u.after, u.rom, 0x20000));
        EXPECT_TRUE(SameBlock(u.after, u.before, 0x00000));
        EXPECT_TRUE(Erased(u.o).count(0x10000) && Erased(u.o).count(0x20000));
        const std::string tail =
            Dos("\n\nMust shutdown and unplug AC power cord for 10 seconds\n"
                "Failure to follow above steps, may cause the system fail.\n");
        EXPECT_EQ(u.o.out.substr(u.o.out.size() - std::min(u.o.out.size(), tail.size())), tail);
        json notes = At(u.o.report, "/oem_notifications");
        // Guards the index below: with fewer than two entries, size() - 2 would wrap around.
        ASSERT_GE(notes.size(), 3u);
        EXPECT_EQ(notes[notes.size() - 2], 0xD1);  // before the power-cord message
        EXPECT_EQ(notes.back(), 0xD5);
        // Notification 2 for each 4 KB chunk of the ME region.
        size_t d3 = 0;
        // Each comparison adds 0 or 1. The region is 128 KB, so 20000h / 1000h = 32 notifications
        // are expected.
        for (auto& n : notes) d3 += n == 0xD3;
        EXPECT_EQ(d3, 0x20000u / 0x1000);
    }
}

// With the answer 1 the run must end in a reset before the flash is touched. The key "x" answers
// the prompt; no exit status is checked, since the program does not return to DOS.
TEST(MeUpdate, BiosAsksForAReboot) {
    std::vector<uint8_t> rom = NewMeRom();
    for (Runner r : {Runner::kEmu, Runner::kSim}) {
        SCOPED_TRACE(RunnerName(r));
        UpdateRun u = Update(r, rom, {"NEW.ROM"}, DefaultBoard({{"oem_d3_answer", 1}}), "x");
        const std::string prompt = Dos(
            "The system will be ready to update after reboot.\n"
            "Please flash BIOS again manually after reboot.  \n\n\n"
            "Press anykey to reboot ...                      \n");
        EXPECT_NE(u.o.out.find(prompt), std::string::npos) << u.o.out.substr(0, 400);
        // The prompt comes in the middle of the "Reading file" line, at the first ME chunk.
        EXPECT_NE(u.o.out.find(" Reading file .......... 0x00010000 (6%) \r" + prompt), std::string::npos);
        EXPECT_EQ(At(u.o.report, "/end/kind"), "reset");
        json notes = At(u.o.report, "/oem_notifications");
        // The complete list: a single D3h, because the first ME chunk already stops the reading,
        // then D2h before the reset. D5h is absent, as a reset bypasses the normal exit.
        EXPECT_EQ(notes, json::array({0xD4, 0xD3, 0xD2}));
        json writes = At(u.o.report, "/port_writes");
        ASSERT_TRUE(writes.is_array() && !writes.empty());
        // CF9h is the chipset's reset control register, and writing 06h to it resets the machine.
        // It has to be the last port write of the run.
        EXPECT_EQ(writes.back()["port"], 0xCF9);
        EXPECT_EQ(writes.back()["value"], 0x06);
        EXPECT_EQ(At(u.o.report, "/smi/commands/erase"), 0);
        EXPECT_EQ(At(u.o.report, "/smi/commands/write"), 0);
        EXPECT_EQ(u.after, u.before);
    }
}

}  // namespace
}  // namespace torlek::scenario

namespace torlek::scenario {
namespace {

// A BIOS whose tables disagree with its boot-block size: the program corrects
// them (two boot blocks, NVRAM from D0000h) before it selects blocks.
TEST(Update, CorrectedTablesSelectTheBlocks) {
    // The image gets the other ROM ID, and dropping "meinfo" keeps the ME path out of this test.
    json d = NewRom();
    d["romid"]["text"] = "ZXF10107";
    d.erase("meinfo");
    std::vector<uint8_t> rom = Build(d);
    for (Runner r : {Runner::kEmu, Runner::kSim}) {
        SCOPED_TRACE(RunnerName(r));
        UpdateRun u = Update(r, rom, {"NEW.ROM"}, Profile("board-1m-fixup.json"));
        ASSERT_EQ(u.o.status, 0) << u.o.err;
        std::set<uint32_t> erased = Erased(u.o);
        // A flash of 1 MB has 16 blocks of 64 KB. Leaving out NVRAM at D0000h and the boot blocks
        // at E0000h and F0000h gives 13, which on this board includes those below 30000h.
        EXPECT_EQ(erased.size(), 13u);
        EXPECT_FALSE(erased.count(kNvram));  // NVRAM by the corrected start
        EXPECT_FALSE(erased.count(kBoot0));  // the second boot block
        // This call starts from a fresh board, so the blocks programmed above do not affect what
        // differs here. /N must add exactly the block at the corrected NVRAM address and still
        // leave the boot block out.
        UpdateRun n = Update(r, rom, {"NEW.ROM", "/P", "/N"}, Profile("board-1m-fixup.json"));
        EXPECT_TRUE(Erased(n.o).count(kNvram));
        EXPECT_FALSE(Erased(n.o).count(kBoot0));
    }
}

}  // namespace
}  // namespace torlek::scenario

namespace torlek::scenario {
namespace {

// A BIOS that answers 1 until the board has been reset once: the first run
// reboots the machine, the same update run again after the reboot programs the
// new ME region.
TEST(MeUpdate, RebootThenTheRepeatedUpdate) {
    std::vector<uint8_t> rom = NewMeRom();
    for (Runner r : {Runner::kEmu, Runner::kSim}) {
        SCOPED_TRACE(RunnerName(r));
        // Update() is of no use here, as it makes a new workspace for each call. Both runs must
        // share one, because the board's kept state is what tells the second that a reset has
        // taken place.
        Workspace ws;
        ws.Write("NEW.ROM", rom);
        RunArgs args;
        args.profile = DefaultBoard({{"oem_d3_answer", "1 until reset"}});
        args.words = {"NEW.ROM"};
        // Enter answers the reboot prompt of the first run. The second run gets the same
        // arguments, so the board's answer is all that changes between them.
        args.keys = "\r";
        Outcome first = scenario::Run(r, ws, args);
        EXPECT_EQ(At(first.report, "/end/kind"), "reset") << first.err;
        // The first run must leave the flash unwritten, so the ME blocks found at the end can only
        // come from the second.
        EXPECT_EQ(At(first.report, "/smi/commands/write"), 0);
        Outcome second = scenario::Run(r, ws, args);
        EXPECT_EQ(second.status, 0) << second.err;
        std::vector<uint8_t> after = ws.Flash();
        EXPECT_TRUE(SameBlock(after, rom, 0x10000) && SameBlock(after, rom, 0x20000));
        const std::string tail = Dos("Failure to follow above steps, may cause the system fail.\n");
        EXPECT_EQ(second.out.substr(second.out.size() - std::min(second.out.size(), tail.size())), tail);
    }
}

}  // namespace
}  // namespace torlek::scenario
