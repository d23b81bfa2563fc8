// A module chain as long as the main blocks hold: 29,477 header-only modules
// in consecutive 20-byte slots, linked down the image. The checksum walk reads
// every header and must neither take a window move per header (which ran a
// looping chain past the runner's instruction limit) nor lose a byte of a sum.
#include <gtest/gtest.h>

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
    for (const Case& c : cases) {
        json d = base;
        json modules = json::array();
        for (auto it = slots.rbegin(); it != slots.rend(); ++it)
            modules.push_back({{"at", *it}, {"type", 16}, {"size", 0}});
        d["modules"] = modules;
        d["chain_end"] = c.chain_end;
        std::vector<uint8_t> rom = romkit::Build(d);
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
