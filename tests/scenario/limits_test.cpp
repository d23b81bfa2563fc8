// A resident program that moves memory through the BIOS (INT 15h AH=87h) on
// every timer tick takes the 4 GB limits of flat real mode away again and
// again: the update, the save and the boot-block update still end with the
// intended flash and the same console, on the flat path and through XMS.
#include <gtest/gtest.h>

#include "scenario.h"

namespace torlek::scenario {
namespace {

using nlohmann::json;

struct Ran {
    Outcome o;
    std::vector<uint8_t> flash, saved;
};

Ran RunOn(Runner r, const json& profile, const std::vector<std::string>& words, const std::vector<uint8_t>& rom) {
    Workspace ws;
    ws.Write("NEW.ROM", rom);
    RunArgs args;
    args.profile = DefaultBoard(profile);
    args.words = words;
    Ran ran;
    ran.o = scenario::Run(r, ws, args);
    ran.flash = ws.Flash();
    if (words.size() > 1 && words[1] == "/O") ran.saved = ws.Read(words[0]);
    return ran;
}

TEST(LostLimits, ABlockMoverOnEveryTickChangesNothing) {
    const std::vector<uint8_t> rom = BuildRom(DemoRomDescription());
    const std::vector<std::vector<std::string>> runs = {{"NEW.ROM"}, {"SAVED.BIN", "/O"}, {"NEW.ROM", "/P", "/B"}};
    for (Runner r : {Runner::kEmu, Runner::kSim}) {
        for (bool xms : {false, true}) {
            for (const auto& words : runs) {
                SCOPED_TRACE(std::string(RunnerName(r)) + (xms ? " xms " : " flat ") + words[0] + " " +
                             (words.size() > 1 ? words[1] : ""));
                json plain = xms ? json{{"xms", true}} : json::object();
                json ticking = plain;
                ticking["tick_block_move"] = true;
                Ran a = RunOn(r, plain, words, rom), b = RunOn(r, ticking, words, rom);
                ASSERT_EQ(a.o.status, 0) << a.o.err;
                EXPECT_EQ(b.o.status, 0) << b.o.err << At(b.o.report, "/end");
                EXPECT_TRUE(b.o.out == a.o.out) << "console: ..." << b.o.out.substr(b.o.out.size() > 200 ? b.o.out.size() - 200 : 0);
                EXPECT_TRUE(b.flash == a.flash);
                EXPECT_TRUE(b.saved == a.saved);
                EXPECT_EQ(At(b.o.report, "/smi/commands"), At(a.o.report, "/smi/commands"));
                EXPECT_GT(At(b.o.report, "/int15/tick_moves").get<int>(), 0);
                // The caller did take the limits away under the program's feet.
                if (!xms && words[0] == "NEW.ROM") EXPECT_GT(At(b.o.report, "/final/gp_faults").get<int>(), 0);
                EXPECT_EQ(At(a.o.report, "/final/gp_faults"), 0);
            }
        }
    }
}

}  // namespace
}  // namespace torlek::scenario
