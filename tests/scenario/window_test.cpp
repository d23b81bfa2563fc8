// Blocks larger than the program's 64 KB block buffer: each is compared,
// written and verified window by window, and comes out as one operation over
// the whole block would leave it, on both runners.
#include <gtest/gtest.h>

#include <set>

#include "lh5enc.h"
#include "romkit/romkit.h"
#include "scenario.h"

namespace torlek::scenario {
namespace {

using nlohmann::json;

// A 2 MB part of eight 256 KB blocks; the boot code in the top 64 KB of the
// last block, the NVRAM in the 64 KB below it.
json WideBoard(const json& rom, const json& faults = json::array()) {
    return {{"flash",
             {{"size_kb", 2048},
              {"blocks", {{{"size", "256K"}, {"count", 8}}}},
              {"boot_blocks", 1},
              {"boot_block_size", "0x10000"},
              {"nvram", {{"start", "0x1E0000"}, {"size", "0x10000"}}},
              {"rom_id", {{"id", "ZXW20256"}, {"offset", "0xA300"}}},
              {"me_info", nullptr},
              {"descriptor", nullptr},
              {"rom", rom},
              {"faults", faults}}}};
}

// One module per block; `seeds` gives each block's contents, `tail` marks the
// last kilobyte of block 2 (outside its module).
json WideRom(const std::vector<int>& seeds, bool tail) {
    json mods = json::array();
    for (int i = 0; i < 7; ++i) {
        char at[16], size[16];
        std::snprintf(at, sizeof at, "0x%X", i * 0x40000 + 0x100);
        std::snprintf(size, sizeof size, "0x%X", 0x3FE00);
        mods.push_back({{"at", at}, {"type", 16 + i % 4}, {"size", size}, {"content", i % 2 ? "text" : "random"},
                        {"seed", seeds[i]}});
    }
    mods.push_back({{"at", "0x1C0100"}, {"type", 2}, {"size", "0x1FE00"}, {"content", "random"}, {"seed", 99}});
    json d = {{"size_kb", 2048}, {"seed", 3}, {"header", {{"at", "0x0"}}}, {"modules", mods},
              {"romid", {{"text", "ZXW20256"}, {"at", "0x1FF000"}}}};
    if (tail) d["records"] = {{{"at", "0xBFF80"}, {"ascii", "newer tail"}}};
    return d;
}

std::vector<uint8_t> Build(const json& d) {
    return romkit::Build(d, [](const std::vector<uint8_t>& v) { return lh5enc::Compress(v); });
}

std::set<uint32_t> Erased(const Outcome& o) {
    std::set<uint32_t> s;
    json erased = At(o.report, "/smi/erased");
    for (auto& e : erased) s.insert((uint32_t)std::stoul(e.get<std::string>(), nullptr, 16));
    return s;
}

TEST(WideBlocks, ComparedWrittenAndVerifiedThroughWindows) {
    const json old_rom = WideRom({1, 2, 3, 4, 5, 6, 7}, false);
    // Block 2 differs in its last kilobyte only, block 4 from its first.
    const std::vector<uint8_t> rom = Build(WideRom({1, 2, 3, 4, 15, 6, 7}, true));
    struct Case {
        const char* name;
        json faults;
        std::vector<std::string> words;
        std::set<uint32_t> erased;
        int status;
        std::string tail;
    } cases[] = {
        {"update", json::array(), {"NEW.ROM"}, {0x80000, 0x100000}, 0, " Verifying flash ....... done              \n"},
        {"every block", json::array(), {"NEW.ROM", "/A"}, {0, 0x40000, 0x80000, 0xC0000, 0x100000, 0x140000, 0x180000},
         0, " Verifying flash ....... done              \n"},
        // A read in the third window of block 6 comes back spoiled: the block is
        // taken for different, rewritten, and its verify fails, naming the block.
        {"verify fault", json::array({{{"command", "read"}, {"address", "0x1A0400"}, {"corrupt", true}}}), {"NEW.ROM"},
         {0x80000, 0x100000, 0x180000}, 0x45, "\nERROR: Block data does not match file: 0x00180000\n\n\n"},
    };
    for (const Case& c : cases) {
        std::string outs[2];
        int i = 0;
        for (Runner r : {Runner::kEmu, Runner::kSim}) {
            SCOPED_TRACE(std::string(c.name) + " " + RunnerName(r));
            Workspace ws;
            ws.Write("NEW.ROM", rom);
            RunArgs args;
            args.profile = WideBoard(old_rom, c.faults);
            args.words = c.words;
            Outcome o = scenario::Run(r, ws, args);
            EXPECT_EQ(o.status, c.status) << o.err;
            EXPECT_EQ(Erased(o), c.erased);
            const std::string tail = Dos(c.tail);
            EXPECT_EQ(o.out.substr(o.out.size() - std::min(o.out.size(), tail.size())), tail);
            if (c.status == 0) {
                std::vector<uint8_t> flash = ws.Flash();
                ASSERT_EQ(flash.size(), rom.size());
                // Every main block now holds the file; the boot block was not touched.
                EXPECT_TRUE(std::equal(rom.begin(), rom.begin() + 0x1C0000, flash.begin()));
                // Each erased block was written whole, 256 kilobytes.
                json written = At(o.report, "/smi/written_kb");
                EXPECT_EQ(written.size(), c.erased.size());
                for (auto& w : written.items()) EXPECT_EQ(w.value(), 256) << w.key();
            }
            outs[i++] = o.out;
        }
        EXPECT_TRUE(outs[0] == outs[1]) << c.name << ": the runners' consoles differ";
    }
}

}  // namespace
}  // namespace torlek::scenario
