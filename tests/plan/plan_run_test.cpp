// `torlek-rom plan` against the run, one test per shipped board (so that the
// boards spread over the cores): for every ROM file of the board's layout
// (a good one, a new ME version, a spoiled module, another ROM ID, a file of
// the wrong size) and every option set, the plan's exit status is the status
// torlek-sim's run ends with, a refusal's text is what the run prints, and
// the blocks the plan erases are the run's, in its order (a dry run's plan is
// the update's, and the dry run erases nothing). The run is the oracle: no
// status is written down here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "flashsvc/flash_service.h"
#include "flashsvc/profile.h"
#include "lh5enc.h"
#include "romkit/romkit.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using torlek::sim::flash::FlashProfile;

std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

// An image of the board's layout: a header and a module in each block outside
// the descriptor and the NVRAM (the first the setup module), a boot module with
// the ROM ID and the ME record in the last block; the blocks in `changed` with
// other contents.
json RomDesc(const FlashProfile& p, uint32_t seed, const std::set<int>& changed, int me_version = -1) {
    json mods = json::array(), regions = json::array();
    long header = -1;
    int last = (int)p.blocks.size() - 1;
    auto kept = [&](uint32_t a) {
        if (p.descriptor && a >= p.descriptor->descriptor.start && a < p.descriptor->descriptor.end()) return true;
        return p.nvram && a >= p.nvram->start && a < p.nvram->end();
    };
    for (int i = 0; i <= last; ++i) {
        uint32_t off = p.blocks[i].start - p.base(), size = p.blocks[i].size;
        uint32_t s = (changed.count(i) ? seed : 1) * 1000 + (uint32_t)i;
        if (i == last) {
            mods.push_back({{"at", Hex(off + 0x100)}, {"type", 2}, {"size", Hex(size - 0x200)},
                            {"content", "random"}, {"seed", s}});
        } else if (kept(p.blocks[i].start)) {
            regions.push_back({{"at", Hex(off)}, {"size", Hex(size)}, {"content", "random"}, {"seed", s}});
        } else if (header < 0) {
            header = off;
            mods.push_back({{"at", Hex(off + 0x100)},
                            {"setup", {{"optimal_seed", s}, {"failsafe_seed", s + 1}, {"checksum", "0x5A"}}},
                            {"compress", true}});
        } else {
            mods.push_back({{"at", Hex(off + 0x100)}, {"type", 16 + i % 4}, {"size", Hex(size - 0x200)},
                            {"content", "random"}, {"seed", s}});
        }
    }
    json d = {{"size_kb", p.size_kb}, {"seed", 7}, {"regions", regions}, {"header", {{"at", Hex(header)}}},
              {"modules", mods}};
    uint32_t lo = p.blocks[last].start - p.base();
    if (p.rom_id) d["romid"] = {{"text", p.rom_id->id}, {"at", Hex(lo + 0x40)}};
    if (p.me_info && lo >= 0xF0000)
        d["meinfo"] = {{"at", Hex(lo + 0x80)}, {"version", me_version >= 0 ? me_version : p.me_info->version}};
    return d;
}

std::vector<uint8_t> Build(const json& d) {
    return torlek::romkit::Build(d, [](const std::vector<uint8_t>& v) { return torlek::lh5enc::Compress(v); });
}

std::string Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

int Shell(const std::string& cmd) {
    int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string Join(const std::vector<std::string>& words) {
    std::string s;
    for (auto& w : words) s += " " + w;
    return s;
}

json Erased(const json& report) {
    json e = report.value("smi", json::object()).value("erased", json::array());
    for (auto& a : e) {
        char b[16];
        std::snprintf(b, sizeof b, "0x%08X", (uint32_t)std::stoul(a.get<std::string>(), nullptr, 16));
        a = b;
    }
    return e;
}

class PlanIsTheRun : public ::testing::TestWithParam<std::string> {};

TEST_P(PlanIsTheRun, StatusRefusalAndErasedBlocks) {
    json prof;
    if (GetParam() == "default") {
        prof = json{{"flash", torlek::sim::flash::FlashService::DefaultFlashSection()}};
    } else {
        std::ifstream f(fs::path(TORLEK_SOURCE_DIR) / "sim" / "profiles" / GetParam());
        prof = json::parse(f);
    }
    const FlashProfile flash = torlek::sim::flash::ParseFlashSection(prof["flash"]);
    prof["flash"].erase("image");
    prof["flash"]["rom"] = RomDesc(flash, 1, {});  // the board's older image
    prof["memory_kb"] = std::max<uint32_t>(prof.value("memory_kb", 16384u), 1024 + flash.size_kb + 4096);

    const int last = (int)flash.blocks.size() - 1;
    const json good = RomDesc(flash, 2, {3, 5, last});
    std::vector<std::pair<std::string, std::vector<uint8_t>>> roms = {{"changed blocks", Build(good)}};
    if (flash.me_info) roms.push_back({"new ME version", Build(RomDesc(flash, 2, {3, last}, flash.me_info->version + 1))});
    json spoiled = good;
    spoiled["modules"].back()["spoil"] = true;
    roms.push_back({"spoiled module", Build(spoiled)});
    if (good.contains("romid")) {
        json other = good;
        other["romid"]["text"] = "QQQQQQQQ";
        roms.push_back({"other ROM ID", Build(other)});
    }
    std::vector<uint8_t> longer = Build(good);
    longer.resize(longer.size() + 0x1000, 0xFF);
    roms.push_back({"file too long", longer});
    const std::vector<std::vector<std::string>> option_sets = {
        {}, {"/P", "/B"}, {"/B"}, {"/P", "/N"}, {"/A"}, {"/K", "/Fd"}, {"/X"}, {"/D"}};

    const std::string build = TORLEK_BUILD_DIR;
    fs::path root = fs::temp_directory_path() / ("torlek-planrun-" + std::to_string(::getpid()) + "-" + GetParam());
    fs::remove_all(root);
    fs::create_directories(root / "dos");
    std::ofstream(root / "board.json") << prof.dump();
    const std::string board = (root / "board.json").string();
    int n = 0;
    for (const auto& [name, rom] : roms) {
        std::ofstream(root / "dos" / "NEW.ROM", std::ios::binary).write((const char*)rom.data(), (std::streamsize)rom.size());
        for (const auto& words : option_sets) {
            SCOPED_TRACE(GetParam() + ", " + name + ":" + Join(words));
            fs::path state = root / ("state" + std::to_string(n++));
            fs::create_directories(state);
            int ps = Shell(build + "/torlek-rom plan " + (root / "dos" / "NEW.ROM").string() + " --board " + board +
                           " --state " + state.string() + " --json --" + Join(words) + " > " +
                           (root / "plan.json").string());
            json plan = json::parse(Slurp(root / "plan.json"), nullptr, false);
            int status = Shell(build + "/torlek-sim --board " + board + " --dir " + (root / "dos").string() +
                               " --state " + state.string() + " --report " + (root / "r.json").string() +
                               " -- NEW.ROM" + Join(words) + " > " + (root / "out.txt").string() + " 2>&1");
            json report = json::parse(Slurp(root / "r.json"), nullptr, false);
            std::string out = Slurp(root / "out.txt");
            ASSERT_TRUE(plan.is_object() && report.is_object()) << out;
            const bool refused = !plan["refused"].is_null();
            EXPECT_EQ(ps, refused ? 1 : 0);
            EXPECT_EQ(refused ? plan["refused"]["exit_status"].get<int>() : 0, status) << out.substr(0, 600);
            if (refused && status != 0) {
                // Each line the plan quotes is the run's.
                std::stringstream parts(plan["refused"]["message"].get<std::string>());
                for (std::string part; std::getline(parts, part, ';');) {
                    if (!part.empty() && part[0] == ' ') part.erase(0, 1);
                    EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out.substr(0, 600);
                }
            }
            // A dry run erases nothing; its plan is the update's.
            if (words == std::vector<std::string>{"/D"}) EXPECT_TRUE(Erased(report).empty());
            else EXPECT_EQ(plan["erased"], Erased(report));
        }
    }
    fs::remove_all(root);
}

std::vector<std::string> ShippedBoards() {
    std::vector<std::string> names = {"default"};
    for (auto& e : fs::directory_iterator(fs::path(TORLEK_SOURCE_DIR) / "sim" / "profiles"))
        if (e.path().extension() == ".json") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
#ifdef TORLEK_SANITIZED
    // Under the sanitizers a sample: the built-in board and the one whose
    // tables the program corrects.
    names = {"default", "board-1m-fixup.json"};
#endif
    return names;
}

INSTANTIATE_TEST_SUITE_P(Boards, PlanIsTheRun, ::testing::ValuesIn(ShippedBoards()),
                         [](const ::testing::TestParamInfo<std::string>& i) {
                             std::string s;
                             for (char c : i.param) s += std::isalnum((unsigned char)c) ? c : '_';
                             return s;
                         });

}  // namespace
