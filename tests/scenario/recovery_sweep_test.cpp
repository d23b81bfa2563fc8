// Recovery by running the same update again: after an update that lost power
// after an SMI command or during an erase or a write, or stopped on a failed
// erase, write or verify, the same update run again ends with status 0 and
// leaves exactly the image of an uninterrupted update, with the boot block and
// the descriptor whole. Default update, /P /B, /A and a new ME version, on the
// default and the 2 MB boards: on the host build at the points below, on
// TORLEK.EXE at two points, under the sanitizers at every 40th point. And the
// next run with other options (plain then /K, /A then plain, /P /B then plain,
// a new ME then /Fd) or on another board from the same disk: it ends with its
// own update's image or stops before any erase with a clear error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

#include "rerun.h"

namespace torlek::scenario {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Under the sanitizers one shard takes every 40th point.
const int kShards = SweepShards(8);
const size_t kStep = SweepStep(kShards, 40);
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
    std::string state = SlurpIf(ws.state / "flash.bin") + "|" + ws.JournalBytes() + "|" +
                        SlurpIf(ws.state / "flash-incomplete.json");
    if (seen && !seen->insert(std::hash<std::string>()(state)).second) return;
    args.profile = u.profile.is_null() ? DefaultBoard(json::object()) : u.profile;
    Rerun rr;
    rr.first = first;
    rr.second = scenario::Run(r, ws, args);
    rr.after = ws.Flash();
    rr.recovery_file_left = !ws.Journals().empty();
    ExpectRecovered(u, rr, where);
}

// The points of an update by `ref`: power lost after each of its commands (as
// AfterEveryCommand takes them).
std::vector<uint64_t> CommandPoints(const Reference& ref) {
    std::vector<uint64_t> points;
    uint64_t writes = 0;
    for (uint64_t n = 1; n <= ref.commands; ++n) {
        const std::string& k = ref.kinds[n - 1];
        if (k == "read" ? n % kReadSample == 0 : k == "write" ? WritePoint(writes) : true) points.push_back(n);
        writes += k == "write";
    }
    return points;
}

class Recovery : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(Recovery, AfterEveryCommand) {
    const UpdateCase& u = TheUpdate(std::get<0>(GetParam()));
    int shard = std::get<1>(GetParam());
    const Reference& ref = ReferenceOf(u);
    ASSERT_GT(ref.commands, 100u);
    ASSERT_EQ(ref.kinds.size(), ref.commands);
    std::vector<uint64_t> points = CommandPoints(ref);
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

// The 2 MB board's flash with other bytes at the start of its non-critical
// area, in a file for the run of this process.
struct OtherImage {
    fs::path path = fs::temp_directory_path() / ("torlek-other-2m-" + std::to_string(getpid()) + ".bin");
    OtherImage() {
        Workspace ws;
        RunArgs save;
        save.profile = TwoMbBoard();
        save.words = {"SAVED.BIN", "/O"};
        EXPECT_EQ(scenario::Run(Runner::kSim, ws, save).status, 0);
        std::vector<uint8_t> f = ws.Read("SAVED.BIN");
        for (size_t i = 0x80010; i < 0x80400; ++i) f[i] = (uint8_t)(i * 7);
        std::ofstream(path, std::ios::binary).write((const char*)f.data(), (long)f.size());
    }
    ~OtherImage() { fs::remove(path); }
};

// The same model with other bytes of its own in the non-critical area: another
// board on the same disk.
json OtherBoard(const json& profile) {
    if (profile.is_null()) {
        json p = DefaultBoard(json::object());
        for (json& r : p["flash"]["rom"]["regions"])
            if (r["at"] == "0x40000") r["seed"] = 99;
        return p;
    }
    static OtherImage image;
    return TwoMbBoard({{"flash", {{"image", image.path.string()}}}});
}

// An interrupted update, then a run with other options, or the same update on
// another board from the same disk.
struct NextRun {
    std::string what;
    int first;  // TheUpdate(first) is interrupted
    std::vector<std::string> words;
    bool other_board;
};
const NextRun kNext[] = {
    {"then /K", 0, {"NEW.ROM", "/K"}, false},
    {"then plain", 2, {"NEW.ROM"}, false},
    {"then plain", 1, {"NEW.ROM"}, false},
    {"then /Fd", 3, {"NEW.ROM", "/Fd"}, false},
    {"then plain", 5, {"NEW.ROM"}, false},
    {"then /Fd", 7, {"NEW.ROM", "/Fd"}, false},
    {"then another board", 2, {"NEW.ROM", "/A"}, true},
    {"then another board", 6, {"NEW.ROM", "/A"}, true},
};
const int kNexts = (int)(sizeof kNext / sizeof kNext[0]);

// The rule: the second run ends with status 0 and the image of its own update
// on that board (where the first update had not finished a block), or, on the
// same board, stops before any erase naming the command that finishes it and
// leaves the flash and the journal as they were; then the interrupted update,
// run again on its own board, recovers.
void NextPoint(Runner r, const NextRun& c, const json& fault, std::set<size_t>* seen, const std::string& where) {
    const UpdateCase& u = TheUpdate(c.first);
    Workspace ws, other;
    ws.Write("NEW.ROM", u.rom);
    RunArgs args;
    args.profile = WithFlashFault(u.profile, fault);
    args.words = u.words;
    Outcome first = scenario::Run(r, ws, args);
    ASSERT_NE(At(first.report, "/end/kind"), "fault") << where << ": " << first.err;
    const std::string journal = ws.JournalBytes();
    const std::vector<uint8_t> flash = ws.Flash();
    std::string state = std::string(flash.begin(), flash.end()) + "|" + journal + "|" +
                        SlurpIf(ws.state / "flash-incomplete.json");
    if (seen && !seen->insert(std::hash<std::string>()(state)).second) return;
    json base = u.profile.is_null() ? DefaultBoard(json::object()) : u.profile;
    UpdateCase next{where, c.other_board ? OtherBoard(u.profile) : base, u.rom, c.words};
    args.profile = next.profile;
    args.words = next.words;
    if (c.other_board) {
        fs::create_directories(other.state);
        args.state_path = other.state.string();
    }
    Outcome o = scenario::Run(r, ws, args);
    const std::vector<uint8_t> after = c.other_board ? other.Flash() : ws.Flash();
    if (o.status == 0) {
        // Each chunk as the second update leaves it on a fresh board, or (on
        // the same board) as the first had finished it.
        const std::vector<uint8_t>& want = ReferenceOf(next).flash;
        const std::vector<uint8_t>& done = ReferenceOf(u).flash;
        ASSERT_EQ(after.size(), want.size()) << where;
        for (size_t a = 0; a < want.size(); a += 0x1000) {
            auto in = [&](const std::vector<uint8_t>& img) {
                return std::equal(after.begin() + (long)a, after.begin() + (long)a + 0x1000, img.begin() + (long)a);
            };
            if (!in(want) && (c.other_board || !in(done))) {
                ADD_FAILURE() << where << ": status 0, and chunk " << std::hex << a << " is neither " << c.what
                              << "'s image nor the first update's";
                break;
            }
        }
        // Another board leaves the first board's journal as it was; the first
        // board's run below shows that nothing was lost.
        if (!c.other_board) {
            EXPECT_TRUE(ws.Journals().empty()) << where;
            return;
        }
        EXPECT_EQ(ws.JournalBytes(), journal) << where;
    } else {
        // Another board never stops on the first board's journal.
        EXPECT_FALSE(c.other_board) << where << ": status " << o.status;
        EXPECT_EQ(o.status, 0x36) << where << ": " << o.out.substr(o.out.size() > 300 ? o.out.size() - 300 : 0);
        EXPECT_EQ(At(o.report, "/smi/commands/erase"), 0) << where;
        if (!c.other_board) EXPECT_TRUE(after == flash) << where;
        EXPECT_EQ(ws.JournalBytes(), journal) << where;
    }
    args.profile = base;
    args.words = u.words;
    args.state_path.clear();
    Rerun rr;
    rr.first = first;
    rr.second = scenario::Run(r, ws, args);
    rr.after = ws.Flash();
    rr.recovery_file_left = !ws.Journals().empty();
    ExpectRecovered(u, rr, where + ", then the interrupted update again");
}

class NextCommand : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(NextCommand, AfterEveryCommand) {
    const NextRun& c = kNext[std::get<0>(GetParam())];
    int shard = std::get<1>(GetParam());
    const UpdateCase& u = TheUpdate(c.first);
    std::vector<uint64_t> points = CommandPoints(ReferenceOf(u));
    std::set<size_t> seen;
    for (size_t i = (size_t)shard; i < points.size(); i += kStep) {
        NextPoint(Runner::kSim, c, {{"nth", points[i]}, {"power_loss", "after"}}, &seen,
                  u.what + ", power lost after command " + std::to_string(points[i]) + ", " + c.what);
        if (HasFatalFailure() || HasFailure()) return;
    }
}

TEST_P(NextCommand, DuringEraseAndWrite) {
    const NextRun& c = kNext[std::get<0>(GetParam())];
    int shard = std::get<1>(GetParam());
    const UpdateCase& u = TheUpdate(c.first);
    const Reference& ref = ReferenceOf(u);
    std::vector<json> faults;
    for (uint64_t n = 1; n <= ref.erases; ++n)
        faults.push_back({{"command", "erase"}, {"nth", n}, {"power_loss", "during"}});
    for (uint64_t n = 1; n <= ref.writes; ++n)
        if (WritePoint(n - 1)) faults.push_back({{"command", "write"}, {"nth", n}, {"power_loss", "during"}});
    std::set<size_t> seen;
    for (size_t i = (size_t)shard; i < faults.size(); i += kStep) {
        NextPoint(Runner::kSim, c, faults[i], &seen, u.what + ": " + faults[i].dump() + ", " + c.what);
        if (HasFatalFailure() || HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Updates, NextCommand,
                         ::testing::Combine(::testing::Range(0, kNexts), ::testing::Range(0, kShards)));

#ifndef TORLEK_SANITIZED
// TORLEK.EXE runs in the plain build: the sanitizers check the host code.

// TORLEK.EXE: /P /B lost power after the erase of the boot block, then plain;
// /A lost power after the erase of 40000h, then another board.
TEST(NextCommandExe, BootBlockAndAnotherBoard) {
    NextPoint(Runner::kEmu, kNext[2], {{"command", "erase"}, {"block", "0xE0000"}, {"power_loss", "after"}}, nullptr,
              "TORLEK.EXE, /P /B, power lost after the erase of E0000h, then plain");
    NextPoint(Runner::kEmu, kNext[6], {{"command", "erase"}, {"block", "0x40000"}, {"power_loss", "after"}}, nullptr,
              "TORLEK.EXE, /A, power lost after the erase of 40000h, then another board");
}

// TORLEK.EXE itself: the power lost after half the writes, every erase done,
// in the default update and in /P /B on the 2 MB board (the kept-bytes cases
// of both runners are in kept_test.cpp).
class RecoveryExe : public ::testing::TestWithParam<int> {};

TEST_P(RecoveryExe, PowerLostHalfway) {
    const UpdateCase& u = TheUpdate(GetParam());
    const Reference& ref = ReferenceOf(u);
    uint64_t n = ref.writes / 2;
    Point(Runner::kEmu, u, {{"command", "write"}, {"nth", n}, {"power_loss", "after"}}, nullptr,
          u.what + ": TORLEK.EXE, power lost after write " + std::to_string(n));
}

INSTANTIATE_TEST_SUITE_P(Updates, RecoveryExe, ::testing::Values(0, 5));
#endif

}  // namespace
}  // namespace torlek::scenario
