// The scenario table on the real-PC bed: each case runs on the simulated board
// (torlek-sim for the flash and the status, torlek-emu for the console bytes)
// and then on QEMU with FreeDOS, from the same board profile and ROM file, and
// the machine must do what the simulated board did.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bed.h"
#include "scenario.h"

namespace torlek::realpc {
namespace {

using nlohmann::json;
using scenario::Runner;

using scenario::SourceJson;

std::vector<uint8_t> Build(json d) {
    d.erase("comment");
    return scenario::BuildRom(d);
}

enum class Rom { kNone, kBoard, kNew, kNewMe };

std::vector<uint8_t> RomFile(Rom r) {
    switch (r) {
        case Rom::kNone: return {};
        case Rom::kBoard: return Build(SourceJson("sim/profiles/default-flash.json")["flash"]["rom"]);
        case Rom::kNew: return Build(SourceJson("demo/new-rom.json"));
        case Rom::kNewMe: {
            json d = SourceJson("demo/new-rom.json");
            d["meinfo"]["version"] = 8;  // another ME version than the running BIOS's 7
            return Build(d);
        }
    }
    return {};
}

enum class Check {
    kSave,       // the saved file equals the flash
    kFlash,      // the flash as the simulated board left it
    kCmos,       // the CMOS bytes the simulated board changed
    kNoService,  // QEMU's own BIOS: no flash service
    kRefusal,    // under a virtual-8086 memory manager
};

struct Case {
    std::string name;
    json board;  // merged into the default board
    Rom rom;
    std::vector<std::string> words;
    Check check;
    DosSetup dos;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name << " (" << DosSetupName(c.dos) << "):";
    for (auto& w : c.words) *os << " " << w;
}

std::string CaseName(const testing::TestParamInfo<Case>& i) {
    return i.param.name + "_" + DosSetupName(i.param.dos);
}

// The board the reference runs see: the profile with the memory drivers of
// the DOS setup.
json DosBoard(json board, DosSetup d) {
    if (d != DosSetup::kPlain) board["xms"] = true;
    if (d == DosSetup::kJemm) board["protected_mode"] = true, board["ems"] = true;
    return board;
}

struct Reference {
    scenario::Outcome o;
    std::vector<uint8_t> before, after, cmos_before, cmos_after;
};

// One run of the case on a runner, after a save on the board without memory
// drivers that brings the board's flash into its state folder.
Reference RunRef(Runner r, const json& board, const json& profile, const std::vector<uint8_t>& rom,
                 const std::vector<std::string>& words, bool has_flash) {
    scenario::Workspace ws;
    Reference ref;
    auto cmos = [&] {
        std::ifstream f(ws.state / "cmos.bin", std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    if (has_flash) {
        scenario::RunArgs save;
        save.profile = board;
        save.words = {"BEFORE.BIN", "/O"};
        scenario::Outcome s = scenario::Run(r, ws, save);
        EXPECT_EQ(s.status, 0) << s.err;
        ref.before = ws.Flash();
        ref.cmos_before = cmos();
    }
    if (!rom.empty()) ws.Write("NEW.ROM", rom);
    scenario::RunArgs args;
    args.profile = profile;
    args.words = words;
    ref.o = scenario::Run(r, ws, args);
    if (has_flash) {
        ref.after = ws.Flash();
        ref.cmos_after = cmos();
    }
    return ref;
}

// Where two byte strings part, for a message.
std::string FirstDifference(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    std::ostringstream s;
    s << "sizes " << a.size() << " and " << b.size() << ", first difference at byte " << i << "\n  machine:   "
      << json(a.substr(i > 40 ? i - 40 : 0, 120)).dump() << "\n  simulated: " << json(b.substr(i > 40 ? i - 40 : 0, 120)).dump();
    return s.str();
}

std::string BlocksThatDiffer(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    std::string s;
    char buf[16];
    for (size_t at = 0; at < a.size(); at += 0x10000)
        if (!std::equal(a.begin() + at, a.begin() + std::min(a.size(), at + 0x10000), b.begin() + at)) {
            snprintf(buf, sizeof buf, " %05zXh", at);
            s += buf;
        }
    return s.empty() ? "none" : s;
}

// The flash commands the firmware's log lists ("torlek: smi ... erased" and
// "... written" lines): the blocks erased in order, and the KB written per
// 64 KB block. `present` is false for a firmware that keeps no such log.
struct SmiLog {
    bool present = false;
    std::vector<uint32_t> erased;
    std::map<uint32_t, int> written_kb;
};

SmiLog ParseSmiLog(const std::string& text) {
    SmiLog s;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
        if (l.rfind("torlek: board ready", 0) == 0) s.present = true;
        if (l.rfind("torlek: smi ", 0) != 0) continue;
        size_t a = l.find(" addr=");
        if (a == std::string::npos) continue;
        uint32_t addr = (uint32_t)std::stoul(l.substr(a + 6, 8), nullptr, 16);
        if (l.size() >= 7 && l.compare(l.size() - 7, 7, " erased") == 0) s.erased.push_back(addr);
        if (l.size() >= 8 && l.compare(l.size() - 8, 8, " written") == 0) ++s.written_kb[addr & ~0xFFFFu];
    }
    return s;
}

SmiLog FromReport(const json& report) {
    SmiLog s;
    s.present = true;
    for (auto& e : scenario::At(report, "/smi/erased")) s.erased.push_back((uint32_t)std::stoul(e.get<std::string>(), nullptr, 16));
    json w = scenario::At(report, "/smi/written_kb");
    if (w.is_object())
        for (auto& e : w.items()) s.written_kb[(uint32_t)std::stoul(e.key(), nullptr, 16)] = e.value().get<int>();
    return s;
}

std::string Show(const SmiLog& s) {
    std::ostringstream o;
    o << std::hex << "erased";
    for (uint32_t a : s.erased) o << " " << a;
    o << "; KB written";
    for (auto& [b, kb] : s.written_kb) o << " " << b << ":" << std::dec << kb << std::hex;
    return o.str();
}

class Bed : public testing::TestWithParam<Case> {};

TEST_P(Bed, MachineDoesWhatTheSimulatedBoardDid) {
    const Case& c = GetParam();
    const bool service = c.check != Check::kNoService;
    Firmware fw = service ? ConfiguredFirmware() : Firmware{};
    // The refusal comes before the program looks for the service, so it needs
    // none; everything else does.
    if (service && c.check != Check::kRefusal && !fw.HasFlashService())
        GTEST_SKIP() << "needs a firmware with the flash service (TORLEK_REALPC_FIRMWARE)";

    json board = json{{"flash", nullptr}};
    if (c.check != Check::kNoService) {
        // QEMU's pc raises the SMI on port B2h only.
        board = scenario::DefaultBoard(c.board);
        board["flash"]["smi_port"] = "0xB2";
    }
    const json ref_board = DosBoard(board, c.dos);
    const bool has_flash = !board.contains("flash") || !board["flash"].is_null();
    std::vector<uint8_t> rom = RomFile(c.rom);

    Reference sim = RunRef(Runner::kSim, board, ref_board, rom, c.words, has_flash);
    Reference emu = RunRef(Runner::kEmu, board, ref_board, rom, c.words, has_flash);
    ASSERT_EQ(sim.o.status, emu.o.status) << "the two runners disagree";

    VmRun run;
    run.name = c.name;
    run.profile = board;
    run.dos = c.dos;
    run.firmware = fw;
    run.words = c.words;
    if (!rom.empty()) run.files["NEW.ROM"] = rom;
    run.flash = sim.before;
    run.dump_cmos = c.check == Check::kCmos;
    VmResult vm = Boot(run);
    EXPECT_FALSE(vm.timed_out) << vm.log;
    EXPECT_TRUE(vm.dos_went_on) << "QEMU status " << vm.qemu_status << ", recorded status " << vm.status << "\n"
                                << vm.log;
    EXPECT_EQ(vm.status, sim.o.status);
    EXPECT_TRUE(vm.out == emu.o.out) << FirstDifference(vm.out, emu.o.out);

    switch (c.check) {
        case Check::kSave: {
            auto it = vm.disk.find("SAVED.BIN");
            ASSERT_NE(it, vm.disk.end());
            EXPECT_TRUE(it->second == run.flash) << BlocksThatDiffer(it->second, run.flash);
            EXPECT_TRUE(vm.flash == run.flash) << BlocksThatDiffer(vm.flash, run.flash);
            break;
        }
        case Check::kFlash: {
            // The blocks erased and written, where the firmware logs them.
            SmiLog got = ParseSmiLog(vm.firmware_log), want = FromReport(sim.o.report);
            if (got.present) {
                EXPECT_EQ(got.erased, want.erased) << "machine: " << Show(got) << "\nsimulated: " << Show(want);
                EXPECT_EQ(got.written_kb, want.written_kb) << "machine: " << Show(got) << "\nsimulated: " << Show(want);
            }
            EXPECT_TRUE(vm.flash == sim.after) << "blocks that differ:" << BlocksThatDiffer(vm.flash, sim.after)
                                               << "; the simulated board erased " << scenario::At(sim.o.report, "/smi/erased").dump();
            break;
        }
        case Check::kCmos: {
            EXPECT_TRUE(vm.flash == sim.after) << BlocksThatDiffer(vm.flash, sim.after);
            ASSERT_EQ(vm.cmos_after.size(), 128u);
            ASSERT_EQ(vm.cmos_before.size(), 128u);
            ASSERT_GE(sim.cmos_after.size(), 128u);
            ASSERT_GE(sim.cmos_before.size(), 128u);
            // Registers 0Eh-7Fh (QEMU has no second bank): the machine changed
            // those the simulated board changed, to the same bytes, and no
            // others. Not the clock: 00h-0Dh and the century bytes 32h and
            // 37h, which the real clock keeps whatever is written there.
            int changed = 0;
            for (int i = 0x0E; i < 0x80; ++i) {
                if (i == 0x32 || i == 0x37) continue;
                if (sim.cmos_after[i] != sim.cmos_before[i]) {
                    ++changed;
                    EXPECT_EQ(vm.cmos_after[i], sim.cmos_after[i]) << "CMOS register " << std::hex << i;
                } else {
                    EXPECT_EQ(vm.cmos_after[i], vm.cmos_before[i]) << "CMOS register " << std::hex << i;
                }
            }
            EXPECT_GT(changed, 0) << "the simulated board changed no CMOS register";
            break;
        }
        case Check::kNoService:
        case Check::kRefusal:
            break;
    }
}

const json kEraseFault = {{"flash", {{"faults", {{{"command", "erase"}, {"block", "0xA0000"}, {"status", 8}}}}}}};
const json kWriteFault = {{"flash", {{"faults", {{{"command", "write"}, {"block", "0xA0000"}, {"status", 9}}}}}}};
const json kMeTaken = {{"oem_d3_answer", 0}};  // the BIOS takes the new ME region without a reboot

std::vector<Case> Table() {
    std::vector<Case> t;
    for (DosSetup d : {DosSetup::kPlain, DosSetup::kHimemx}) {
        t.push_back({"save", json::object(), Rom::kNone, {"SAVED.BIN", "/O"}, Check::kSave, d});
        t.push_back({"update", json::object(), Rom::kNew, {"NEW.ROM"}, Check::kFlash, d});
        t.push_back({"pb", json::object(), Rom::kNew, {"NEW.ROM", "/P", "/B"}, Check::kFlash, d});
        t.push_back({"b", json::object(), Rom::kNew, {"NEW.ROM", "/B"}, Check::kFlash, d});
        t.push_back({"n", json::object(), Rom::kNew, {"NEW.ROM", "/N"}, Check::kFlash, d});
        t.push_back({"a", json::object(), Rom::kNew, {"NEW.ROM", "/A"}, Check::kFlash, d});
        t.push_back({"k", json::object(), Rom::kNew, {"NEW.ROM", "/K"}, Check::kFlash, d});
        t.push_back({"me", kMeTaken, Rom::kNewMe, {"NEW.ROM"}, Check::kFlash, d});
        t.push_back({"me_fd", kMeTaken, Rom::kNewMe, {"NEW.ROM", "/Fd"}, Check::kFlash, d});
        t.push_back({"noservice_update", json::object(), Rom::kNew, {"NEW.ROM"}, Check::kNoService, d});
        t.push_back({"noservice_save", json::object(), Rom::kNone, {"SAVED.BIN", "/O"}, Check::kNoService, d});
    }
    t.push_back({"erase_fault", kEraseFault, Rom::kNew, {"NEW.ROM"}, Check::kFlash, DosSetup::kPlain});
    t.push_back({"write_fault", kWriteFault, Rom::kNew, {"NEW.ROM"}, Check::kFlash, DosSetup::kPlain});
    t.push_back({"l2", json::object(), Rom::kBoard, {"NEW.ROM", "/L2"}, Check::kCmos, DosSetup::kPlain});
    t.push_back({"refusal", json::object(), Rom::kNew, {"NEW.ROM"}, Check::kRefusal, DosSetup::kJemm});
    t.push_back({"noservice_refusal", json::object(), Rom::kNew, {"NEW.ROM"}, Check::kNoService, DosSetup::kJemm});
    return t;
}

INSTANTIATE_TEST_SUITE_P(RealPc, Bed, testing::ValuesIn(Table()), CaseName);

}  // namespace
}  // namespace torlek::realpc

namespace torlek::realpc {
namespace {

// The BIOS asks for a reboot before it takes the new ME region: the program
// waits for a key and resets the machine through CF9h; the machine starts
// again, runs the same batch file, and the repeated update finishes.
TEST(BedReboot, RebootThenTheRepeatedUpdate) {
    Firmware fw = ConfiguredFirmware();
    if (!fw.HasFlashService()) GTEST_SKIP() << "needs a firmware with the flash service (TORLEK_REALPC_FIRMWARE)";
    json board = scenario::DefaultBoard({{"oem_d3_answer", "1 until reset"}});
    board["flash"]["smi_port"] = "0xB2";
    std::vector<uint8_t> rom = RomFile(Rom::kNewMe);

    Reference ref[2];
    int i = 0;
    for (Runner r : {Runner::kSim, Runner::kEmu}) {
        scenario::Workspace ws;
        scenario::RunArgs args;
        args.profile = board;
        args.words = {"BEFORE.BIN", "/O"};
        ASSERT_EQ(scenario::Run(r, ws, args).status, 0);
        ref[i].before = ws.Flash();
        ws.Write("NEW.ROM", rom);
        args.words = {"NEW.ROM"};
        args.keys = "\r";
        scenario::Outcome first = scenario::Run(r, ws, args);
        ASSERT_EQ(scenario::At(first.report, "/end/kind"), "reset") << first.err;
        ref[i].o = scenario::Run(r, ws, args);
        ref[i].after = ws.Flash();
        ++i;
    }
    const Reference &sim = ref[0], &emu = ref[1];
    ASSERT_EQ(sim.o.status, 0);

    VmRun run;
    run.name = "reboot";
    run.profile = board;
    run.firmware = fw;
    run.words = {"NEW.ROM"};
    run.files["NEW.ROM"] = rom;
    run.flash = sim.before;
    run.allow_reset = true;
    run.key_every_s = 3;
    VmResult vm = Boot(run);
    EXPECT_FALSE(vm.timed_out) << vm.log;
    EXPECT_TRUE(vm.dos_went_on) << vm.log;
    EXPECT_EQ(vm.status, 0);
    // Two boots: the reset started the firmware again.
    size_t boots = 0;
    for (size_t at = 0; (at = vm.firmware_log.find("torlek: board ready", at)) != std::string::npos; ++at) ++boots;
    EXPECT_EQ(boots, 2u);
    EXPECT_TRUE(vm.out == emu.o.out) << FirstDifference(vm.out, emu.o.out);
    EXPECT_TRUE(vm.flash == sim.after) << "blocks that differ:" << BlocksThatDiffer(vm.flash, sim.after);
}

}  // namespace
}  // namespace torlek::realpc

namespace torlek::realpc {
namespace {

// A Ctrl-C on the keyboard just after the machine began to change its flash
// (on this bed it reaches the program in the write pass; BREAK=ON, as DOS
// boots it): the program says it ignores the key and ends with the image the
// simulated board's update without a key leaves.
TEST(BedBreak, CtrlCDuringTheFlashPassesEndsWithTheIntendedImage) {
    Firmware fw = ConfiguredFirmware();
    if (!fw.HasFlashService()) GTEST_SKIP() << "needs a firmware with the flash service (TORLEK_REALPC_FIRMWARE)";
    json board = scenario::DefaultBoard(json::object());
    board["flash"]["smi_port"] = "0xB2";
    std::vector<uint8_t> rom = RomFile(Rom::kNew);
    const std::vector<std::string> words{"NEW.ROM", "/P", "/B"};
    Reference sim = RunRef(Runner::kSim, board, board, rom, words, true);
    ASSERT_EQ(sim.o.status, 0);

    VmRun run;
    run.name = "ctrl_c";
    run.profile = board;
    run.firmware = fw;
    run.words = words;
    run.files["NEW.ROM"] = rom;
    run.flash = sim.before;
    run.break_on = true;
    run.key_at_flash_change = "ctrl-c";
    run.key_after_ms = 60;
    VmResult vm = Boot(run);
    EXPECT_FALSE(vm.timed_out) << vm.log;
    EXPECT_TRUE(vm.dos_went_on) << vm.log;
    EXPECT_EQ(vm.status, 0) << vm.out;
    EXPECT_NE(vm.out.find(" Ctrl-C ignored: the flash update must not stop half way\r\n"), std::string::npos)
        << "the key did not reach the program during the passes:\n" << vm.out.substr(vm.out.size() > 600 ? vm.out.size() - 600 : 0);
    EXPECT_EQ(vm.out.find("ERROR"), std::string::npos);
    EXPECT_TRUE(vm.flash == sim.after) << "blocks that differ:" << BlocksThatDiffer(vm.flash, sim.after);
}

// /O onto a write-protected floppy: DOS's critical error goes to the
// program's handler, which fails the call, so the program reports the file it
// cannot create instead of DOS asking "Abort, Retry, Fail?" with nobody there.
TEST(BedDisk, SaveOntoAWriteProtectedFloppy) {
    Firmware fw = ConfiguredFirmware();
    if (!fw.HasFlashService()) GTEST_SKIP() << "needs a firmware with the flash service (TORLEK_REALPC_FIRMWARE)";
    json board = scenario::DefaultBoard(json::object());
    board["flash"]["smi_port"] = "0xB2";
    Reference sim = RunRef(Runner::kSim, board, board, {}, {"SAVED.BIN", "/O"}, true);

    VmRun run;
    run.name = "write_protected";
    run.profile = board;
    run.firmware = fw;
    run.words = {"A:\\SAVED.BIN", "/O"};
    run.flash = sim.before;
    run.floppy_read_only = true;
    run.idle_s = 30;
    VmResult vm = Boot(run);
    EXPECT_FALSE(vm.timed_out) << vm.log;
    EXPECT_TRUE(vm.dos_went_on) << vm.log;
    EXPECT_EQ(vm.status, 0x32) << vm.out;
    EXPECT_NE(vm.out.find("\r\nERROR: Unable to create output file\r\n"), std::string::npos) << vm.out;
    EXPECT_TRUE(vm.flash == run.flash);
}

}  // namespace
}  // namespace torlek::realpc

namespace torlek::realpc {
namespace {

std::string Slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

int Shell(const std::string& cmd) {
    int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string Blocks(const std::vector<uint32_t>& v) {
    std::string s;
    char b[16];
    for (uint32_t a : v) snprintf(b, sizeof b, "0x%08X ", a), s += b;
    return s;
}

// Each board the bed serves, captured by TORLEK /S under FreeDOS in the boot
// that then runs the update: torlek-sim replays the update from the capture
// alone (its BOARD.JSN and BOARD.BIN out of the machine's disk) with the
// plan, the blocks erased in their order and the final flash of the machine.
class BedCapture : public ::testing::TestWithParam<const char*> {};

TEST_P(BedCapture, TheCaptureReplaysTheMachinesUpdate) {
    Firmware fw = ConfiguredFirmware();
    if (!fw.HasFlashService()) GTEST_SKIP() << "needs a firmware with the flash service (TORLEK_REALPC_FIRMWARE)";
    namespace fs = std::filesystem;
    const std::string build = TORLEK_BUILD_DIR, src = TORLEK_SOURCE_DIR;
    const char* profile = GetParam();
    scenario::Workspace ws;
    // The board with an older image of its own layout in its flash, and a
    // newer ROM file whose blocks 3 and 5 differ (the benches' pair).
    const std::string prof = src + "/sim/profiles/" + profile;
    ASSERT_EQ(Shell("python3 " + src + "/bench/memory/oldboard.py " + prof + " " + (ws.root / "b.json").string()), 0);
    ASSERT_EQ(Shell("python3 " + src + "/bench/memory/romdesc.py " + prof + " 2 3 5 > " +
                    (ws.root / "new.json").string() + " && " + build + "/torlek-rom build " +
                    (ws.root / "new.json").string() + " " + (ws.root / "NEW.ROM").string() + " > /dev/null"),
              0);
    json board = json::parse(Slurp(ws.root / "b.json"));
    board["flash"]["smi_port"] = "0xB2";  // QEMU's pc raises the SMI on port B2h only
    std::string rom_bytes = Slurp(ws.root / "NEW.ROM");
    std::vector<uint8_t> rom(rom_bytes.begin(), rom_bytes.end());
    scenario::RunArgs save;
    save.profile = board;
    save.words = {"BEFORE.BIN", "/O"};
    ASSERT_EQ(scenario::Run(Runner::kSim, ws, save).status, 0);

    VmRun run;
    run.name = std::string("capture_") + profile;
    run.profile = board;
    run.firmware = fw;
    run.before = {"TORLEK.EXE /SBOARD /Q"};
    run.words = {"NEW.ROM"};
    run.files["NEW.ROM"] = rom;
    run.flash = ws.Flash();
    VmResult vm = Boot(run);
    EXPECT_FALSE(vm.timed_out) << vm.log;
    ASSERT_EQ(vm.status, 0) << vm.out;
    ASSERT_TRUE(vm.disk.count("BOARD.JSN") && vm.disk.count("BOARD.BIN")) << vm.log;
    EXPECT_TRUE(vm.disk["BOARD.BIN"] == run.flash) << BlocksThatDiffer(vm.disk["BOARD.BIN"], run.flash);

    // The capture alone, at a desk.
    fs::path desk = ws.root / "desk", dos = ws.root / "desk-dos", state = ws.root / "desk-state";
    for (const fs::path& p : {desk, dos, state}) fs::create_directories(p);
    for (const char* f : {"BOARD.JSN", "BOARD.BIN"})
        std::ofstream(desk / f, std::ios::binary).write((const char*)vm.disk[f].data(), (std::streamsize)vm.disk[f].size());
    fs::copy_file(ws.root / "NEW.ROM", dos / "NEW.ROM");
    const std::string capture = (desk / "BOARD.JSN").string();
    Shell(build + "/torlek-rom plan " + (dos / "NEW.ROM").string() + " --board " + capture + " --json > " +
          (ws.root / "plan.json").string());
    json plan = json::parse(Slurp(ws.root / "plan.json"), nullptr, false);
    int status = Shell(build + "/torlek-sim --board " + capture + " --dir " + dos.string() + " --state " +
                       state.string() + " --report " + (ws.root / "r.json").string() + " -- NEW.ROM > " +
                       (ws.root / "out.txt").string() + " 2>&1");
    json report = json::parse(Slurp(ws.root / "r.json"), nullptr, false);
    ASSERT_TRUE(plan.is_object() && report.is_object()) << Slurp(ws.root / "out.txt").substr(0, 600);
    EXPECT_EQ(status, vm.status) << Slurp(ws.root / "out.txt").substr(0, 600);
    EXPECT_TRUE(plan["refused"].is_null()) << plan["refused"];

    SmiLog machine = ParseSmiLog(vm.firmware_log), replay = FromReport(report);
    std::vector<uint32_t> planned;
    for (const json& a : plan["erased"]) planned.push_back((uint32_t)std::stoul(a.get<std::string>(), nullptr, 16));
    EXPECT_EQ(planned, replay.erased) << "plan: " << Blocks(planned) << "\nreplay: " << Show(replay);
    // The firmware's log counts the kilobytes written by 64 KB.
    std::map<uint32_t, int> by64k;
    for (auto& [block, kb] : replay.written_kb) by64k[block & ~0xFFFFu] += kb;
    replay.written_kb = by64k;
    if (machine.present) {
        EXPECT_EQ(machine.erased, replay.erased) << "machine: " << Show(machine) << "\nreplay: " << Show(replay);
        EXPECT_EQ(machine.written_kb, replay.written_kb) << "machine: " << Show(machine) << "\nreplay: " << Show(replay);
    }
    std::string after = Slurp(state / "flash.bin");
    EXPECT_TRUE(std::vector<uint8_t>(after.begin(), after.end()) == vm.flash)
        << "blocks that differ:" << BlocksThatDiffer(vm.flash, std::vector<uint8_t>(after.begin(), after.end()));
}

INSTANTIATE_TEST_SUITE_P(Boards, BedCapture,
                         ::testing::Values("default-flash.json", "board-2m.json", "board-512k.json", "board-1m.json",
                                           "board-1m-fixup.json"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             std::string n = i.param;
                             n.resize(n.size() - 5);  // ".json"
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

}  // namespace
}  // namespace torlek::realpc

namespace torlek::realpc {
namespace {

// The update journals in a disk's root (TKxxxxxx.JNL), with their sizes.
std::string JournalsOn(const std::map<std::string, std::vector<uint8_t>>& disk) {
    std::string s;
    for (auto& [name, bytes] : disk)
        if (name.size() == 12 && name.compare(0, 2, "TK") == 0 && name.compare(8, 4, ".JNL") == 0 &&
            name.find_first_not_of("0123456789ABCDEF", 2) == 8)
            s += (s.empty() ? "" : " ") + name + ":" + std::to_string(bytes.size());
    return s;
}

std::string Tail(const std::string& s, size_t n) { return s.substr(s.size() > n ? s.size() - n : 0); }

// The power cut while the program updates the board with /A (the board's
// non-critical block kept, so its journal holds a copy of kept bytes): QEMU
// killed at a moment after the machine first changed its flash, with the
// disk and the flash as the machine had written them and whatever FreeDOS
// held in its buffers lost. The machine boots again from that disk and flash,
// the same command finishes the update from the journal: status 0, the
// simulated board's image of the update, and the journal gone.
TEST(BedJournal, PowerCutAfterAJournalWriteThenTheSameUpdateFinishes) {
    Firmware fw = ConfiguredFirmware();
    if (!fw.HasFlashService()) GTEST_SKIP() << "needs a firmware with the flash service (TORLEK_REALPC_FIRMWARE)";
    json board = scenario::DefaultBoard(json::object());
    board["flash"]["smi_port"] = "0xB2";
    std::vector<uint8_t> rom = RomFile(Rom::kNew);
    const std::vector<std::string> words{"NEW.ROM", "/A"};
    Reference sim = RunRef(Runner::kSim, board, board, rom, words, true);
    ASSERT_EQ(sim.o.status, 0) << sim.o.err;
    ASSERT_FALSE(sim.after == sim.before);

    VmRun run;
    run.profile = board;
    run.firmware = fw;
    run.words = words;
    run.files["NEW.ROM"] = rom;
    run.flash = sim.before;

    // The whole update once, uncut: how long the machine changes its flash
    // on this bed (from its first change to its last), so that the cuts fall
    // inside that time on a fast host and on a slow one.
    run.name = "journal_uncut";
    VmResult whole = Boot(run);
    ASSERT_FALSE(whole.timed_out) << whole.log;
    ASSERT_EQ(whole.status, 0) << whole.out;
    ASSERT_TRUE(whole.flash == sim.after) << "blocks that differ:" << BlocksThatDiffer(whole.flash, sim.after);
    ASSERT_EQ(JournalsOn(whole.disk), "") << whole.root_dir;
    ASSERT_GE(whole.flash_changed_s, 0) << whole.log;
    const double passes_s = whole.flash_last_changed_s - whole.flash_changed_s;
    printf("realpc: the uncut update: %.2f s, the flash changed from %.2f s to %.2f s\n", whole.seconds,
           whole.flash_changed_s, whole.flash_last_changed_s);

    // The blocks the update erases and keeps bytes of (the flash after it is
    // not the ROM file's there): between such a block's erase and the end of
    // its write its kept bytes are only in the journal.
    std::vector<uint32_t> kept;
    if (rom.size() == sim.after.size())
        for (uint32_t at : FromReport(sim.o.report).erased)
            if (at + 0x10000 <= rom.size() &&
                !std::equal(rom.begin() + at, rom.begin() + at + 0x10000, sim.after.begin() + at))
                kept.push_back(at);
    printf("realpc: the blocks /A keeps: %s\n", Blocks(kept).c_str());

    // Each block's erase comes right after its mark in the journal is written
    // and closed, so the machine's first change to its flash follows a journal
    // write at once: the cuts at that moment, in the erase pass (on this bed
    // the first third of the time the flash changes: the kept block erased,
    // not yet written again), and late in the write pass.
    for (double at : {0.0, 0.15, 0.75}) {
        const int ms = (int)(at * passes_s * 1000);
        SCOPED_TRACE("the power cut " + std::to_string(ms) + " ms after the first flash change");
        run.name = "journal_cut_" + std::to_string(ms);
        run.disk_from.clear();
        run.files["NEW.ROM"] = rom;
        run.flash = sim.before;
        run.cut_after_flash_change_ms = ms;
        run.keep_disk_image = true;
        VmResult cut = Boot(run);
        ASSERT_TRUE(cut.cut) << "the machine did not change its flash, or ended first\n" << cut.log;
        const std::string journals = JournalsOn(cut.disk);
        SmiLog done = ParseSmiLog(cut.firmware_log);
        printf("realpc: cut %d ms after the first flash change (%.2f s in; %s): %s\n%s", ms, cut.seconds,
               Show(done).c_str(), journals.empty() ? "no journal" : journals.c_str(),
               cut.root_dir.c_str());
        for (uint32_t b : kept)
            if (std::find(done.erased.begin(), done.erased.end(), b) != done.erased.end() && done.written_kb[b] < 64)
                printf("realpc: block %05Xh's kept bytes only in the journal at the cut\n", b);
        if (journals.empty() && cut.flash == sim.after) {
            // The machine was slower this time: the update had ended before the cut.
            printf("realpc: the cut fell after the update's end\n");
        } else {
            EXPECT_NE(journals, "") << "no journal on the disk the cut left:\n" << cut.root_dir;
            EXPECT_FALSE(cut.flash == sim.before) << "the flash as at the start";
        }

        run.name = "journal_after_cut_" + std::to_string(ms);
        run.disk_from = cut.disk_image;
        run.files.clear();
        run.flash = cut.flash;
        run.cut_after_flash_change_ms = -1;
        run.keep_disk_image = false;
        VmResult again = Boot(run);
        const std::string why = "the disk the cut left:\n" + cut.root_dir + "the boot after it:\n" + again.root_dir +
                                "its console:\n" + Tail(again.out, 1500);
        EXPECT_FALSE(again.timed_out) << again.log << "\n" << why;
        EXPECT_TRUE(again.dos_went_on) << why;
        EXPECT_EQ(again.status, 0) << why;
        EXPECT_TRUE(again.flash == sim.after) << "blocks that differ:" << BlocksThatDiffer(again.flash, sim.after) << "\n"
                                              << why;
        EXPECT_EQ(JournalsOn(again.disk), "") << why;
    }
}

}  // namespace
}  // namespace torlek::realpc
