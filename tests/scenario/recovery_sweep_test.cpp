// Recovery by running the same update again: after an update that lost power
// after an SMI command or during an erase or a write, or stopped on a failed
// erase, write or verify, the same update run again ends with status 0 and
// leaves exactly the image of an uninterrupted update, with the boot block and
// the descriptor whole. Default update, /P /B, /A and a new ME version, on the
// default and the 2 MB boards: on the host build at the points below, on
// TORLEK.EXE at two points, under the sanitizers at every 40th point.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "rerun.h"

namespace torlek::scenario {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const int kShards = 8;
// The points a shard takes: shard, shard + kStep, ... Under the sanitizers
// shard 0 alone takes every 40th point (each shard first runs the update once
// without a fault, which costs more there than the points).
#ifdef TORLEK_SANITIZED
const size_t kStep = 40;
#define SANITIZED_SHARD_ZERO_ONLY(shard) \
    if (shard != 0) GTEST_SKIP() << "shard 0 takes the sample under the sanitizers"
#else
const size_t kStep = kShards;
#define SANITIZED_SHARD_ZERO_ONLY(shard)
#endif
// The points of a sweep. A read changes neither the flash nor the disk (the
// program writes its recovery file just before an erase and removes it before
// the flash is disabled), so power lost after a read leaves what power lost
// after the command before it leaves: every 64th read is enough to show it.
// The writes of a 64 KB block differ only in how much of it is programmed:
// its first and its last write are the points. Every erase, enable and
// disable is one.
bool WritePoint(uint64_t k) { return k % 64 == 0 || k % 64 == 63; }  // k: writes before it
const uint64_t kReadSample = 64;

const UpdateCase& TheUpdate(int i) {
    static const std::vector<UpdateCase> all = {
        {"default board, NEW.ROM", nullptr, DefaultBoardRom(false), {"NEW.ROM"}},
        {"default board, NEW.ROM /P /B", nullptr, DefaultBoardRom(false), {"NEW.ROM", "/P", "/B"}},
        {"default board, NEW.ROM /A", nullptr, DefaultBoardRom(false), {"NEW.ROM", "/A"}},
        {"default board, new ME", nullptr, DefaultBoardRom(true), {"NEW.ROM"}},
        {"2 MB board, NEW.ROM", TwoMbBoard(), TwoMbRom(7), {"NEW.ROM"}},
        {"2 MB board, NEW.ROM /P /B", TwoMbBoard(), TwoMbRom(7), {"NEW.ROM", "/P", "/B"}},
        {"2 MB board, NEW.ROM /A", TwoMbBoard(), TwoMbRom(7), {"NEW.ROM", "/A"}},
        {"2 MB board, new ME", TwoMbBoard(), TwoMbRom(8), {"NEW.ROM"}},
    };
    return all[(size_t)i];
}
const int kUpdates = 8;

std::string SlurpIf(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return f ? std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()) : std::string();
}

// Runs the update with `fault`, then again without it, unless an earlier point
// left the same board and disk (the second run depends on nothing else).
void Point(Runner r, const UpdateCase& u, const json& fault, std::set<size_t>* seen, const std::string& where) {
    Workspace ws;
    ws.Write("NEW.ROM", u.rom);
    RunArgs args;
    args.profile = WithFlashFault(u.profile, fault);
    args.words = u.words;
    Outcome first = scenario::Run(r, ws, args);
    ASSERT_NE(At(first.report, "/end/kind"), "fault") << where << ": " << first.err;
    std::string state = SlurpIf(ws.state / "flash.bin") + "|" + SlurpIf(ws.dir / "TORLEK.JNL") + "|" +
                        SlurpIf(ws.state / "flash-incomplete.json");
    if (seen && !seen->insert(std::hash<std::string>()(state)).second) return;
    args.profile = u.profile.is_null() ? DefaultBoard(json::object()) : u.profile;
    Rerun rr;
    rr.first = first;
    rr.second = scenario::Run(r, ws, args);
    rr.after = ws.Flash();
    rr.recovery_file_left = fs::exists(ws.dir / "TORLEK.JNL");
    ExpectRecovered(u, rr, where);
}

class Recovery : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(Recovery, AfterEveryCommand) {
    const UpdateCase& u = TheUpdate(std::get<0>(GetParam()));
    int shard = std::get<1>(GetParam());
    SANITIZED_SHARD_ZERO_ONLY(shard);
    const Reference& ref = ReferenceOf(u);
    ASSERT_GT(ref.commands, 100u);
    ASSERT_EQ(ref.kinds.size(), ref.commands);
    std::vector<uint64_t> points;
    uint64_t writes = 0;
    for (uint64_t n = 1; n <= ref.commands; ++n) {
        const std::string& k = ref.kinds[n - 1];
        if (k == "read" ? n % kReadSample == 0 : k == "write" ? WritePoint(writes) : true) points.push_back(n);
        writes += k == "write";
    }
    std::set<size_t> seen;
    for (size_t i = (size_t)shard; i < points.size(); i += kStep) {
        uint64_t n = points[i];
        Point(Runner::kSim, u, {{"nth", n}, {"power_loss", "after"}}, &seen,
              u.what + ": power lost after command " + std::to_string(n));
        if (HasFatalFailure() || HasFailure()) return;
    }
}

TEST_P(Recovery, DuringEraseAndWriteAndOnFailures) {
    const UpdateCase& u = TheUpdate(std::get<0>(GetParam()));
    int shard = std::get<1>(GetParam());
    SANITIZED_SHARD_ZERO_ONLY(shard);
    const Reference& ref = ReferenceOf(u);
    std::set<size_t> seen;
    // Power lost during an erase or a write; an erase or (the first of a block)
    // a write that fails.
    std::vector<json> faults;
    for (uint64_t n = 1; n <= ref.erases; ++n) {
        faults.push_back({{"command", "erase"}, {"nth", n}, {"power_loss", "during"}});
        faults.push_back({{"command", "erase"}, {"nth", n}, {"status", 8}});
    }
    for (uint64_t n = 1; n <= ref.writes; ++n) {
        if (WritePoint(n - 1)) faults.push_back({{"command", "write"}, {"nth", n}, {"power_loss", "during"}});
        // A failed write leaves what power lost after the command before it leaves.
        if ((n - 1) % 64 == 0) faults.push_back({{"command", "write"}, {"nth", n}, {"status", 9}});
    }
    for (size_t i = (size_t)shard; i < faults.size(); i += kStep) {
        Point(Runner::kSim, u, faults[i], &seen, u.what + ": " + faults[i].dump());
        if (HasFailure()) return;
    }
    // A verify that fails: the last read of a programmed block brings wrong
    // data with a right checksum.
    const std::vector<uint32_t>& blocks = ref.erased;
    for (size_t i = (size_t)shard; i < blocks.size(); i += kStep) {
        json fault = {{"command", "read"}, {"block", blocks[i]}, {"nth", ref.read_kb.at(blocks[i])}, {"corrupt", true}};
        Point(Runner::kSim, u, fault, &seen, u.what + ": " + fault.dump());
    }
}

INSTANTIATE_TEST_SUITE_P(Updates, Recovery,
                         ::testing::Combine(::testing::Range(0, kUpdates), ::testing::Range(0, kShards)));

// TORLEK.EXE itself: the power lost after half the writes, every erase done,
// in the default update and in /P /B on the 2 MB board (the kept-bytes cases
// of both runners are in kept_test.cpp).
class RecoveryExe : public ::testing::TestWithParam<int> {};

TEST_P(RecoveryExe, PowerLostHalfway) {
#ifdef TORLEK_SANITIZED
    GTEST_SKIP() << "TORLEK.EXE runs in the plain build";
#endif
    const UpdateCase& u = TheUpdate(GetParam());
    const Reference& ref = ReferenceOf(u);
    uint64_t n = ref.writes / 2;
    Point(Runner::kEmu, u, {{"command", "write"}, {"nth", n}, {"power_loss", "after"}}, nullptr,
          u.what + ": TORLEK.EXE, power lost after write " + std::to_string(n));
}

INSTANTIATE_TEST_SUITE_P(Updates, RecoveryExe, ::testing::Values(0, 5));

}  // namespace
}  // namespace torlek::scenario
