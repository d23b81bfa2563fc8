// The board's firmware as a machine sees it: the memory it keeps for itself at
// the top of RAM (the simulated board's default memory map keeps the same, so
// that a program that needs the extended memory finds as much on both), and
// its disk support (q35's own AHCI controller).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "bed.h"
#include "lh5enc.h"
#include "romkit/romkit.h"
#include "scenario.h"
#include "sim/board/profile.h"

namespace torlek::realpc {
namespace {

using nlohmann::json;

// "BASE LENGTH TYPE" lines of E820DUMP.COM: the usable ranges at or above 1 MB.
std::vector<std::pair<uint64_t, uint64_t>> UsableAbove1Mb(const std::string& text) {
    std::vector<std::pair<uint64_t, uint64_t>> r;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
        std::istringstream w(l);
        std::string base, len;
        int type = 0;
        if (!(w >> base >> len >> type)) continue;
        uint64_t b = std::stoull(base, nullptr, 16), n = std::stoull(len, nullptr, 16);
        if (type == 1 && b >= 0x100000) r.push_back({b, n});
    }
    return r;
}

std::string Show(const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
    std::ostringstream o;
    for (auto& [b, n] : ranges) o << std::hex << b << "+" << n << " ";
    return o.str();
}

// 2 MB is too little for a 1 MB ROM once the firmware took its share ("Out
// of memory", flash untouched); 3 MB and more update. The machine and
// torlek-emu agree on the status, the console and the flash, and the default
// memory map's usable ranges above 1 MB are the firmware's.
struct MemoryCase {
    int kb;
    int status;
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.kb << " KB"; }

class BedMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(BedMemory, TheBoardHasTheFirmwaresMemory) {
    Firmware fw = ConfiguredFirmware();
    if (!fw.HasFlashService()) GTEST_SKIP() << "needs a firmware with the flash service (TORLEK_REALPC_FIRMWARE)";
    std::ifstream f(std::string(TORLEK_SOURCE_DIR) + "/demo/new-rom.json");
    json d = json::parse(f);
    d.erase("comment");
    const std::vector<uint8_t> rom = romkit::Build(d, [](const std::vector<uint8_t>& v) { return lh5enc::Compress(v); });
    const MemoryCase& c = GetParam();
    json board = scenario::DefaultBoard({{"memory_kb", c.kb}});
    board["flash"]["smi_port"] = "0xB2";

    scenario::Workspace ws;
    scenario::RunArgs args;
    args.profile = board;
    args.words = {"BEFORE.BIN", "/O"};
    ASSERT_EQ(scenario::Run(scenario::Runner::kSim, ws, args).status, 0);
    const std::vector<uint8_t> before = ws.Flash();
    ws.Write("NEW.ROM", rom);
    args.words = {"NEW.ROM"};
    scenario::Outcome emu = scenario::Run(scenario::Runner::kEmu, ws, args);
    EXPECT_EQ(emu.status, c.status) << emu.err;

    VmRun run;
    run.name = "memory-" + std::to_string(c.kb);
    run.profile = board;
    run.firmware = fw;
    run.before = {"A:\\E820DUMP.COM > E820.TXT"};
    run.words = {"NEW.ROM"};
    run.files["NEW.ROM"] = rom;
    run.flash = before;
    VmResult vm = Boot(run);
    EXPECT_TRUE(vm.dos_went_on) << vm.log;
    EXPECT_EQ(vm.status, c.status) << vm.log;
    auto tail = [](const std::string& s) { return s.substr(s.size() > 160 ? s.size() - 160 : 0); };
    EXPECT_TRUE(vm.out == emu.out) << "machine: ..." << tail(vm.out) << "\ntorlek-emu: ..." << tail(emu.out);
    EXPECT_TRUE(vm.flash == ws.Flash());
    if (c.status) EXPECT_TRUE(vm.flash == before);

    sim::BoardProfile p = sim::ParseProfile(board, {"flash", "xms", "ems"});
    std::vector<std::pair<uint64_t, uint64_t>> want;
    for (auto& m : p.memory_map)
        if (m.type == sim::MemoryRange::kUsable && m.base >= 0x100000) want.push_back({m.base, m.length});
    auto e820 = vm.disk.find("E820.TXT");
    ASSERT_NE(e820, vm.disk.end());
    std::string text(e820->second.begin(), e820->second.end());
    EXPECT_EQ(Show(UsableAbove1Mb(text)), Show(want)) << text;
    // And the sizes of E801h and 88h, which follow the same top.
    char sizes[96];
    std::snprintf(sizes, sizeof sizes, "E801 %08X %08X %08X %08X \r\n88 %08X \r\n", p.e801_ax, p.e801_bx,
                  p.e801_cx, p.e801_dx, p.int15_88_kb);
    EXPECT_NE(text.find(sizes), std::string::npos) << text << "\nwanted:\n" << sizes;
}

INSTANTIATE_TEST_SUITE_P(Sizes, BedMemory,
                         ::testing::Values(MemoryCase{2048, 34}, MemoryCase{3072, 0}, MemoryCase{4096, 0},
                                           MemoryCase{16384, 0}),
                         [](const ::testing::TestParamInfo<MemoryCase>& i) { return std::to_string(i.param.kb) + "kb"; });

// q35 has no PIIX3 IDE and no floppy: the firmware finds the SATA disk of the
// machine's AHCI controller, boots FreeDOS from it, and the update runs.
TEST(BedQ35, BootsFromItsSataDiskAndUpdates) {
    Firmware fw = ConfiguredFirmware();
    if (!fw.HasFlashService()) GTEST_SKIP() << "needs a firmware with the flash service (TORLEK_REALPC_FIRMWARE)";
    std::ifstream f(std::string(TORLEK_SOURCE_DIR) + "/demo/new-rom.json");
    json d = json::parse(f);
    d.erase("comment");
    const std::vector<uint8_t> rom = romkit::Build(d, [](const std::vector<uint8_t>& v) { return lh5enc::Compress(v); });
    json board = scenario::DefaultBoard(json::object());
    board["flash"]["smi_port"] = "0xB2";
    scenario::Workspace ws;
    scenario::RunArgs args;
    args.profile = board;
    args.words = {"BEFORE.BIN", "/O"};
    ASSERT_EQ(scenario::Run(scenario::Runner::kSim, ws, args).status, 0);
    const std::vector<uint8_t> before = ws.Flash();
    ws.Write("NEW.ROM", rom);
    args.words = {"NEW.ROM"};
    scenario::Outcome emu = scenario::Run(scenario::Runner::kEmu, ws, args);
    ASSERT_EQ(emu.status, 0) << emu.err;

    VmRun run;
    run.name = "q35";
    run.machine = "q35";
    run.profile = board;
    run.firmware = fw;
    run.words = {"NEW.ROM"};
    run.files["NEW.ROM"] = rom;
    run.flash = before;
    VmResult vm = Boot(run);
    ASSERT_TRUE(vm.dos_went_on) << vm.log;
    EXPECT_EQ(vm.status, 0);
    EXPECT_TRUE(vm.out == emu.out);
    EXPECT_TRUE(vm.flash == ws.Flash());
}

}  // namespace
}  // namespace torlek::realpc
