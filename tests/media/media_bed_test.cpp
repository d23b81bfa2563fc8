// Update media booted on the real-PC bed: `torlek-rom media` writes the
// medium, the machine boots it as its only boot device, and the batch file on
// it runs the update unattended. The flash afterwards must be what the
// simulated board makes of the same update, the backup on the medium the
// flash before, the log and the screen's last message those of the outcome.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "bed.h"
#include "scenario.h"

namespace torlek::realpc {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using scenario::SourceJson;

std::vector<uint8_t> Build(json d) {
    d.erase("comment");
    return scenario::BuildRom(d);
}

enum class Rom { kNew, kOtherBoard, kTwoMb, kNewMe };

std::vector<uint8_t> RomFile(Rom r) {
    switch (r) {
        case Rom::kNew: return Build(SourceJson("demo/new-rom.json"));
        case Rom::kOtherBoard: {
            json d = SourceJson("demo/new-rom.json");
            d["romid"]["text"] = "ZXQ90101";
            return Build(d);
        }
        case Rom::kTwoMb: return Build(SourceJson("tests/media/two-mb-rom.json"));
        case Rom::kNewMe: {
            json d = SourceJson("demo/new-rom.json");
            d["meinfo"]["version"] = 8;  // another ME version than the running BIOS's 7
            return Build(d);
        }
    }
    return {};
}

std::vector<uint8_t> Bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void Put(const fs::path& p, const std::vector<uint8_t>& b) {
    std::ofstream f(p, std::ios::binary);
    f.write((const char*)b.data(), (std::streamsize)b.size());
}

int Sh(const std::string& cmd, std::string* out = nullptr) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    std::string o;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) o.append(buf, n);
    int st = pclose(p);
    if (out) *out = o;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

enum class Kind { kFloppy, kUsb, kIso };

// What else happens in a case.
enum class Twist {
    kNone,
    kPowerLoss,  // the power fails during the write pass; the medium is booted again
    kPowerLossNoSave,  // so, and the board's backup is gone and cannot be saved again
    kCurrent,    // the board holds the new BIOS already
    kAttended,   // the medium waits for a key (the bed presses space every few seconds)
    kSaveFails,  // the backup cannot be written (a folder has the temporary file's name)
    kNoDrive,    // the CD's drive for the backup is not there
};

struct Case {
    std::string name;
    Kind kind;
    BootDevice boot;
    bool two_mb;  // board-2m.json, else the default board
    Rom rom;
    Twist twist;
    std::string log;     // the log's last outcome line ("": no log)
    std::string screen;  // the screen's outcome message
    std::vector<std::string> errors = {};  // the WARNING and ERROR lines the screen may show (their words)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const char* kUpdated = "UPDATED: the new BIOS is programmed and verified.";
const char* kCurrent = "UP TO DATE: this board holds this BIOS already. Nothing was programmed.";
const char* kRefused = "REFUSED: nothing was programmed, the board keeps its BIOS.";
const char* kMe = "UPDATED, ME FIRMWARE TOO: shut down, unplug the AC power cord for 10 s.";
const char* kNoSave = "REFUSED: the old BIOS could not be saved. Nothing was programmed.";
const char* kNoWork = "STOPPED before TORLEK ran: the drive for the backup is not usable.";

std::vector<Case> Table() {
    const auto F = Kind::kFloppy, U = Kind::kUsb, I = Kind::kIso;
    const auto A = BootDevice::kFloppy, S = BootDevice::kUsb, H = BootDevice::kIde, C = BootDevice::kCdrom;
    const char* updated = "outcome: updated";
    return {
        {"floppy", F, A, false, Rom::kNew, Twist::kNone, updated, kUpdated},
        {"usb_as_usb", U, S, false, Rom::kNew, Twist::kNone, updated, kUpdated},
        {"usb_as_ide", U, H, false, Rom::kNew, Twist::kNone, updated, kUpdated},
        {"iso", I, C, false, Rom::kNew, Twist::kNone, updated, kUpdated},
        {"usb_as_usb_2m", U, S, true, Rom::kTwoMb, Twist::kNone, updated, kUpdated},
        {"usb_as_ide_2m", U, H, true, Rom::kTwoMb, Twist::kNone, updated, kUpdated},
        {"iso_2m", I, C, true, Rom::kTwoMb, Twist::kNone, updated, kUpdated},
        {"other_board", U, H, false, Rom::kOtherBoard, Twist::kNone,
         "outcome: refused, status 251: the ROM file is for another board (ROM ID)", kRefused,
         {"ERROR: ROM file ROMID is not compatible"}},
        {"up_to_date", F, A, false, Rom::kNew, Twist::kCurrent, "outcome: up to date", kCurrent},
        {"power_loss", U, H, false, Rom::kNew, Twist::kPowerLoss, updated, kUpdated},
        {"attended", F, A, false, Rom::kNew, Twist::kAttended, updated, kUpdated},
        {"me", U, H, false, Rom::kNewMe, Twist::kNone, "outcome: updated, ME step: unplug the power cord", kMe},
        {"save_fails", F, A, false, Rom::kNew, Twist::kSaveFails,
         "outcome: refused, the old BIOS could not be saved, status 50: a file could not be created: medium "
         "write-protected?",
         kNoSave, {"ERROR: Unable to create output file"}},
        // The journal of the update the power cut is on the medium: the
        // failed backup does not stop the batch, the update finishes.
        {"power_loss_no_save", U, S, false, Rom::kNew, Twist::kPowerLossNoSave, updated, kUpdated,
         {"ERROR: Unable to create output file"}},
        {"iso_no_drive", I, C, false, Rom::kNew, Twist::kNoDrive, "", kNoWork},
    };
}

std::string CaseName(const testing::TestParamInfo<Case>& i) { return i.param.name; }

// The screen's rows as SCREXIT.COM wrote them into the firmware's log.
std::vector<std::string> Screen(const std::string& log) {
    std::vector<std::string> rows;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);)
        if (l.rfind("screen: ", 0) == 0) rows.push_back(l.substr(8));
    if (rows.size() > 25) rows.erase(rows.begin(), rows.end() - 25);
    return rows;
}

// The last message on the screen: the batch file puts an empty line before
// it; its second line, if any, follows.
std::string LastMessage(const std::string& log) {
    std::vector<std::string> rows = Screen(log);
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    size_t i = rows.size();
    while (i > 0 && !rows[i - 1].empty()) --i;
    return i < rows.size() ? rows[i] : "";
}

class MediaBed : public testing::TestWithParam<Case> {};

TEST_P(MediaBed, BootsAndEndsWithTheOutcome) {
    const Case& c = GetParam();
    json board = c.two_mb ? scenario::Profile("board-2m.json") : scenario::DefaultBoard(json::object());
    if (c.rom == Rom::kNewMe) board["oem_d3_answer"] = 0;  // the BIOS takes the new ME region without a reboot
    board["flash"]["smi_port"] = "0xB2";  // QEMU's pc raises the SMI on port B2h only
    const std::vector<uint8_t> rom = RomFile(c.rom);
    const std::string rom_id = c.two_mb ? "ZXB20108" : "ZXB10108";

    // The simulated board: its flash before (after an earlier update when it
    // is current), and after the same update.
    scenario::Workspace ws;
    scenario::RunArgs args;
    args.profile = board;
    args.words = {"BEFORE.BIN", "/O"};
    ASSERT_EQ(scenario::Run(scenario::Runner::kSim, ws, args).status, 0);
    ws.Write("NEW.ROM", rom);
    args.words = {"NEW.ROM"};
    if (c.twist == Twist::kCurrent) ASSERT_EQ(scenario::Run(scenario::Runner::kSim, ws, args).status, 0);
    const std::vector<uint8_t> before = ws.Flash();
    scenario::Outcome sim = scenario::Run(scenario::Runner::kSim, ws, args);
    const std::vector<uint8_t> after = ws.Flash();

    // The medium; the one with a ROM file for another board is made as a
    // technician with the wrong file would, without a profile (with one the
    // command refuses the file).
    fs::path dir = ws.root / "medium";
    fs::create_directories(dir);
    Put(dir / "NEW.ROM", rom);
    {
        std::ofstream f(dir / "board.json");
        f << board.dump(2);
    }
    const fs::path img = dir / (c.kind == Kind::kIso ? "MEDIUM.ISO" : "MEDIUM.IMG");
    std::string cmd = "cd '" + dir.string() + "' && '" TORLEK_BUILD_DIR "/torlek-rom' media NEW.ROM -o " +
                      img.filename().string() + (c.rom == Rom::kOtherBoard ? "" : " --board board.json") +
                      (c.twist == Twist::kAttended ? "" : " --unattended") + " --add '" TORLEK_MEDIA_SCREXIT
                      "' --then SCREXIT --kind " +
                      (c.kind == Kind::kFloppy ? "floppy" : c.kind == Kind::kUsb ? "usb" : "iso --save-to C:");
    std::string said;
    ASSERT_EQ(Sh(cmd, &said), 0) << said;
    const std::string at = img.string() + (c.kind == Kind::kUsb ? "@@1M" : "");
    if (c.twist == Twist::kSaveFails)
        ASSERT_EQ(Sh("MTOOLS_SKIP_CHECK=1 mmd -i '" + at + "' ::" + rom_id + ".TMP", &said), 0) << said;
    // The screen as AUTOEXEC.BAT begins, with the boot's messages, into the
    // firmware's log ("boot: " rows); the CD's floppy stays as it was made.
    if (c.kind != Kind::kIso) {
        fs::path autoexec = dir / "AUTOEXEC.BAT";
        ASSERT_EQ(Sh("MTOOLS_SKIP_CHECK=1 mcopy -n -i '" + at + "' ::AUTOEXEC.BAT '" + autoexec.string() + "'", &said), 0)
            << said;
        std::vector<uint8_t> text = Bytes(autoexec);
        const std::string first = "SCREXIT K\r\n";
        text.insert(text.begin(), first.begin(), first.end());
        Put(autoexec, text);
        ASSERT_EQ(Sh("MTOOLS_SKIP_CHECK=1 mcopy -o -i '" + at + "' '" + autoexec.string() + "' ::AUTOEXEC.BAT", &said),
                  0)
            << said;
    }

    VmRun run;
    run.name = "media_" + c.name;
    run.profile = board;
    run.firmware = Firmware{TORLEK_REALPC_FIRMWARE};
    run.boot = c.boot;
    run.medium = img;
    run.hard_disk = c.kind == Kind::kIso && c.twist != Twist::kNoDrive;  // the CD's writable drive
    run.flash = before;
    run.timeout_s = 400;
    if (c.twist == Twist::kAttended) run.key_every_s = 3;
    if (c.twist == Twist::kPowerLoss || c.twist == Twist::kPowerLossNoSave) {
        json cut = board;
        cut["flash"]["faults"] = json::array({{{"command", "write"}, {"block", "0xA0000"}, {"power_loss", "during"}}});
        run.profile = cut;
        VmResult first = Boot(run);
        ASSERT_FALSE(first.timed_out) << first.log;
        ASSERT_NE(first.firmware_log.find("torlek: power-loss"), std::string::npos) << first.log;
        EXPECT_FALSE(first.flash == after) << "the power loss left the update whole";
        run.profile = board;
        run.flash = first.flash;
        if (c.twist == Twist::kPowerLossNoSave)
            ASSERT_EQ(Sh("MTOOLS_SKIP_CHECK=1 mdel -i '" + at + "' ::" + rom_id + ".BAK && MTOOLS_SKIP_CHECK=1 mmd -i '" +
                             at + "' ::" + rom_id + ".TMP",
                         &said),
                      0)
                << said;
    }
    VmResult vm = Boot(run);
    ASSERT_FALSE(vm.timed_out) << vm.log;
    EXPECT_EQ(vm.qemu_status, 1) << "SCREXIT did not end the machine\n" << vm.log;

    // What the medium (or the CD's C:) holds afterwards.
    const bool refused = c.rom == Rom::kOtherBoard || c.twist == Twist::kSaveFails || c.twist == Twist::kNoDrive;
    const bool saved = c.twist != Twist::kSaveFails && c.twist != Twist::kNoDrive && c.twist != Twist::kPowerLossNoSave;
    std::map<std::string, std::vector<uint8_t>> files = vm.disk;
    if (c.kind != Kind::kIso) {
        fs::path back = dir / "back";
        fs::create_directories(back);
        std::string out;
        Sh("MTOOLS_SKIP_CHECK=1 mcopy -n -i '" + at + "' ::" + rom_id + ".BAK ::TORLEK.LOG '" + back.string() + "'",
           &out);
        for (auto& e : fs::directory_iterator(back)) files[e.path().filename().string()] = Bytes(e.path());
    }

    if (refused) EXPECT_TRUE(vm.flash == before) << "a refused update changed the flash";
    else EXPECT_TRUE(vm.flash == after) << "the flash is not what the simulated board made of the update (status "
                                        << sim.status << ")";
    EXPECT_EQ(refused || c.twist == Twist::kCurrent, vm.flash == before);
    EXPECT_EQ(files.count(rom_id + ".BAK"), saved ? 1u : 0u);
    if (saved) EXPECT_TRUE(files[rom_id + ".BAK"] == before) << "the backup is not the flash before";
    if (!c.log.empty()) {
        const std::string log(files["TORLEK.LOG"].begin(), files["TORLEK.LOG"].end());
        size_t last = log.rfind("outcome: ");
        ASSERT_NE(last, std::string::npos) << log;
        std::string outcome = log.substr(last, log.find('\r', last) - last);
        while (!outcome.empty() && outcome.back() == ' ') outcome.pop_back();  // ECHO keeps the blank before >>
        EXPECT_EQ(outcome, c.log) << log;
        if (c.twist == Twist::kPowerLoss)
            EXPECT_NE(log.find("backup: " + rom_id + ".BAK of an earlier run kept"), std::string::npos) << log;
        if (c.twist == Twist::kPowerLossNoSave)
            EXPECT_NE(log.find("backup: not saved, status 50, an update journal is on the medium"), std::string::npos)
                << log << vm.firmware_log;
    }

    EXPECT_EQ(LastMessage(vm.firmware_log), c.screen) << vm.firmware_log;
    // No warning or error the case does not expect, from the boot (FreeDOS's
    // partition checks) to the last message.
    if (c.kind != Kind::kIso) EXPECT_NE(vm.firmware_log.find("boot: "), std::string::npos) << vm.firmware_log;
    std::istringstream rows(vm.firmware_log);
    for (std::string l; std::getline(rows, l);) {
        if (l.rfind("boot: ", 0) != 0 && l.rfind("screen: ", 0) != 0) continue;
        if (l.find("WARNING") == std::string::npos && l.find("ERROR") == std::string::npos) continue;
        bool expected = false;
        for (const std::string& e : c.errors) expected = expected || l.find(e) != std::string::npos;
        EXPECT_TRUE(expected) << "an unexpected line on the screen: " << l << "\n" << vm.firmware_log;
    }
}

INSTANTIATE_TEST_SUITE_P(RealPc, MediaBed, testing::ValuesIn(Table()), CaseName);

// Many boards from one image over the network: three machines boot the same
// TFTP folder at once (iPXE, memdisk, the floppy as a RAM disk); two hold the
// old BIOS and are updated, one holds the new one already.
TEST(MediaNet, MachinesUpdateInParallelFromOneImage) {
    json board = scenario::DefaultBoard(json::object());
    board["flash"]["smi_port"] = "0xB2";
    const std::vector<uint8_t> rom = RomFile(Rom::kNew);
    scenario::Workspace ws;
    scenario::RunArgs args;
    args.profile = board;
    args.words = {"BEFORE.BIN", "/O"};
    ASSERT_EQ(scenario::Run(scenario::Runner::kSim, ws, args).status, 0);
    const std::vector<uint8_t> before = ws.Flash();
    ws.Write("NEW.ROM", rom);
    args.words = {"NEW.ROM"};
    ASSERT_EQ(scenario::Run(scenario::Runner::kSim, ws, args).status, 0);
    const std::vector<uint8_t> after = ws.Flash();

    fs::path dir = ws.root / "site";
    fs::create_directories(dir);
    Put(dir / "NEW.ROM", rom);
    {
        std::ofstream f(dir / "board.json");
        f << board.dump(2);
    }
    std::string said;
    ASSERT_EQ(Sh("cd '" + dir.string() + "' && '" TORLEK_BUILD_DIR "/torlek-rom' media NEW.ROM -o tftp --kind pxe "
                 "--board board.json --unattended --add '" TORLEK_MEDIA_SCREXIT "' --then SCREXIT",
                 &said),
              0)
        << said;

    const int n = 3;
    std::vector<VmResult> vm(n);
    std::vector<std::thread> machines;
    for (int i = 0; i < n; ++i)
        machines.emplace_back([&, i] {
            VmRun run;
            run.name = "media_net" + std::to_string(i);
            run.profile = board;
            run.firmware = Firmware{TORLEK_REALPC_FIRMWARE};
            run.boot = BootDevice::kNetwork;
            run.medium = dir / "tftp";
            run.hard_disk = false;
            run.flash = i == n - 1 ? after : before;
            run.timeout_s = 400;
            vm[i] = Boot(run);
        });
    for (auto& t : machines) t.join();
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE("machine " + std::to_string(i));
        ASSERT_FALSE(vm[i].timed_out) << vm[i].log;
        EXPECT_EQ(vm[i].qemu_status, 1) << vm[i].log;
        EXPECT_TRUE(vm[i].flash == after);
        EXPECT_EQ(LastMessage(vm[i].firmware_log), i == n - 1 ? kCurrent : kUpdated) << vm[i].firmware_log;
    }
}

}  // namespace
}  // namespace torlek::realpc
