// The real-CPU lane: the bed's machine under KVM, whose processor honours
// real-mode segment limits as every 386 and later does (QEMU's software CPU
// and the simulated PC's emulator do not). One test, so that a machine without
// KVM prints one line that says the lane was skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/wait.h>

#include "bed.h"
#include "lh5enc.h"
#include "romkit/romkit.h"
#include "scenario.h"

namespace torlek::realpc {
namespace {

using nlohmann::json;

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Whether this KVM runs System Management Mode: QEMU refuses smm=on without it.
bool KvmHasSmm() {
    int st = std::system(
        "timeout 5 qemu-system-i386 -machine pc,smm=on -accel kvm -nodefaults -display none -S "
        "-monitor none -serial none >/dev/null 2>&1");
    // Refused at once (status 1); a machine that starts waits stopped (-S) for the timeout.
    return !(WIFEXITED(st) && WEXITSTATUS(st) == 1);
}

std::string Text(const VmResult& vm, const std::string& file) {
    auto it = vm.disk.find(file);
    return it == vm.disk.end() ? "(no " + file + ")" : std::string(it->second.begin(), it->second.end());
}

unsigned long Recovered(const std::string& out) {
    size_t at = out.find("recovered ");
    return at == std::string::npos ? ~0ul : std::strtoul(out.c_str() + at + 10, nullptr, 10);
}

// One boot (a KVM boot takes about 20 s here): the limit probe, the extended
// memory library without and with a resident program that calls INT 15h 87h on
// every tick, then TORLEK.EXE with that program still resident.
TEST(RealCpu, UnderKvm) {
    if (!KvmUsable()) GTEST_SKIP() << "the real-CPU lane needs a usable /dev/kvm: skipped";
    Firmware fw = ConfiguredFirmware();
    json board = scenario::DefaultBoard(json::object());
    board["flash"]["smi_port"] = "0xB2";
    std::vector<uint8_t> before, after;
    std::ifstream f(std::string(TORLEK_SOURCE_DIR) + "/demo/new-rom.json");
    json d = json::parse(f);
    d.erase("comment");
    const std::vector<uint8_t> rom = romkit::Build(d, [](const std::vector<uint8_t>& v) { return lh5enc::Compress(v); });
    if (fw.HasFlashService()) {
        scenario::Workspace ws;
        scenario::RunArgs args;
        args.profile = board;
        args.words = {"BEFORE.BIN", "/O"};
        ASSERT_EQ(scenario::Run(scenario::Runner::kSim, ws, args).status, 0);
        before = ws.Flash();
        ws.Write("NEW.ROM", rom);
        args.words = {"NEW.ROM"};
        ASSERT_EQ(scenario::Run(scenario::Runner::kSim, ws, args).status, 0);
        after = ws.Flash();
    }

    VmRun run;
    run.name = "kvm";
    run.kvm = true;
    run.profile = board;
    run.firmware = fw;
    run.before = {"LIMPROBE.COM > PROBE.TXT", "XMBENCH.EXE 4096 copy v > PLAIN.TXT", "TICK87.COM > NUL",
                  "XMBENCH.EXE 4096 copy v > TICK.TXT"};
    run.words = {"NEW.ROM"};
    run.files["NEW.ROM"] = rom;
    run.files["XMBENCH.EXE"] = FileBytes(std::string(TORLEK_BUILD_DIR) + "/XMBENCH.EXE");
    run.flash = before;
    run.timeout_s = 180;
    run.idle_s = 60;
    VmResult vm = realpc::Boot(run);
    EXPECT_FALSE(vm.timed_out) << vm.log;
    ASSERT_TRUE(vm.dos_went_on) << vm.log;

    // DOS's file reads keep the 4 GB limit; the BIOS's block move takes it away.
    EXPECT_EQ(Text(vm, "PROBE.TXT"), "reads: kept\r\nblock move: lost\r\n");
    // The library: nothing to recover alone; with the block mover it recovers
    // and finishes (the program before the handler hung there).
    EXPECT_EQ(Text(vm, "PLAIN.TXT"), "flat ok\r\nrecovered 0\r\n");
    std::string ticked = Text(vm, "TICK.TXT");
    EXPECT_EQ(ticked.substr(0, 9), "flat ok\r\n");
    EXPECT_GT(Recovered(ticked), 0ul) << ticked;
    EXPECT_NE(Recovered(ticked), ~0ul) << ticked;

    if (!fw.HasFlashService()) return;
    if (KvmHasSmm()) {
        EXPECT_EQ(vm.status, 0) << vm.out;
        EXPECT_TRUE(vm.flash == after);
    } else {
        // A KVM without SMM drops every SMI: the firmware's flash service never
        // answers, and the program refuses before it touches the part.
        EXPECT_NE(vm.out.find("BIOS has no flash information available"), std::string::npos) << vm.out;
        EXPECT_NE(vm.status, 0);
        EXPECT_TRUE(vm.flash == before);
    }
}

}  // namespace
}  // namespace torlek::realpc
