// Whether the board would still start, as its report tells it (smi.would_start),
// judged from what its boot block holds: a boot block that a cut erase or write
// left blank, half erased or with a kilobyte half programmed stays so however
// often it is read (a save reads every block) until an update writes it whole
// again.
#include <gtest/gtest.h>

#include <filesystem>

#include "rerun.h"
#include "scenario.h"

namespace torlek::scenario {
namespace {

using nlohmann::json;

struct Judged {
    int status;
    json would_start, incomplete;
};

Judged RunOn(Runner r, const Workspace& ws, const json& profile, const std::vector<std::string>& words) {
    RunArgs args;
    args.profile = profile;
    args.words = words;
    Outcome o = scenario::Run(r, ws, args);
    return {o.status, At(o.report, "/smi/would_start"), At(o.report, "/smi/incomplete")};
}

TEST(WouldStart, JudgedFromTheBootBlocksContents) {
    const json board = DefaultBoard(json::object());
    const std::vector<std::string> update = {"NEW.ROM", "/P", "/B", "/A"}, save = {"OLD.ROM", "/O"};
    struct Case {
        const char* name;
        json fault;  // on the top boot block, F0000h
        json left;   // the blocks left unfinished: the erase pass erases E0000h first
    } cases[] = {
        {"erased, then the power went", {{"command", "erase"}, {"block", "0xF0000"}, {"power_loss", "after"}},
         {"0x000E0000", "0x000F0000"}},
        {"half erased", {{"command", "erase"}, {"block", "0xF0000"}, {"power_loss", "during"}},
         {"0x000E0000", "0x000F0000"}},
        // Its fifth kilobyte, F1000h, is code from end to end: half of it is
        // left erased.
        {"a kilobyte of code half written",
         {{"command", "write"}, {"block", "0xF0000"}, {"nth", 5}, {"power_loss", "during"}}, {"0x000F0000"}},
    };
    for (const Case& c : cases) {
        for (Runner r : TestRunners()) {
            SCOPED_TRACE(std::string(c.name) + " on " + RunnerName(r));
            Workspace ws;
            ws.Write("NEW.ROM", BuildRom(DemoRomDescription()));
            Judged cut = RunOn(r, ws, WithFlashFault(board, c.fault), update);
            EXPECT_EQ(cut.would_start, false);
            for (int i = 0; i < 2; ++i) {
                Judged saved = RunOn(r, ws, board, save);
                EXPECT_EQ(saved.status, 0);
                EXPECT_EQ(saved.would_start, false) << "save " << i;
                EXPECT_EQ(saved.incomplete, c.left) << "save " << i;
            }
            Judged again = RunOn(r, ws, board, update);
            EXPECT_EQ(again.status, 0);
            EXPECT_EQ(again.would_start, true);
            EXPECT_EQ(again.incomplete, json::array());
        }
    }
}

// A flash put into the state folder with an erased boot block, no run having
// left it so: the board would not start.
TEST(WouldStart, ABlankBootBlockWithoutHistory) {
    for (Runner r : TestRunners()) {
        SCOPED_TRACE(RunnerName(r));
        Workspace ws;
        ASSERT_EQ(RunOn(r, ws, nullptr, {"OLD.ROM", "/O"}).would_start, true);
        std::vector<uint8_t> flash = ws.Flash();
        std::fill(flash.begin() + 0xF0000, flash.end(), 0xFF);
        ws.Write("OLD.ROM", flash);
        std::filesystem::copy_file(ws.dir / "OLD.ROM", ws.state / "flash.bin",
                                   std::filesystem::copy_options::overwrite_existing);
        Judged j = RunOn(r, ws, nullptr, {"OLD.ROM", "/O"});
        EXPECT_EQ(j.status, 0);
        EXPECT_EQ(j.would_start, false);
        EXPECT_EQ(j.incomplete, json::array());
    }
}

}  // namespace
}  // namespace torlek::scenario
