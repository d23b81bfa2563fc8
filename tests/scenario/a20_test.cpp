// DOS survives the update: the A20 gate is left as DOS had it, whatever told
// its state and whatever switched it. With DOS loaded high (an XMS driver's
// board) a gate left off would stop DOS at the program's end.
#include <gtest/gtest.h>

#include <fstream>

#include "lh5enc.h"
#include "romkit/romkit.h"
#include "scenario.h"

namespace torlek::scenario {
namespace {

using nlohmann::json;
using Bytes = std::vector<uint8_t>;

TEST(A20Gate, AnUpdateLeavesItAsDosHadIt) {
    std::ifstream f(std::string(TORLEK_SOURCE_DIR) + "/demo/new-rom.json");
    json d = json::parse(f);
    d.erase("comment");
    Bytes rom = romkit::Build(d, [](const Bytes& v) { return lh5enc::Compress(v); });
    struct Case {
        const char* what;
        json profile;
        json changes;  // the report's a20_changes
        int xms_local;  // local enables and disables through the driver
    } cases[] = {
        {"DOS high, XMS driver", {{"xms", true}}, json::array(), 1},
        {"gate on, the BIOS refuses: the memory wrap tells", {{"int15_a20", false}}, json::array(), 0},
        {"gate off", {{"a20_enabled", false}},
         {{{"on", true}, {"by", "INT 15h 2401h"}}, {{"on", false}, {"by", "INT 15h 2400h"}}}, 0},
    };
    for (Runner r : {Runner::kEmu, Runner::kSim}) {
        Outcome plain;
        bool have_plain = false;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " " + RunnerName(r));
            Workspace ws;
            ws.Write("NEW.ROM", rom);
            RunArgs args;
            args.profile = DefaultBoard(c.profile);
            args.words = {"NEW.ROM"};
            Outcome o = scenario::Run(r, ws, args);
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_EQ(At(o.report, "/end/kind"), "exit");
            EXPECT_EQ(At(o.report, "/a20_changes"), c.changes);
            EXPECT_EQ(At(o.report, "/final/a20_enabled"), c.profile.value("a20_enabled", true));
            if (c.xms_local) {
                EXPECT_EQ(At(o.report, "/xms/calls/05h"), c.xms_local);
                EXPECT_EQ(At(o.report, "/xms/calls/06h"), c.xms_local);
            }
            // The same update whatever the gate: console bytes and SMI commands.
            if (!have_plain) {
                plain = o;
                have_plain = true;
                continue;
            }
            EXPECT_EQ(o.out, plain.out);
            EXPECT_EQ(At(o.report, "/smi/commands"), At(plain.report, "/smi/commands"));
        }
    }
}

}  // namespace
}  // namespace torlek::scenario
