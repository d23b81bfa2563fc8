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

}  // namespace
}  // namespace toolstest
