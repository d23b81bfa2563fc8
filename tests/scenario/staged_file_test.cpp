// The ROM file is read again for the staging: a file that changed since it was
// validated, or that reads short, ends the run before anything is erased.
#include <gtest/gtest.h>

#include <fstream>

#include "lh5enc.h"
#include "rerun.h"
#include "romkit/romkit.h"

namespace torlek::scenario {
namespace {

using nlohmann::json;

// The demo's ROM with another board's ROM ID: as large, as well formed.
std::vector<uint8_t> OtherBoardsRom() {
    std::ifstream f(std::string(TORLEK_SOURCE_DIR) + "/demo/new-rom.json");
    json d = json::parse(f);
    d.erase("comment");
    d["romid"]["text"] = "ZXF10107";
    return romkit::Build(d, [](const std::vector<uint8_t>& v) { return lh5enc::Compress(v); });
}

TEST(StagedFile, ChangedOrShortAfterValidation) {
    struct Case {
        std::string what;
        json fault;  // for NEW.ROM at its second open (the first is the validation's)
        std::vector<std::string> words;
        bool refused;
    } cases[] = {
        {"cut to 512 KB", {{"size", 0x80000}}, {"NEW.ROM"}, true},
        {"grown by 1 KB", {{"size", 0x100400}}, {"NEW.ROM"}, true},
        {"another board's ROM copied over it", {{"copy", "OTHER.ROM"}}, {"NEW.ROM"}, true},
        {"another board's ROM copied over it, /X", {{"copy", "OTHER.ROM"}}, {"NEW.ROM", "/X"}, false},
        {"reads end at 80000h", {{"read_end", 0x80000}}, {"NEW.ROM"}, true},
        {"reads end 4 bytes short", {{"read_end", 0xFFFFC}}, {"NEW.ROM", "/A"}, true},
    };
    for (const Case& c : cases) {
        std::string outs[2];
        int i = 0;
        for (Runner r : TestRunners()) {
            SCOPED_TRACE(c.what + " " + RunnerName(r));
            Workspace ws;
            ws.Write("NEW.ROM", DefaultBoardRom(false));
            ws.Write("OTHER.ROM", OtherBoardsRom());
            json fault = c.fault;
            fault["name"] = "new.rom";
            fault["open"] = 2;
            RunArgs args;
            args.profile = DefaultBoard({{"dos_files", {{"faults", {fault}}}}});
            args.words = c.words;
            Outcome o = scenario::Run(r, ws, args);
            outs[i++] = o.out;
            if (c.refused) {
                EXPECT_EQ(o.status, 0x31) << o.err;
                EXPECT_NE(o.out.find(Dos("\nERROR: Unable to read from disk\n\n")), std::string::npos)
                    << o.out.substr(o.out.size() > 300 ? o.out.size() - 300 : 0);
                EXPECT_EQ(At(o.report, "/smi/commands/erase"), 0);
                EXPECT_EQ(At(o.report, "/smi/commands/write"), 0);
            } else {
                EXPECT_EQ(o.status, 0) << o.err;
            }
        }
        if (TestRunners().size() == 2) EXPECT_TRUE(outs[0] == outs[1]) << c.what;
    }
}

}  // namespace
}  // namespace torlek::scenario

namespace torlek::scenario {
namespace {

// A BIOS whose part size (448 KB) is smaller than its block table (512 KB from
// 80000h): the first blocks lie before the image's first byte. Discovery
// refuses such a table, so the run stops before the file is read and before
// any erase, whatever the file holds.
TEST(StagedFile, BlocksOutsideTheImageAreRefused) {
    for (Runner r : TestRunners()) {
        SCOPED_TRACE(RunnerName(r));
        Workspace ws;
        RunArgs save;
        save.profile = Profile("board-512k.json");
        save.words = {"FULL.BIN", "/O"};
        ASSERT_EQ(scenario::Run(r, ws, save).status, 0);
        std::vector<uint8_t> full = ws.Read("FULL.BIN");
        ASSERT_EQ(full.size(), 0x80000u);
        ws.Write("NEW.ROM", std::vector<uint8_t>(full.begin() + 0x10000, full.end()));
        RunArgs args;
        args.profile = Profile("board-512k.json", {{"bios_records", {{{"offset", "0x6056"}, {"hex", "C0 01"}}}}});
        args.words = {"NEW.ROM"};
        Outcome o = scenario::Run(r, ws, args);
        EXPECT_EQ(o.status, 0xFD) << o.err << o.out.substr(0, 400);
        EXPECT_NE(o.out.find(Dos("Flash block table is not usable.\n\nERROR: BIOS has no flash information available\n\n")),
                  std::string::npos);
        EXPECT_EQ(At(o.report, "/smi/commands/erase"), 0);
    }
}

}  // namespace
}  // namespace torlek::scenario
