// The map of a run: what the board's report and flash say about each block,
// and --map on both runners.
#include <algorithm>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "flashsvc/flash_service.h"
#include "sim/board/board_map.h"
#include "lh5enc.h"
#include "romkit/romkit.h"
#include "support.h"

namespace toolstest {
namespace {

using nlohmann::json;
using namespace torlek::flashmap;
using torlek::sim::flash::FlashProfile;
using torlek::sim::flash::FlashService;
using torlek::sim::flash::ParseFlashSection;

std::map<uint32_t, Fate> Fates(const FlashMap& m) {
    std::map<uint32_t, Fate> f;
    for (const Block& b : m.blocks) f[b.address] = b.fate;
    return f;
}

TEST(RunMap, RegionsAsTheProgramSeesThem) {
    struct Case {
        const char* profile;
        std::map<uint32_t, Region> some;  // block start -> region
        const char* note;                 // "" : no correction
    } cases[] = {
        {"default-flash.json",
         {{0x00000, Region::kDescriptor}, {0x10000, Region::kMe}, {0x20000, Region::kMe},
          {0x30000, Region::kMainBios}, {0x40000, Region::kNonCritical}, {0xD0000, Region::kNvram},
          {0xE0000, Region::kBootBlock}, {0xF0000, Region::kBootBlock}},
         ""},
        // The tables name one boot block and an NVRAM start of E0000h; the
        // program makes them two boot blocks and D0000h.
        {"board-1m-fixup.json",
         {{0xC0000, Region::kMainBios}, {0xD0000, Region::kNvram}, {0xE0000, Region::kBootBlock},
          {0xF0000, Region::kBootBlock}},
         "boot blocks"},
        // 8 KB blocks: nothing is corrected; the NVRAM is the two 8 KB blocks.
        {"board-512k.json",
         {{0xF0000, Region::kMainBios}, {0xF8000, Region::kNvram}, {0xFA000, Region::kNvram},
          {0xFC000, Region::kBootBlock}},
         ""},
        // An ME range outside the descriptor: the program keeps ME bytes only
        // inside it, and programs that block as main BIOS.
        {R"({"flash": {"descriptor": {"descriptor": {"start": "0x0", "size": "0x10000"},
                                      "me": {"start": "0x20000", "size": "0x10000"},
                                      "noncritical": {"start": "0x40000", "size": "0x10000"}}}})",
         {{0x00000, Region::kDescriptor}, {0x20000, Region::kMainBios}, {0x40000, Region::kNonCritical}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        json j = c.profile[0] == '{' ? json::parse(c.profile)
                                     : json::parse(ReadText(std::string(TORLEK_SOURCE_DIR) + "/sim/profiles/" + c.profile));
        FlashProfile p = ParseFlashSection(j["flash"]);
        std::map<uint32_t, Region> got;
        for (const Block& b : BoardBlocks(p)) got[b.address] = b.region;
        for (const auto& [a, r] : c.some) EXPECT_EQ(got[a], r) << AddressText(a);
        FlashMap m = MapOfRun(p, json::object(), {}, {}, "t");
        bool noted = false;
        for (const auto& n : m.notes) noted = noted || (*c.note && n.find(c.note) != std::string::npos);
        EXPECT_EQ(noted, *c.note != 0);
    }
}

// One order of the program's tests for a block in more than one region, by
// its tests or by the names a plan lists them with.
TEST(RunMap, ABlockInSeveralRegionsTakesTheFirstTestsRegion) {
    struct Case {
        std::vector<std::string> in;  // the tests passed, as a plan names them
        Region want;
    } cases[] = {
        {{}, Region::kMainBios},
        {{"descriptor"}, Region::kDescriptor},
        {{"descriptor", "ME"}, Region::kMe},
        {{"descriptor", "ME", "non-critical", "NVRAM", "boot block"}, Region::kMe},
        {{"ME"}, Region::kMainBios},  // the staging keeps ME bytes inside the descriptor only
        {{"ME", "boot block"}, Region::kBootBlock},
        {{"descriptor", "non-critical"}, Region::kDescriptor},
        {{"non-critical", "NVRAM"}, Region::kNonCritical},
        {{"non-critical", "boot block"}, Region::kNonCritical},
        {{"NVRAM", "boot block"}, Region::kBootBlock},
        {{"boot block", "NVRAM"}, Region::kBootBlock},  // the order of the names does not count
        {{"NVRAM"}, Region::kNvram},
        {{"main BIOS"}, Region::kMainBios},
    };
    for (const Case& c : cases) {
        std::string names;
        for (const std::string& n : c.in) names += "[" + n + "]";
        SCOPED_TRACE(names);
        RegionTests t;
        for (const std::string& n : c.in) {
            t.descriptor |= n == "descriptor", t.me |= n == "ME", t.noncritical |= n == "non-critical";
            t.nvram |= n == "NVRAM", t.boot_block |= n == "boot block";
        }
        EXPECT_EQ(RegionOf(t), c.want);
        EXPECT_EQ(RegionOf(c.in), c.want);
    }
}

TEST(RunMap, EachBlocksFateFromTheReportAndTheFlash) {
    FlashProfile p = ParseFlashSection(nullptr);
    const std::vector<uint8_t> flash = FlashService(nullptr).contents();
    std::vector<uint8_t> rom = flash;
    // The file differs from the flash in these blocks.
    for (uint32_t a : {0x10000u, 0x50000u, 0x60000u, 0xA0000u, 0xB0000u, 0xC0000u, 0xD0000u, 0xF0000u}) rom[a + 5] ^= 1;
    json smi = {{"erased", {"0x00050000", "0x00080000", "0x00090000", "0x000A0000", "0x000B0000", "0x000C0000"}},
                {"written_kb", {{"0x00050000", 64}, {"0x00090000", 10}, {"0x000A0000", 64}, {"0x000B0000", 2}}},
                {"failed", {{{"kind", "erase"}, {"address", "0x000C0000"}, {"status", 8}},
                            {{"kind", "enable"}, {"address", nullptr}, {"status", 1}}}},
                {"power_lost", true},
                {"power_loss", {{"kind", "write"}, {"address", "0x000B0800"}, {"when", "during"}}}};
    json report = {{"smi", smi}, {"end", {{"kind", "power_loss"}, {"reason", "planned"}}}, {"exit_status", 255}};
    // After the run the programmed blocks hold the file's bytes.
    std::vector<uint8_t> after = flash;
    std::memcpy(after.data() + 0x50000, rom.data() + 0x50000, 0x10000);
    std::memcpy(after.data() + 0xA0000, rom.data() + 0xA0000, 0x10000);

    FlashMap m = MapOfRun(p, report, after, rom, "t");
    std::map<uint32_t, Fate> f = Fates(m);
    EXPECT_EQ(f[0x50000], Fate::kProgrammed);
    EXPECT_EQ(f[0xA0000], Fate::kProgrammed);
    EXPECT_EQ(f[0xB0000], Fate::kPowerLost);  // the power went in its write
    EXPECT_EQ(f[0xC0000], Fate::kFailed);
    EXPECT_EQ(f[0x80000], Fate::kErased);  // erased, nothing written
    EXPECT_EQ(f[0x90000], Fate::kErased);  // erased, 10 KB written
    EXPECT_EQ(f[0x30000], Fate::kEqual);
    EXPECT_EQ(f[0x60000], Fate::kKept);       // main BIOS, differs, left alone
    EXPECT_EQ(f[0xD0000], Fate::kKept);       // NVRAM
    EXPECT_EQ(f[0xF0000], Fate::kKept);       // boot block
    EXPECT_EQ(f[0x10000], Fate::kProtected);  // ME
    EXPECT_EQ(f[0x00000], Fate::kEqual);
    EXPECT_FALSE(m.outcome_ok);
    for (const Block& b : m.blocks) {
        if (b.address == 0xC0000) EXPECT_EQ(b.note, "erase at 000C0000 failed (status 8)");
        if (b.address == 0xB0000) EXPECT_EQ(b.note, "power lost during the write at 000B0800");
        if (b.address == 0x50000) EXPECT_EQ(b.note, "");
        if (b.address == 0x90000) EXPECT_EQ(b.note, "10 of 64 KB written");
    }

    // A programmed block that does not hold the file's bytes says so, when
    // the flash after the run is known.
    FlashMap known = MapOfRun(p, report, flash, rom, "t");
    FlashMap unknown = MapOfRun(p, report, flash, rom, "t", /*after_known=*/false);
    for (size_t i = 0; i < known.blocks.size(); ++i)
        if (known.blocks[i].address == 0x50000) {
            EXPECT_EQ(known.blocks[i].note, "does not hold the ROM file's bytes");
            EXPECT_EQ(unknown.blocks[i].note, "");
        }

    // Without a ROM file (a save) nothing is compared; a write-protected part
    // protects what it keeps.
    f = Fates(MapOfRun(p, json::object(), flash, {}, "t"));
    for (const auto& [a, fate] : f) EXPECT_EQ(fate, Fate::kUntouched) << AddressText(a);
    json wp = FlashService::DefaultFlashSection();
    wp["write_protect"]["flag"] = 1;
    f = Fates(MapOfRun(ParseFlashSection(wp), json::object(), flash, rom, "t"));
    EXPECT_EQ(f[0x60000], Fate::kProtected);
    EXPECT_EQ(f[0x30000], Fate::kEqual);
}

// --map on both runners, on the demo's update of the default board.
class RunnersMap : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTempDir("runmap");
        json rom = json::parse(ReadText(std::string(TORLEK_SOURCE_DIR) + "/demo/new-rom.json"));
        new_rom_ = torlek::romkit::Build(rom, [](const Bytes& d) { return torlek::lh5enc::Compress(d); });
    }
    void TearDown() override { RemoveTree(dir_); }
    // Runs the update on a fresh board; the map's text.
    std::string Run(const std::string& runner, const json& profile, json* report, int* status) {
        std::string d = dir_ + "/" + runner + std::to_string(++runs_);
        Shell("mkdir -p " + d + "/dos " + d + "/state");
        WriteFile(d + "/dos/NEW.ROM", new_rom_);
        std::string board;
        if (!profile.is_null()) {
            WriteFile(d + "/board.json", profile.dump());
            board = " --board " + d + "/board.json";
        }
        std::string cmd = std::string(TORLEK_BUILD_DIR) + "/" + runner + board + " --dir " + d + "/dos --state " + d +
                          "/state --report " + d + "/r.json --map " + d + "/map.svg -- " +
                          (runner == "torlek-emu" ? std::string(TORLEK_BUILD_DIR) + "/TORLEK.EXE " : "") +
                          "NEW.ROM /P /B >" + d + "/out 2>" + d + "/err";
        *status = Shell(cmd);
        *report = json::parse(ReadText(d + "/r.json"), nullptr, false);
        after_ = ReadText(d + "/state/flash.bin");
        return ReadText(d + "/map.svg");
    }
    std::string dir_, after_;
    Bytes new_rom_;
    int runs_ = 0;
};

TEST_F(RunnersMap, BothRunnersDrawWhatTheRunDid) {
    json report;
    int status;
    std::string sim_map = Run("torlek-sim", nullptr, &report, &status);
    ASSERT_EQ(status, 0);
    Svg svg = ParseSvg(sim_map);
    ASSERT_TRUE(svg.parsed) << sim_map;
    ASSERT_EQ(svg.blocks.size(), 16u);
    std::set<std::string> erased;
    for (const json& e : report["smi"]["erased"]) erased.insert(e.get<std::string>().substr(2));
    ASSERT_FALSE(erased.empty());
    for (const SvgBlock& b : svg.blocks) {
        SCOPED_TRACE(b.address);
        uint32_t a = (uint32_t)std::stoul(b.address, nullptr, 16);
        bool holds_new = after_.compare(a, 0x10000, std::string(new_rom_.begin() + a, new_rom_.begin() + a + 0x10000)) == 0;
        if (erased.count(b.address)) EXPECT_EQ(b.fate_text, "programmed");
        else if (holds_new) EXPECT_EQ(b.fate_text, "already equal");
        else EXPECT_TRUE(b.fate_text == "kept" || b.fate_text == "protected") << b.fate_text;
    }
    EXPECT_EQ(svg.outcome, "the program ended with exit status 0");

    // The real program under the emulator: the same run, the same picture.
    std::string emu_map = Run("torlek-emu", nullptr, &report, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(emu_map, sim_map);
}

// The plan's picture of the same update, drawn before the run: every block
// carries the label the run's picture then gives it (programmed, already
// equal, kept, protected), in the colour of the same region.
TEST_F(RunnersMap, ThePlansMapShowsWhatTheRunThenDoes) {
    std::string d = dir_ + "/plan";
    Shell("mkdir -p " + d);
    WriteFile(d + "/NEW.ROM", new_rom_);
    ASSERT_EQ(Shell(std::string(TORLEK_ROM_TOOL) + " plan " + d + "/NEW.ROM --map " + d + "/plan.svg -- /P /B >" +
                    d + "/out 2>&1"),
              0)
        << ReadText(d + "/out");
    Svg plan = ParseSvg(ReadText(d + "/plan.svg"));
    ASSERT_TRUE(plan.parsed);
    EXPECT_NE(std::find(plan.legend.begin(), plan.legend.end(), "programmed"), plan.legend.end());
    json report;
    int status;
    Svg run = ParseSvg(Run("torlek-sim", nullptr, &report, &status));
    ASSERT_EQ(status, 0);
    ASSERT_EQ(plan.blocks.size(), run.blocks.size());
    int programmed = 0;
    for (size_t i = 0; i < plan.blocks.size(); ++i) {
        SCOPED_TRACE(plan.blocks[i].address);
        EXPECT_EQ(plan.blocks[i].address, run.blocks[i].address);
        EXPECT_EQ(plan.blocks[i].rect_fill, run.blocks[i].rect_fill);  // the same region
        EXPECT_EQ(plan.blocks[i].fate_text, run.blocks[i].fate_text);
        programmed += plan.blocks[i].fate_text == "programmed";
    }
    EXPECT_EQ(programmed, 5);  // four main blocks and the boot block
    EXPECT_EQ(plan.outcome, "would finish with exit status 0");
    std::string text = ReadText(d + "/plan.svg");
    EXPECT_NE(text.find("plan: what TORLEK " + d + "/NEW.ROM /P /B will do on the default board"), std::string::npos);
    EXPECT_NE(text.find("what will happen"), std::string::npos);
}

// A board whose non-critical area covers its NVRAM block and the first boot
// block: the plan's picture shows each block in the region the run's does.
TEST_F(RunnersMap, ThePlanAndTheRunAgreeOnOverlappingRegions) {
    json profile = {{"flash",
                     {{"descriptor",
                       {{"descriptor", {{"start", "0x0"}, {"size", "0x30000"}}},
                        {"me", {{"start", "0x10000"}, {"size", "0x20000"}}},
                        {"noncritical", {{"start", "0xD0000"}, {"size", "0x20000"}}}}}}}};
    std::string d = dir_ + "/plan";
    Shell("mkdir -p " + d);
    WriteFile(d + "/NEW.ROM", new_rom_);
    WriteFile(d + "/board.json", profile.dump());
    ASSERT_EQ(Shell(std::string(TORLEK_ROM_TOOL) + " plan " + d + "/NEW.ROM --board " + d + "/board.json --map " + d +
                    "/plan.svg -- /P /B >" + d + "/out 2>&1"),
              0)
        << ReadText(d + "/out");
    Svg plan = ParseSvg(ReadText(d + "/plan.svg"));
    ASSERT_TRUE(plan.parsed);
    json report;
    int status;
    Svg run = ParseSvg(Run("torlek-sim", profile, &report, &status));
    ASSERT_EQ(status, 0);
    ASSERT_EQ(plan.blocks.size(), run.blocks.size());
    for (size_t i = 0; i < plan.blocks.size(); ++i) {
        SCOPED_TRACE(plan.blocks[i].address);
        EXPECT_EQ(plan.blocks[i].address, run.blocks[i].address);
        EXPECT_EQ(plan.blocks[i].rect_fill, run.blocks[i].rect_fill);
        const std::string& a = plan.blocks[i].address;
        if (a == "000D0000" || a == "000E0000") EXPECT_EQ(run.blocks[i].rect_fill, RegionColour(Region::kNonCritical));
    }
}

// A plan the program would refuse draws the board's blocks, none touched, and
// the refusal; its title names the profile file it was given.
TEST_F(RunnersMap, ARefusedPlanDrawsTheBoardAndTheRefusal) {
    std::string d = dir_ + "/refused";
    Shell("mkdir -p " + d);
    WriteFile(d + "/NEW.ROM", new_rom_);  // 1 MB for a 2 MB part
    WriteFile(d + "/two-mb.json", std::string("{\"flash\": {\"size_kb\": 2048}}"));
    ASSERT_EQ(Shell(std::string(TORLEK_ROM_TOOL) + " plan " + d + "/NEW.ROM --board " + d + "/two-mb.json --map " + d +
                    "/plan.svg >" + d + "/out 2>&1"),
              1)
        << ReadText(d + "/out");
    std::string text = ReadText(d + "/plan.svg");
    Svg plan = ParseSvg(text);
    ASSERT_TRUE(plan.parsed);
    ASSERT_FALSE(plan.blocks.empty());
    for (const SvgBlock& b : plan.blocks) EXPECT_EQ(b.fate_text, "not touched") << b.address;
    EXPECT_NE(plan.outcome.find("would be refused: ROM file size does not match existing BIOS size."),
              std::string::npos)
        << plan.outcome;
    EXPECT_NE(text.find("on board two-mb.json"), std::string::npos);
}

TEST_F(RunnersMap, FailuresAndPowerLossAreMarkedAtTheirBlock) {
    struct Case {
        json fault;
        const char* block;
        std::map<std::string, std::string> fates;  // address -> fate text
    } cases[] = {
        {{{"command", "erase"}, {"block", "0xA0000"}, {"status", 8}}, "000A0000",
         {{"000A0000", "failed"}, {"00050000", "erased, not written"}}},
        // The erase pass has erased A0000h-C0000h when the power goes in the
        // third write of B0000h: C0000h is left erased.
        {{{"command", "write"}, {"block", "0xB0000"}, {"nth", 3}, {"power_loss", "during"}}, "000B0000",
         {{"000B0000", "power lost"}, {"000C0000", "erased, not written"}, {"000A0000", "programmed"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        json profile = {{"flash", FlashService::DefaultFlashSection()}};
        profile["flash"]["faults"] = json::array({c.fault});
        json report;
        int status;
        Svg svg = ParseSvg(Run("torlek-sim", profile, &report, &status));
        EXPECT_NE(status, 0);
        ASSERT_EQ(svg.blocks.size(), 16u);
        std::map<std::string, std::string> got;
        for (const SvgBlock& b : svg.blocks) got[b.address] = b.fate_text;
        for (const auto& [a, fate] : c.fates) EXPECT_EQ(got[a], fate) << a;
        EXPECT_NE(svg.outcome.find(status == 255 ? "lost power" : "exit status"), std::string::npos) << svg.outcome;
    }
}

}  // namespace
}  // namespace toolstest

namespace toolstest {
namespace {

TEST_F(RunnersMap, NoMapWithoutABoard) {
    // A profile the board cannot be made from: the run never starts, the
    // runner says why and draws nothing.
    std::string d = dir_ + "/bad";
    Shell("mkdir -p " + d);
    WriteFile(d + "/board.json", std::string("{\"flash\": {\"size_kb\": \"x\"}}"));
    int status = Shell(std::string(TORLEK_BUILD_DIR) + "/torlek-sim --board " + d + "/board.json --dir " + d +
                       " --map " + d + "/map.svg -- NEW.ROM 2>" + d + "/err");
    EXPECT_EQ(status, 255);
    EXPECT_NE(ReadText(d + "/err").find("no map"), std::string::npos) << ReadText(d + "/err");
    EXPECT_FALSE(std::ifstream(d + "/map.svg").good());
}

}  // namespace
}  // namespace toolstest
