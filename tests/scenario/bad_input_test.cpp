// A state folder or a profile the runners cannot use: each runner says what is
// wrong, ends with status 255 and writes a report, and the board's state stays
// as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "scenario.h"

namespace torlek::scenario {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each case first makes a good save with /O, then spoils one thing and repeats the same command,
// so a refusal can only come from the spoiled file or profile.
TEST(BadInput, StateAndProfileTheRunnersCannotUseAreRefused) {
    struct Case {
        const char* name;
        const char* file;      // in the state folder; "" for none
        const char* contents;  // nullptr: a folder of that name
        json profile;          // null: the built-in board
        // Matched as a substring, so a case may leave out part of the message, as the one past 32
        // bits leaves out the quoted value. It must not be empty, since an empty string is found
        // in any text.
        const char* told;      // in the report's reason and on standard error
    } cases[] = {
        {"incomplete list of a non-address", "flash-incomplete.json", "[\"zz\"]", nullptr, "\"zz\" is not a flash address"},
        {"incomplete list of an empty string", "flash-incomplete.json", "[\"\"]", nullptr, "\"\" is not a flash address"},
        {"incomplete list past 32 bits", "flash-incomplete.json", "[\"0x1ffffffffffffffff\"]", nullptr,
         "is not a flash address"},
        {"incomplete list of a number", "flash-incomplete.json", "[16]", nullptr, "16 is not a flash address"},
        {"incomplete list not JSON", "flash-incomplete.json", "[\"0x0", nullptr, "flash-incomplete.json: not a list"},
        {"incomplete list a folder", "flash-incomplete.json", nullptr, nullptr, "flash-incomplete.json: not a regular file"},
        {"cuts of a non-address", "flash-cuts.json", "{\"0x000F0000\": \"half\"}", nullptr,
         "is not a block and \"erase\" or the address of a write"},
        {"cuts of no block", "flash-cuts.json", "{\"0x000F0400\": \"erase\"}", nullptr, "no block of this flash"},
        {"cuts a list", "flash-cuts.json", "[]", nullptr, "flash-cuts.json: not an object"},
        {"CMOS a folder", "cmos.bin", nullptr, nullptr, "cmos.bin: not a regular file"},
        {"board.json a folder", "board.json", nullptr, nullptr, "board.json: not a regular file"},
        {"board.json of a number past JSON's", "board.json", "{\"reset_count\": 1E400}", nullptr,
         "board.json: not valid JSON"},
        {"flash image a folder", "", "", json{{"flash", {{"image", "."}}}}, "\"flash.image\": cannot read"},
    };
    for (const Case& c : cases) {
        for (Runner r : {Runner::kEmu, Runner::kSim}) {
            SCOPED_TRACE(std::string(c.name) + " on " + RunnerName(r));
            // A fresh workspace for each case and runner keeps a planted file from reaching the
            // next run.
            Workspace ws;
            RunArgs save;
            save.words = {"SAVED.BIN", "/O"};
            // This run must succeed, or there is no sound image to compare with later; ASSERT ends
            // the whole test here, not just this case.
            ASSERT_EQ(scenario::Run(r, ws, save).status, 0);
            const std::vector<uint8_t> before = ws.Flash();
            // An empty name plants nothing: the flash image case spoils only the profile, whose
            // "." names a folder where a file is needed.
            if (*c.file) {
                fs::path p = ws.state / c.file;
                // The save may have left a regular file of this name, and create_directory would
                // throw on it. Removing a name that does not exist is no error.
                fs::remove(p);
                // The temporary stream closes at the end of the statement, so the contents are
                // written out before the next run reads them.
                if (c.contents) std::ofstream(p) << c.contents;
                else fs::create_directory(p);
            }
            RunArgs args;
            args.profile = c.profile;
            args.words = {"SAVED.BIN", "/O"};
            Outcome o = scenario::Run(r, ws, args);
            EXPECT_EQ(o.status, 255) << o.err;
            EXPECT_EQ(At(o.report, "/end/kind"), "complaint") << o.err;
            const json reason = At(o.report, "/end/reason");
            // A reason that is not a string counts as empty text, so the check fails and prints it
            // instead of throwing from get.
            EXPECT_NE((reason.is_string() ? reason.get<std::string>() : "").find(c.told), std::string::npos) << reason;
            EXPECT_NE(o.err.find(c.told), std::string::npos) << o.err;
            EXPECT_TRUE(ws.Flash() == before);
        }
    }
}

}  // namespace
}  // namespace torlek::scenario
