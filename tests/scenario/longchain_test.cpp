// A module chain as long as the main blocks hold: 29,477 header-only modules
// in consecutive 20-byte slots, linked down the image. The checksum walk reads
// every header and must neither take a window move per header (which ran a
// looping chain past the runner's instruction limit) nor lose a byte of a sum.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "romkit/romkit.h"
#include "scenario.h"

namespace torlek::scenario {
namespace {

using nlohmann::json;

TEST(ModuleChecksums, AChainThroughEverySlotDownTheImage) {
    std::ifstream f(std::string(TORLEK_SOURCE_DIR) + "/sim/profiles/default-flash.json");
    const json base = json::parse(f)["flash"]["rom"];
    std::vector<uint32_t> slots;
    for (uint32_t at = 0x50100; at + 20 <= 0xD0000; at += 20) slots.push_back(at);
    for (uint32_t at = 0xE0000; at + 20 <= 0xF0000; at += 20) slots.push_back(at);
    struct Case {
        const char* what;
        const char* chain_end;
        int status;
    } cases[] = {{"ends at its marker", "marker", 0}, {"loops back to its first module", "loop", 0xFC}};
    // The image without modules, then the headers written into it: size 0,
    // type 10h, stored, each pointing at the slot below, the sum made 0.
    json d = base;
    d["modules"] = json::array();
    const std::vector<uint8_t> empty = romkit::Build(d);
    const uint32_t header = 0x50000;
    for (const Case& c : cases) {
        std::vector<uint8_t> rom = empty;
        std::vector<uint32_t> down(slots.rbegin(), slots.rend());
        romkit::PutPointer(rom, header + 0x12, down[0] + 8);
        for (size_t i = 0; i < down.size(); ++i) {
            uint32_t H = down[i];
            std::fill(rom.begin() + H, rom.begin() + H + 20, 0);
            rom[H + 0x0C] = 0;
            rom[H + 0x0E] = 0x10;
            rom[H + 0x0F] = 0x80;
            if (i + 1 < down.size()) romkit::PutPointer(rom, H + 8, down[i + 1] + 8);
            else if (std::string(c.chain_end) == "loop") romkit::PutPointer(rom, H + 8, down[0] + 8);
            else romkit::PutEndMarker(rom, H + 8);
            uint32_t fix = 0u - romkit::DwordSum(rom, H, 20);
            for (int b = 0; b < 4; ++b) rom[H + 0x10 + b] = (uint8_t)(fix >> (8 * b));
        }
        for (Runner r : {Runner::kEmu, Runner::kSim}) {
            SCOPED_TRACE(std::string(c.what) + " " + RunnerName(r));
            Workspace ws;
            ws.Write("NEW.ROM", rom);
            RunArgs args;
            args.words = {"NEW.ROM"};
            Outcome o = scenario::Run(r, ws, args);
            EXPECT_EQ(o.status, c.status) << o.err;
            EXPECT_EQ(At(o.report, "/end/kind"), "exit");
            if (c.status) {
                const std::string tail = Dos("\nERROR: The Main BIOS checksum is bad.\n\n\n");
                EXPECT_EQ(o.out.substr(o.out.size() - std::min(o.out.size(), tail.size())), tail);
                EXPECT_EQ(At(o.report, "/smi/commands/erase"), 0);
            }
        }
    }
}

}  // namespace
}  // namespace torlek::scenario
