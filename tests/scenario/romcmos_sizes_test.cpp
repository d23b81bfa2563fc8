// CMOS defaults from the ROM file on images smaller than 512 KB and larger
// than 1 MB: the setup module is found through the module chain the checksums
// walk, with the pointer rules of the image's size (/L3 finds it the same way).
#include <gtest/gtest.h>

#include <fstream>

#include "lh5enc.h"
#include "romkit/romkit.h"
#include "scenario.h"

namespace torlek::scenario {
namespace {

using nlohmann::json;
using Bytes = std::vector<uint8_t>;

// Builds a ROM image per board, updates with it under each runner in a fresh workspace, and
// compares the saved CMOS with a table generated from the seed in the ROM description. The optimal
// and failsafe seeds differ (5 and 6), and /L2 is checked against 5. Only the 2048 KB image marks
// its setup module for compression.
TEST(CmosDefaultsFromTheRomFile, EveryImageSize) {
    struct Case {
        const char* board;
        json rom;
    } cases[] = {
        {"board-256k.json",
         {{"size_kb", 256},
          {"header", {{"at", "0x10000"}}},
          {"modules",
           {{{"at", "0x10100"}, {"type", 16}, {"size", "0x1000"}},
            {{"pieces", {{{"at", "0x12000"}, {"size", "0x800"}}, {{"at", "0x30000"}, {"size", "0x400"}}}}},
            {{"at", "0x14000"}, {"setup", {{"optimal_seed", 5}, {"failsafe_seed", 6}, {"checksum", "0x3C"}}}},
            {{"at", "0x20000"}, {"type", 17}, {"size", "0x8000"}}}},
          {"romid", {{"text", "ZXA20256"}, {"at", "0x3C100"}}}}},
        {"board-2m.json",
         {{"size_kb", 2048},
          {"header", {{"at", "0x100000"}}},
          {"modules",
           {{{"at", "0x100100"}, {"type", 16}, {"size", "0x1000"}},
            {{"pieces", {{{"at", "0x102000"}, {"size", "0x800"}}, {{"at", "0x160000"}, {"size", "0x400"}}}}},
            {{"at", "0x120000"},
             {"setup", {{"optimal_seed", 5}, {"failsafe_seed", 6}, {"checksum", "0x3C"}}},
             {"compress", true}},
            {{"at", "0x140000"}, {"type", 17}, {"size", "0x8000"}}}},
          {"romid", {{"text", "ZXB20108"}, {"at", "0x1F0100"}}}}},
    };
    struct Level {
        const char* word;
        uint32_t seed;
        const char* message;
    } levels[] = {{"/L2", 5, " Rom file Optimal CMOS defaults were loaded.\n"}};
    for (const Case& c : cases) {
        // Built once per board, so both runners get the same bytes.
        Bytes rom = romkit::Build(c.rom, [](const Bytes& v) { return lh5enc::Compress(v); });
        for (const Level& l : levels) {
            const Bytes table = romkit::DefaultsTable(l.seed);
            for (Runner r : {Runner::kEmu, Runner::kSim}) {
                SCOPED_TRACE(std::string(c.board) + " " + l.word + " " + RunnerName(r));
                Workspace ws;
                ws.Write("NEW.ROM", rom);
                RunArgs args;
                args.profile = Profile(c.board);
                args.words = {"NEW.ROM", l.word};
                Outcome o = scenario::Run(r, ws, args);
                EXPECT_EQ(o.status, 0) << o.err;
                std::string want = Dos(l.message);
                // The min keeps the start of substr in range: output shorter than the message is
                // compared whole and fails the check, where an unsigned underflow would throw.
                EXPECT_EQ(o.out.substr(o.out.size() - std::min(o.out.size(), want.size())), want);
                json smis = At(o.report, "/cmos_defaults/requests");
                // At gives null for a missing path, so a run without this report entry stops here,
                // before smis[0] is indexed.
                ASSERT_TRUE(smis.is_array() && smis.size() == 1) << o.report.dump().substr(0, 300);
                EXPECT_EQ(smis[0]["accepted"], true);
                std::ifstream f(ws.state / "cmos.bin", std::ios::binary);
                Bytes cmos((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
                // A missing cmos.bin reads as an empty vector; this assertion ends the test before
                // the loop below would index past its end.
                ASSERT_EQ(cmos.size(), 256u);
                // Table entry 0 belongs to register 0x10 and entry 29 to register 0x2D.
                for (int k = 0; k < 30; ++k) EXPECT_EQ(cmos[0x10 + k], table[k]) << "register " << 0x10 + k;
                EXPECT_EQ(cmos[0x60], 0x3C);  // the setup checksum byte
            }
        }
    }
}

}  // namespace
}  // namespace torlek::scenario
