// Scenarios of the CMOS defaults: those of the running BIOS (/L0, /L1) and
// those the ROM file carries (/L2, /L3), loaded through the CMOS-defaults SMI;
// and the ROM files that carry none.
#include <gtest/gtest.h>

#include <fstream>

#include "flashsvc/flash_service.h"
#include "flashsvc/profile.h"
#include "lh5enc.h"
#include "romkit/romkit.h"
#include "scenario.h"

namespace torlek::scenario {
namespace {

using nlohmann::json;
using Bytes = std::vector<uint8_t>;

json NewRom() {
    std::ifstream f(std::string(TORLEK_SOURCE_DIR) + "/demo/new-rom.json");
    json d = json::parse(f);
    d.erase("comment");
    return d;
}

Bytes Build(const json& d) { return romkit::Build(d, [](const Bytes& v) { return lh5enc::Compress(v); }); }

// The setup module of the demo ROM is modules[1].
json WithSetup(const json& setup_changes) {
    json d = NewRom();
    for (auto it = setup_changes.begin(); it != setup_changes.end(); ++it) d["modules"][1][it.key()] = it.value();
    return d;
}

// CMOS registers 10h-E3h as the BIOS loads them from a request built from a
// 212-byte table, the byte after it, and the setup checksum byte.
std::map<int, int> Loaded(const Bytes& table, uint8_t after, uint8_t checksum) {
    std::map<int, int> r;
    for (int k = 0; k < 212; ++k) r[0x10 + k] = table[k];
    uint32_t first = 0, second = 0;
    for (int k = 0; k <= 29; ++k) first += table[k];
    for (int k = 39; k < 212; ++k) second += table[k];
    second += after;
    r[0x2E] = (first >> 8) & 0xFF, r[0x2F] = first & 0xFF;
    r[0x3E] = (second >> 8) & 0xFF, r[0x3F] = second & 0xFF;
    r[0x60] = checksum;
    return r;
}

struct CmosRun {
    Outcome o;
    Bytes cmos;
};

CmosRun Go(Runner r, const Bytes& rom, const std::vector<std::string>& words) {
    Workspace ws;
    ws.Write("NEW.ROM", rom);
    RunArgs args;
    args.words = words;
    CmosRun run;
    run.o = scenario::Run(r, ws, args);
    std::ifstream f(ws.state / "cmos.bin", std::ios::binary);
    run.cmos.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return run;
}

std::string Tail(const std::string& s, size_t n) { return s.substr(s.size() - std::min(s.size(), n)); }

TEST(CmosDefaults, LoadedByLevel) {
    auto board = sim::flash::ParseFlashSection(nullptr);
    const Bytes rom_optimal = romkit::DefaultsTable(1), rom_failsafe = romkit::DefaultsTable(2);
    struct Case {
        const char* level;
        json rom;
        std::string message;
        std::map<int, int> cmos;
    } cases[] = {
        {"/L0", NewRom(), " System Optimal CMOS defaults were loaded.\n",
         Loaded(board.optimal->table, board.optimal->after, board.optimal->checksum)},
        {"/L1", NewRom(), " System Failsafe CMOS defaults were loaded.\n",
         Loaded(board.failsafe->table, board.failsafe->after, board.optimal->checksum)},
        {"/L2", NewRom(), " Rom file Optimal CMOS defaults were loaded.\n", Loaded(rom_optimal, 0, 0x5A)},
        {"/L3", NewRom(), " Rom file Failsafe CMOS defaults were loaded.\n", Loaded(rom_failsafe, 0, 0x5A)},
        // A stored setup module, and one whose 16-bit size says "use the 32-bit size".
        {"/L2", WithSetup({{"compress", false}}), " Rom file Optimal CMOS defaults were loaded.\n",
         Loaded(rom_optimal, 0, 0x5A)},
        {"/L3", WithSetup({{"compress", false}, {"size16", "0xFFFF"}}),
         " Rom file Failsafe CMOS defaults were loaded.\n", Loaded(rom_failsafe, 0, 0x5A)},
    };
    for (const Case& c : cases) {
        Bytes rom = Build(c.rom);
        for (Runner r : {Runner::kEmu, Runner::kSim}) {
            SCOPED_TRACE(std::string(c.level) + " " + RunnerName(r));
            CmosRun run = Go(r, rom, {"NEW.ROM", c.level, "/C"});
            EXPECT_EQ(run.o.status, 0) << run.o.err;
            // The defaults are loaded and the checksum is left alone (/C yields).
            EXPECT_EQ(Tail(run.o.out, Dos(c.message).size()), Dos(c.message));
            json smis = At(run.o.report, "/cmos_defaults/requests");
            ASSERT_TRUE(smis.is_array() && smis.size() == 1) << run.o.report.dump().substr(0, 300);
            EXPECT_EQ(smis[0]["accepted"], true);
            ASSERT_EQ(run.cmos.size(), 256u);
            for (auto& [reg, value] : c.cmos) EXPECT_EQ(run.cmos[reg], value) << "register " << std::hex << reg;
        }
    }
}

TEST(CmosDefaults, RomFilesWithoutDefaults) {
    json no_header = NewRom();
    no_header["header"]["text"] = "KYRBIOSC0700";  // the checksums are still found
    json no_setup = NewRom();
    no_setup["modules"][1].erase("setup");
    no_setup["modules"][1]["size"] = "0x1000";
    json no_table = WithSetup({});
    no_table["modules"][1]["setup"]["order"] = "none";
    const std::string warning = " Warning: BIOS doesn't support load CMOS defaults.Load CMOS canceled.\n";
    for (const json& d : {no_header, no_setup, no_table}) {
        Bytes rom = Build(d);
        for (Runner r : {Runner::kEmu, Runner::kSim}) {
            SCOPED_TRACE(RunnerName(r));
            CmosRun plain = Go(r, rom, {"NEW.ROM", "/L2"});
            EXPECT_EQ(plain.o.status, 0) << plain.o.err;
            EXPECT_EQ(Tail(plain.o.out, Dos(warning).size()), Dos(warning));
            EXPECT_EQ(At(plain.o.report, "/smi/commands/erase"), 4);  // the update ran as usual
            // With /C too, the checksum is then destroyed.
            CmosRun c = Go(r, rom, {"NEW.ROM", "/L3", "/C"});
            EXPECT_EQ(c.o.status, 0);
            EXPECT_EQ(Tail(c.o.out, Dos(warning + " CMOS checksum destoryed\n").size()),
                      Dos(warning + " CMOS checksum destoryed\n"));
        }
    }
}

}  // namespace
}  // namespace torlek::scenario

namespace torlek::scenario {
namespace {

// /L0 and /L1 on a BIOS that publishes no defaults tables: the warning, no
// SMI, and the run ends well.
TEST(CmosDefaults, BiosWithoutTables) {
    json board = DefaultBoard({{"flash", {{"optimal_defaults", nullptr}, {"failsafe_defaults", nullptr}}}});
    std::ifstream f(std::string(TORLEK_SOURCE_DIR) + "/demo/new-rom.json");
    json d = json::parse(f);
    d.erase("comment");
    Bytes rom = romkit::Build(d, [](const Bytes& v) { return lh5enc::Compress(v); });
    const std::string warning = Dos(" Warning: BIOS doesn't support load CMOS defaults.Load CMOS canceled.\n");
    for (const char* level : {"/L0", "/L1"}) {
        for (Runner r : {Runner::kEmu, Runner::kSim}) {
            SCOPED_TRACE(std::string(level) + " " + RunnerName(r));
            Workspace ws;
            ws.Write("NEW.ROM", rom);
            RunArgs args;
            args.profile = board;
            args.words = {"NEW.ROM", level};
            Outcome o = scenario::Run(r, ws, args);
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_EQ(o.out.substr(o.out.size() - std::min(o.out.size(), warning.size())), warning);
            EXPECT_EQ(At(o.report, "/cmos_defaults/requests"), json::array());
        }
    }
}

}  // namespace
}  // namespace torlek::scenario
