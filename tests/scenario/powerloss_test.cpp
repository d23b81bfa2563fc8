// A power loss at any point of a default update (TORLEK NEW.ROM) never changes
// a block that the update did not select: the descriptor, ME, NVRAM and boot
// blocks keep their contents whatever command the power fails after.
#include <gtest/gtest.h>

#include <fstream>

#include "lh5enc.h"
#include "romkit/romkit.h"
#include "scenario.h"

namespace torlek::scenario {
namespace {

using nlohmann::json;

const int kShards = 8;
// Under the sanitizers, which check the host code and not the sweep's reach, a
// shard takes every kSample-th of its points.
#ifdef TORLEK_SANITIZED
const uint64_t kSample = 16;
#else
const uint64_t kSample = 1;
#endif
// Blocks the default update leaves alone: descriptor and ME, NVRAM, boot block.
const uint32_t kKept[] = {0x00000, 0x10000, 0x20000, 0xD0000, 0xE0000, 0xF0000};

std::vector<uint8_t> NewRomImage() {
    std::ifstream f(std::string(TORLEK_SOURCE_DIR) + "/demo/new-rom.json");
    json d = json::parse(f);
    d.erase("comment");
    return romkit::Build(d, [](const std::vector<uint8_t>& v) { return lh5enc::Compress(v); });
}

struct Sweep {
    std::vector<uint8_t> rom, before;
    uint64_t commands = 0, erases = 0, writes = 0;
};

const Sweep& TheSweep() {
    static Sweep s;
    if (s.commands) return s;
    s.rom = NewRomImage();
    Workspace ws;
    ws.Write("NEW.ROM", s.rom);
    RunArgs save;
    save.words = {"BEFORE.BIN", "/O"};
    EXPECT_EQ(scenario::Run(Runner::kSim, ws, save).status, 0);
    s.before = ws.Flash();
    RunArgs upd;
    upd.words = {"NEW.ROM"};
    Outcome o = scenario::Run(Runner::kSim, ws, upd);
    EXPECT_EQ(o.status, 0);
    s.commands = At(o.report, "/smi/total").get<uint64_t>();
    s.erases = At(o.report, "/smi/commands/erase").get<uint64_t>();
    s.writes = At(o.report, "/smi/commands/write").get<uint64_t>();
    return s;
}

// Runs the update with the power failing as `fault` plans; checks the kept blocks.
void LoseAndCheck(Runner r, const json& fault, const std::string& what) {
    const Sweep& s = TheSweep();
    Workspace ws;
    ws.Write("NEW.ROM", s.rom);
    RunArgs args;
    args.profile = DefaultBoard({{"flash", {{"faults", {fault}}}}});
    args.words = {"NEW.ROM"};
    Outcome o = scenario::Run(r, ws, args);
    ASSERT_EQ(At(o.report, "/end/kind"), "power_loss") << what << " " << o.err;
    std::vector<uint8_t> after = ws.Flash();
    ASSERT_EQ(after.size(), s.before.size());
    for (uint32_t a : kKept)
        ASSERT_TRUE(std::equal(after.begin() + a, after.begin() + a + 0x10000, s.before.begin() + a))
            << what << ": block " << std::hex << a << " changed";
}

class PowerLoss : public ::testing::TestWithParam<int> {};

// After every SMI command of the run, on the host build.
TEST_P(PowerLoss, AfterEveryCommand) {
    const Sweep& s = TheSweep();
    ASSERT_GT(s.commands, 100u);
    for (uint64_t n = 1 + GetParam(); n <= s.commands; n += kShards * kSample)
        LoseAndCheck(Runner::kSim, {{"nth", n}, {"power_loss", "after"}}, "after command " + std::to_string(n));
}

// In the middle of every erase and every write.
TEST_P(PowerLoss, DuringEveryEraseAndWrite) {
    const Sweep& s = TheSweep();
    for (uint64_t n = 1 + GetParam(); n <= s.erases; n += kShards)
        LoseAndCheck(Runner::kSim, {{"command", "erase"}, {"nth", n}, {"power_loss", "during"}},
                     "during erase " + std::to_string(n));
    for (uint64_t n = 1 + GetParam(); n <= s.writes; n += kShards * kSample)
        LoseAndCheck(Runner::kSim, {{"command", "write"}, {"nth", n}, {"power_loss", "during"}},
                     "during write " + std::to_string(n));
}

// TORLEK.EXE itself, at a sample of points.
TEST_P(PowerLoss, TorlekExeAtSamplePoints) {
    const Sweep& s = TheSweep();
    for (uint64_t n = 1 + GetParam() * 29; n <= s.commands; n += kShards * 29 * kSample)
        LoseAndCheck(Runner::kEmu, {{"nth", n}, {"power_loss", "after"}}, "after command " + std::to_string(n));
}

INSTANTIATE_TEST_SUITE_P(Shards, PowerLoss, ::testing::Range(0, kShards));

}  // namespace
}  // namespace torlek::scenario
