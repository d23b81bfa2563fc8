// What a run leaves of the machine: an update that fails after it switched the
// power button off puts the button (and the extended memory it took) back as
// it was; a BIOS whose block table names more blocks than it holds is refused
// before the table is read; extended memory of 64 MB and more, or a top of
// memory past 4 GB, still stages the image without an XMS driver.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "lh5enc.h"
#include "romkit/romkit.h"
#include "scenario.h"

namespace torlek::scenario {
namespace {

using nlohmann::json;

const std::string kSignOn = "ZENTRIAX Firmware Update Utility -  v1.08\n";

const std::vector<uint8_t>& NewRom() {
    static const std::vector<uint8_t> rom = BuildRom(DemoRomDescription());
    return rom;
}

std::string Tail(const std::string& s, size_t n) { return s.substr(s.size() - std::min(s.size(), n)); }

uint32_t Commands(const Outcome& o, const char* kind) {
    json v = At(o.report, std::string("/smi/commands/") + kind);
    return v.is_number() ? v.get<uint32_t>() : 0xFFFFFFFFu;
}

std::set<uint32_t> Erased(const Outcome& o) {
    std::set<uint32_t> s;
    for (auto& e : At(o.report, "/smi/erased")) s.insert((uint32_t)std::stoul(e.get<std::string>(), nullptr, 16));
    return s;
}

struct Ran {
    Outcome o;
    std::vector<uint8_t> flash;
};

Ran RunOnce(Runner r, const json& profile, const std::vector<uint8_t>& rom, const std::vector<std::string>& words) {
    Workspace ws;
    if (!rom.empty()) ws.Write("NEW.ROM", rom);
    RunArgs args;
    args.profile = profile;
    args.words = words;
    Ran ran;
    ran.o = scenario::Run(r, ws, args);
    if (std::filesystem::exists(ws.state / "flash.bin")) ran.flash = ws.Flash();
    return ran;
}

json Board(const json& flash, const json& extra = json::object()) {
    json p = DefaultBoard(json{{"flash", flash}});
    for (auto it = extra.begin(); it != extra.end(); ++it) p[it.key()] = it.value();
    return p;
}

// Every failure between the power button's switch off and the end of the flash
// phases: the button ends as it was before the run; switched back on, the PM1
// status latched during the run is cleared first, as after a good update; the
// XMS driver gets its blocks back; flat real mode and the A20 gate are left as
// DOS had them.
TEST(MachineRestored, PowerButtonAndMemoryAfterAFailedUpdate) {
    json spoiled_d = DemoRomDescription();
    spoiled_d["modules"][2]["spoil"] = true;
    const std::vector<uint8_t> spoiled = BuildRom(spoiled_d);
    const json erase_fault = {{"faults", {{{"command", "erase"}, {"block", "0xA0000"}, {"status", 8}}}}};
    const json write_fault = {{"faults", {{{"command", "write"}, {"block", "0xA0000"}, {"status", 9}}}}};
    const json verify_fault = {{"faults", {{{"command", "read"}, {"block", "0xA0000"}, {"corrupt", true}}}}};
    // The second read is the staging's first, of the descriptor from the flash.
    const json staging_fault = {{"faults", {{{"command", "read"}, {"nth", 2}, {"status", 3}}}}};
    const json none = json::object();
    const json latched = {{"pm1_status", "0x0100"}};
    const json xms = {{"xms", true}};
    struct Case {
        const char* name;
        json flash, extra;
        std::vector<uint8_t> rom;
        std::string tail;
        int status;
        int pm1_enable, pm1_status;  // at the end
    } cases[] = {
        {"erase fails, button latched", erase_fault, latched, NewRom(), "Unable to erase block: 0x000A0000\n", 0x43,
         0x100, 0},
        {"write fails, XMS driver", write_fault, xms, NewRom(), "Unable to write block: 0x000A0000\n", 0x44, 0x100,
         0},
        {"verify fails", verify_fault, none, NewRom(), "Block data does not match file: 0x000A0000\n", 0x45, 0x100, 0},
        {"module checksum bad", none, none, spoiled, "The Main BIOS checksum is bad.\n", 0xFC, 0x100, 0},
        // Off before the run: left off, and its latched status left alone.
        {"module checksum bad, button off before", none, json{{"pm1_enable", 0}, {"pm1_status", "0x0100"}}, spoiled,
         "The Main BIOS checksum is bad.\n", 0xFC, 0, 0x100},
        {"staging read fails, XMS driver", staging_fault, xms, NewRom(), "Unable to read block: 0x00000000\n", 0x42,
         0x100, 0},
        {"no room for the image", none, json{{"memory_kb", 1088}}, NewRom(), "Out of memory\n", 0x22, 0x100, 0},
    };
    for (const Case& c : cases) {
        std::string outs[2];
        int i = 0;
        for (Runner r : {Runner::kEmu, Runner::kSim}) {
            SCOPED_TRACE(std::string(c.name) + " on " + RunnerName(r));
            Ran ran = RunOnce(r, Board(c.flash, c.extra), c.rom, {"NEW.ROM"});
            const Outcome& o = ran.o;
            EXPECT_EQ(o.status, c.status) << o.err;
            const std::string tail = Dos("\nERROR: " + c.tail + "\n\n");
            EXPECT_EQ(Tail(o.out, tail.size()), tail) << Tail(o.out, 300);
            EXPECT_EQ(At(o.report, "/final/pm1_enable"), c.pm1_enable);
            EXPECT_EQ(At(o.report, "/final/pm1_status"), c.pm1_status);
            json changes = At(o.report, "/power_button/changes");
            EXPECT_EQ(changes, c.pm1_enable ? json::array({false, true}) : json::array()) << changes.dump();
            if (c.extra == xms) {
                EXPECT_EQ(At(o.report, "/xms/allocated"), json::array());
                EXPECT_EQ(At(o.report, "/xms/calls/09h"), At(o.report, "/xms/calls/0Ah"));
                // Every local enable of the gate is matched by a local disable.
                EXPECT_EQ(At(o.report, "/xms/calls/05h"), At(o.report, "/xms/calls/06h"));
            }
            // Flat real mode is left, and the gate is as DOS had it (on, as
            // the board starts).
            EXPECT_EQ(At(o.report, "/final/flat_mode"), false);
            EXPECT_EQ(At(o.report, "/final/a20_enabled"), true);
            // The exit routine's notification still ends the run.
            json notes = At(o.report, "/oem_notifications");
            ASSERT_TRUE(notes.is_array() && notes.size() >= 2);
            EXPECT_EQ(notes.front(), 0xD4);
            EXPECT_EQ(notes.back(), 0xD5);
            outs[i++] = o.out;
        }
        EXPECT_TRUE(outs[0] == outs[1]) << c.name << ": the runners' consoles differ";
    }
}

// The default board with its flash tables in segment F000h, where a record can
// overwrite the block count of the table (at F000:B100h).
json BlockCountBoard(int count) {
    json flash = {{"info_segment", "0xF000"},
                  {"tables",
                   {{"flash_found", "0xB040"},
                    {"flash_support", "0xB050"},
                    {"part_string", "0xB060"},
                    {"routines", "0xB0A0"},
                    {"block_info", "0xB100"},
                    {"misc_info", "0xB210"}}}};
    json p = DefaultBoard(json{{"flash", flash}});
    char hex[8];
    snprintf(hex, sizeof hex, "%02X %02X", count & 0xFF, count >> 8);
    p["bios_records"] = json::array({{{"offset", "0xB100"}, {"hex", hex}}});
    return p;
}

// A block count above the table's 32 entries: refused as a BIOS without flash
// information, before any entry is read; nothing but the enable and the
// disable reaches the flash service. A count the table holds is taken, and
// discovery reads the flash's top kilobyte as always.
TEST(BlockTable, CountAboveItsEntriesIsRefused) {
    const std::string refused = kSignOn + "\nERROR: BIOS has no flash information available\n\n";
    const std::string no_file = kSignOn + "\nERROR: Unable to open ROM file.\n\n";
    struct Case {
        const char* name;
        json profile;
        std::vector<std::string> words;
        std::string out;  // the whole console
        int status;
        int reads;
    } cases[] = {
        {"33, update", BlockCountBoard(33), {"NEW.ROM"}, refused, 0xFD, 0},
        {"33, save", BlockCountBoard(33), {"SAVED.BIN", "/O"}, refused, 0xFD, 0},
        {"FFFFh, update", BlockCountBoard(0xFFFF), {"NEW.ROM"}, refused, 0xFD, 0},
        // The same board with its own count, and a part of 32 blocks: the run
        // goes on to the ROM file, which is not there.
        {"16", BlockCountBoard(16), {"NONE.ROM"}, no_file, 0x30, 1},
        {"32 blocks", Profile("board-2m.json"), {"NONE.ROM"}, no_file, 0x30, 1},
    };
    for (const Case& c : cases) {
        for (Runner r : {Runner::kEmu, Runner::kSim}) {
            SCOPED_TRACE(std::string(c.name) + " on " + RunnerName(r));
            Ran ran = RunOnce(r, c.profile, NewRom(), c.words);
            EXPECT_EQ(ran.o.status, c.status) << ran.o.err;
            EXPECT_TRUE(ran.o.out == Dos(c.out)) << Tail(ran.o.out, 300);
            EXPECT_EQ(At(ran.o.report, "/smi/commands"), json({{"enable", 1}, {"read", c.reads}, {"erase", 0},
                                                               {"write", 0}, {"disable", 1}, {"other", 0}}));
        }
    }
}

// Block tables that would mislead the passes, as the corrections leave them:
// a block listed twice (30000h erased twice, 40000h never programmed), an
// empty block, no block at all, a block past the top of the part, and more
// boot blocks than blocks (with /P /B the NVRAM block F8000h would be written
// without /N). Each is refused as a BIOS without flash information before any
// flash command but the enable and the disable. Every shipped profile, the one
// whose tables the program corrects included, is still accepted.
TEST(BlockTable, TableThatMisleadsThePassesIsRefused) {
    const std::string refused =
        kSignOn + "Flash block table is not usable.\n\nERROR: BIOS has no flash information available\n\n";
    const std::string no_file = kSignOn + "\nERROR: Unable to open ROM file.\n\n";
    // board-1m's block table lies at F000:9100h, board-512k's at F000:6100h:
    // the count, the boot-block count, then {start, size} per entry.
    auto with = [](const char* profile, const char* offset, const char* hex) {
        return Profile(profile, {{"bios_records", {{{"offset", offset}, {"hex", hex}}}}});
    };
    struct Case {
        const char* name;
        json profile;
        std::vector<std::string> words;
        bool usable;
    } cases[] = {
        {"entry 4 equal to entry 3", with("board-1m.json", "0x9124", "00 00 03 00"), {"NEW.ROM"}, false},
        {"a block of size 0", with("board-1m.json", "0x9130", "00 00 00 00"), {"NEW.ROM"}, false},
        {"no block", with("board-1m.json", "0x9100", "00 00"), {"NEW.ROM", "/P", "/B"}, false},
        {"last block past the part", with("board-1m.json", "0x9180", "00 00 02 00"), {"NEW.ROM"}, false},
        {"entries out of order", with("board-1m.json", "0x9104", "00 00 01 00 00 00 01 00 00 00 00 00"),
         {"SAVED.BIN", "/O"}, false},
        {"40 boot blocks of 11", with("board-512k.json", "0x6102", "28 00"), {"NEW.ROM", "/P", "/B"}, false},
        {"board-256k", Profile("board-256k.json"), {"NONE.ROM"}, true},
        {"board-512k", Profile("board-512k.json"), {"NONE.ROM"}, true},
        {"board-1m", Profile("board-1m.json"), {"NONE.ROM"}, true},
        {"board-1m-fixup", Profile("board-1m-fixup.json"), {"NONE.ROM"}, true},
        {"board-2m", Profile("board-2m.json"), {"NONE.ROM"}, true},
        {"board-16m", Profile("board-16m.json"), {"NONE.ROM"}, true},
        {"default board", DefaultBoard(json::object()), {"NONE.ROM"}, true},
    };
    for (const Case& c : cases) {
        for (Runner r : {Runner::kEmu, Runner::kSim}) {
            SCOPED_TRACE(std::string(c.name) + " on " + RunnerName(r));
            Ran ran = RunOnce(r, c.profile, NewRom(), c.words);
            EXPECT_EQ(ran.o.status, c.usable ? 0x30 : 0xFD) << ran.o.err;
            EXPECT_TRUE(ran.o.out == Dos(c.usable ? no_file : refused)) << Tail(ran.o.out, 300);
            EXPECT_EQ(At(ran.o.report, "/smi/commands"), json({{"enable", 1}, {"read", c.usable ? 1 : 0},
                                                               {"erase", 0}, {"write", 0}, {"disable", 1},
                                                               {"other", 0}}));
        }
    }
}

// Staging the 1 MB image without an XMS driver where extended memory is 64 MB
// or more (once cut to 960 KB by the 16-bit count), or the top of memory lies
// at 8 GB (once no extended memory at all): the update goes through; with /N
// the image is staged and its module checksums pass, and nothing is flashed.
TEST(LargeMemory, StagesTheImageWithoutXms) {
    auto range = [](uint64_t base, uint64_t length, int type) {
        return json{{"base", std::to_string(base)}, {"length", std::to_string(length)}, {"type", type}};
    };
    const uint64_t MB = 1 << 20, GB = 1024 * MB;
    const json eight_gb = json::array({range(0, 639 * 1024, 1), range(MB, 3 * GB - MB, 1), range(3 * GB, GB, 2),
                                       range(4 * GB, 4 * GB, 1)});
    const std::set<uint32_t> changed{0x50000, 0xA0000, 0xB0000, 0xC0000};
    struct Case {
        const char* name;
        json extra;
        std::vector<std::string> words;
        std::set<uint32_t> erased;
    } cases[] = {
        {"66 MB board", {{"memory_kb", 66 * 1024}}, {"NEW.ROM"}, changed},
        {"top of memory at 8 GB", {{"memory_map", eight_gb}}, {"NEW.ROM", "/N"}, {}},
    };
    for (const Case& c : cases) {
        std::string outs[2];
        int i = 0;
        for (Runner r : {Runner::kEmu, Runner::kSim}) {
            SCOPED_TRACE(std::string(c.name) + " on " + RunnerName(r));
            json p = DefaultBoard(json::object());
            for (auto it = c.extra.begin(); it != c.extra.end(); ++it) p[it.key()] = it.value();
            Ran ran = RunOnce(r, p, NewRom(), c.words);
            EXPECT_EQ(ran.o.status, 0) << ran.o.err << Tail(ran.o.out, 300);
            if (ran.o.status != 0 || ran.flash.size() != NewRom().size()) continue;
            EXPECT_EQ(Erased(ran.o), c.erased);
            for (uint32_t a : c.erased)
                EXPECT_TRUE(std::equal(NewRom().begin() + a, NewRom().begin() + a + 0x10000, ran.flash.begin() + a))
                    << std::hex << a;
            EXPECT_FALSE(ran.o.report.contains("xms"));
            outs[i++] = ran.o.out;
        }
        EXPECT_TRUE(outs[0] == outs[1]) << c.name << ": the runners' consoles differ";
    }
}

}  // namespace
}  // namespace torlek::scenario
