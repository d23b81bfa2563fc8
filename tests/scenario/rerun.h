// An update interrupted by a planned fault, then the same update run again on
// the same board and disk: what each run gave, and the image an update without
// the fault leaves.
#ifndef TORLEK_TESTS_SCENARIO_RERUN_H
#define TORLEK_TESTS_SCENARIO_RERUN_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scenario.h"

namespace torlek::scenario {

// The ROM images of the tests: the demo's newer ROM for the default board, the
// same with a new ME version, and a ROM for board-2m.json (ME version 8 unless
// `me` says otherwise).
std::vector<uint8_t> DefaultBoardRom(bool new_me);
std::vector<uint8_t> TwoMbRom(int me = 8);
nlohmann::json TwoMbBoard(const nlohmann::json& extra = nlohmann::json::object());

struct UpdateCase {
    std::string what;
    nlohmann::json profile;  // the board, without faults
    std::vector<uint8_t> rom;
    std::vector<std::string> words;
};

// A sweep's points split into shards, shard k taking points k, k + step, ...:
// in the plain build `shards` shards, each test of its own, at every point;
// under the sanitizers one shard at every `sanitized`-th point (a shard first
// runs the update once without a fault, which costs more there than the
// points). Only the shards that run are registered.
#ifdef TORLEK_SANITIZED
constexpr int SweepShards(int) { return 1; }
constexpr size_t SweepStep(size_t, size_t sanitized) { return sanitized; }
#else
constexpr int SweepShards(int shards) { return shards; }
constexpr size_t SweepStep(size_t shards, size_t) { return shards; }
#endif

// The runners of these tests: both, or under the sanitizers the host build only
// (TORLEK.EXE runs in the plain build; the sanitizers check the host code).
std::vector<Runner> TestRunners();

// The profile with a fault list for the flash service.
nlohmann::json WithFlashFault(const nlohmann::json& profile, const nlohmann::json& fault);

// The flash an uninterrupted run of the update leaves on a fresh board, and
// the SMI commands it takes (cached per update).
struct Reference {
    std::vector<uint8_t> flash;
    uint64_t commands = 0, reads = 0, erases = 0, writes = 0;
    std::vector<std::string> kinds;  // of every command in order: kinds[n - 1] for command n
    std::vector<uint32_t> erased;    // the blocks erased
    std::map<uint32_t, uint64_t> read_kb;  // KB read per block
};
const Reference& ReferenceOf(const UpdateCase& u);

struct Rerun {
    Outcome first, second;
    std::vector<uint8_t> after;  // the flash after the second run
    bool recovery_file_left = false;
};

// The update with `fault` planned on a fresh board, then the same update again
// without it.
Rerun InterruptThenRerun(Runner r, const UpdateCase& u, const nlohmann::json& fault);

// Checks that the second run ended with status 0, left the reference image and
// no recovery file, and that its report says the board would start.
void ExpectRecovered(const UpdateCase& u, const Rerun& rr, const std::string& where);

}  // namespace torlek::scenario

#endif
