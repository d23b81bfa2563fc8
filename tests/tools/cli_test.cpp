// The host commands' command lines: every command answers --help and -h with
// its usage on standard output and --version with the project's version
// (status 0), and names a wrong option on standard error (status 2); a board
// profile's relative paths start at the profile's folder wherever a tool is
// run from; `--board default` is the built-in board everywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "flashsvc/flash_service.h"
#include "lh5enc.h"
#include "romkit/romkit.h"
#include "src/version.h"
#include "support.h"

namespace toolstest {
namespace {

using nlohmann::json;

const std::string kBuild = TORLEK_BUILD_DIR;

struct Host {
    std::string name;     // as it calls itself
    std::string command;  // the command line that starts it
};

std::vector<Host> Commands() {
    std::vector<Host> c = {
        {"torlek-rom", TORLEK_ROM_TOOL},
        {"torlek-emu", kBuild + "/torlek-emu"},
        {"torlek-sim", kBuild + "/torlek-sim"},
        {"torlek-fwgen", TORLEK_FWGEN},
    };
    for (const char* sub : {"unpack", "pack", "build", "info", "plan"})
        c.push_back({std::string("torlek-rom ") + sub, std::string(TORLEK_ROM_TOOL) + " " + sub});
#ifdef TORLEK_LH5_BENCH
    c.push_back({"lh5_bench", TORLEK_LH5_BENCH});
#endif
    return c;
}

class HostCommands : public ::testing::Test {
protected:
    void SetUp() override { dir_ = MakeTempDir("cli"); }
    void TearDown() override { RemoveTree(dir_); }
    int Run(const std::string& cmd) {
        int st = Shell(cmd + " >" + dir_ + "/out 2>" + dir_ + "/err");
        out_ = ReadText(dir_ + "/out");
        err_ = ReadText(dir_ + "/err");
        return st;
    }
    std::string dir_, out_, err_;
};

TEST_F(HostCommands, HelpVersionAndAWrongOption) {
    for (const Host& h : Commands()) {
        SCOPED_TRACE(h.name);
        EXPECT_EQ(Run(h.command + " --help"), 0) << err_;
        EXPECT_EQ(out_.rfind("usage: " + h.name + " ", 0), 0u) << out_;
        EXPECT_EQ(err_, "");
        std::string help = out_;
        EXPECT_EQ(Run(h.command + " -h"), 0) << err_;
        EXPECT_EQ(out_, help);

        EXPECT_EQ(Run(h.command + " --version"), 0) << err_;
        EXPECT_EQ(out_, h.name + " (TORLEK) " TORLEK_VERSION "\n");

        for (const char* wrong : {"--no-such-option", "-Z"}) {
            EXPECT_EQ(Run(h.command + " " + wrong), 2) << wrong << ": " << out_ << err_;
            EXPECT_NE(err_.find(h.name + ": unknown option " + wrong), std::string::npos) << err_;
            EXPECT_EQ(out_, "") << wrong;
        }
    }
    // A value left out, and one given to an option that takes none.
    EXPECT_EQ(Run(kBuild + "/torlek-sim --board"), 2);
    EXPECT_NE(err_.find("torlek-sim: option --board needs a value"), std::string::npos) << err_;
    EXPECT_EQ(Run(std::string(TORLEK_ROM_TOOL) + " info x.rom --json=yes"), 2);
    EXPECT_NE(err_.find("torlek-rom info: option --json takes no value"), std::string::npos) << err_;
}

// A profile in another folder whose flash image is named relative to it, used
// from a third folder: the runners and `plan` read the image from the profile's
// folder (the flash saved by /O is the image).
TEST_F(HostCommands, TheProfilesFolderHoldsItsImage) {
    json desc = torlek::sim::flash::FlashService::DefaultFlashSection()["rom"];
    desc["seed"] = 4242;
    Bytes image = torlek::romkit::Build(desc, [](const Bytes& d) { return torlek::lh5enc::Compress(d); });
    Shell("mkdir -p " + dir_ + "/other " + dir_ + "/here/dos");
    WriteFile(dir_ + "/other/img.bin", image);
    WriteFile(dir_ + "/other/board.json", std::string(R"({"flash": {"image": "img.bin"}})"));
    WriteFile(dir_ + "/here/dos/NEW.ROM", image);
    const std::string image_text(image.begin(), image.end());
    struct Case {
        std::string name, command;
    } cases[] = {
        {"torlek-sim", kBuild + "/torlek-sim --board ../other/board.json --dir dos -- SAVED.BIN /O /Q"},
        {"torlek-emu",
         kBuild + "/torlek-emu --board ../other/board.json --dir dos -- " + kBuild + "/TORLEK.EXE SAVED.BIN /O /Q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shell("rm -f " + dir_ + "/here/dos/SAVED.BIN");
        ASSERT_EQ(Run("cd " + dir_ + "/here && " + c.command), 0) << out_ << err_;
        EXPECT_TRUE(ReadText(dir_ + "/here/dos/SAVED.BIN") == image_text);
    }
    // The plan compares the file with the same flash: every block already holds it.
    ASSERT_EQ(Run("cd " + dir_ + "/here && " + TORLEK_ROM_TOOL + " plan dos/NEW.ROM --board ../other/board.json --json"),
              0)
        << err_;
    json plan = json::parse(out_, nullptr, false);
    ASSERT_TRUE(plan.is_object()) << out_;
    EXPECT_EQ(plan["board"]["name"], "board.json");
    EXPECT_EQ(plan["erased"], json::array());
    for (const json& b : plan["blocks"]) EXPECT_TRUE(b["equal"].get<bool>()) << b;
}

// "default" names the built-in board for every command that takes a board;
// a state folder that does not exist is an error of `plan`, not the factory flash.
TEST_F(HostCommands, DefaultBoardAndAMissingStateFolder) {
    json desc = torlek::sim::flash::FlashService::DefaultFlashSection()["rom"];
    WriteFile(dir_ + "/NEW.ROM", torlek::romkit::Build(desc, [](const Bytes& d) { return torlek::lh5enc::Compress(d); }));
    const std::string rom = dir_ + "/NEW.ROM";
    struct Case {
        std::string command;
        int status;
        std::string in_err;  // "" : nothing asked
    } cases[] = {
        {kBuild + "/torlek-sim --board default --dir " + dir_ + " -- SAVED.BIN /O /Q", 0, ""},
        {kBuild + "/torlek-emu --board default --dir " + dir_ + " -- " + kBuild + "/TORLEK.EXE SAVED.BIN /O /Q", 0,
         ""},
        {std::string(TORLEK_ROM_TOOL) + " info " + rom + " --board default", 0, ""},
        {std::string(TORLEK_ROM_TOOL) + " plan " + rom + " --board default", 0, ""},
        {std::string(TORLEK_FWGEN) + " default " + dir_ + "/fw", 0, ""},
        {std::string(TORLEK_ROM_TOOL) + " plan " + rom + " --state " + dir_ + "/no-such-folder", 1,
         "--state " + dir_ + "/no-such-folder: no such folder"},
        {std::string(TORLEK_ROM_TOOL) + " plan " + rom + " " + rom, 2, "more than one ROM file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(Run(c.command), c.status) << err_;
        EXPECT_NE(err_.find(c.in_err), std::string::npos) << err_;
    }
}

// Every command that takes a board reads it through the one loader: the same
// profile is refused by each with the same words, naming the file and the
// field, and a BIOS without a flash service ("flash": null) is the same fact
// to each.
TEST_F(HostCommands, EveryCommandReadsTheBoardAlike) {
    json desc = torlek::sim::flash::FlashService::DefaultFlashSection()["rom"];
    WriteFile(dir_ + "/NEW.ROM", torlek::romkit::Build(desc, [](const Bytes& d) { return torlek::lh5enc::Compress(d); }));
    const std::string rom = dir_ + "/NEW.ROM";
    auto commands = [&](const std::string& board) {
        std::vector<std::pair<std::string, std::string>> c = {
            {"torlek-sim", kBuild + "/torlek-sim --board " + board + " --dir " + dir_ + " -- SAVED.BIN /O /Q"},
            {"torlek-emu", kBuild + "/torlek-emu --board " + board + " --dir " + dir_ + " -- " + kBuild +
                               "/TORLEK.EXE SAVED.BIN /O /Q"},
            {"torlek-rom info", std::string(TORLEK_ROM_TOOL) + " info " + rom + " --board " + board},
            {"torlek-rom plan", std::string(TORLEK_ROM_TOOL) + " plan " + rom + " --board " + board},
            {"torlek-fwgen", std::string(TORLEK_FWGEN) + " " + board + " " + dir_ + "/fw"},
        };
        return c;
    };
    struct Bad {
        const char* profile;
        std::string says;  // after "board profile FILE: "
    } bad[] = {
        {R"({"memroy_kb": 16384})", "field \"memroy_kb\": unknown field"},
        {R"({"xms": {"handles": 0}})", "field \"xms.handles\""},  // a driver's section
        {R"({"flash": {"sise_kb": 1024}})", "field \"flash.sise_kb\": unknown field"},
        {R"({"flash": {"boot_blocks": 99}})", "field \"flash.boot_blocks\""},
        {R"([1, 2])", "must be a JSON object"},
        {R"({"memory_kb": )", "not valid JSON"},
    };
    int n = 0;
    for (const Bad& b : bad) {
        std::string file = dir_ + "/bad" + std::to_string(n++) + ".json";
        WriteFile(file, std::string(b.profile));
        for (const auto& [name, command] : commands(file)) {
            SCOPED_TRACE(name + " " + b.profile);
            int st = Run(command);
            EXPECT_EQ(st, name == "torlek-sim" || name == "torlek-emu" ? 255 : 1) << err_;
            EXPECT_NE(err_.find(name + ": board profile " + file + ": " + b.says), std::string::npos) << err_;
        }
    }
    // No flash service: the program stops at start-up (253), the plan says so,
    // info reads the image without a board, the firmware has no SMI handler's part.
    std::string none = dir_ + "/none.json";
    WriteFile(none, std::string(R"({"name": "bare", "flash": null})"));
    auto c = commands(none);
    EXPECT_EQ(Run(c[0].second), 253) << err_;
    EXPECT_EQ(Run(c[1].second), 253) << err_;
    EXPECT_EQ(Run(c[2].second), 0) << err_;
    EXPECT_NE(out_.find("the BIOS of board bare has no flash service"), std::string::npos) << out_;
    EXPECT_EQ(out_.find("board bare:"), std::string::npos) << out_;  // no board facts
    EXPECT_EQ(Run(c[3].second), 1) << err_;
    EXPECT_NE(err_.find("torlek-rom plan: the board's BIOS has no flash service"), std::string::npos) << err_;
    EXPECT_EQ(Run(c[4].second), 0) << err_;
    EXPECT_NE(ReadText(dir_ + "/fw/torlek_board.h").find("#define TB_HAVE_SERVICE 0"), std::string::npos);
}

}  // namespace
}  // namespace toolstest
