// The run log (/G): every run appends its record, a finished, a refused, a dry
// and an idle run alike; a power loss leaves it at the last finished block; a
// log that cannot be written changes nothing but a warning. On both runners.
#include <gtest/gtest.h>

#include <sstream>

#include "scenario.h"

namespace torlek::scenario {
namespace {

using nlohmann::json;

std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::vector<std::string> Lines(const std::string& crlf) {
    std::vector<std::string> out;
    for (size_t at = 0; at < crlf.size();) {
        size_t e = crlf.find("\r\n", at);
        if (e == std::string::npos) {
            out.push_back(crlf.substr(at) + "<no line end>");
            break;
        }
        out.push_back(crlf.substr(at, e - at));
        at = e + 2;
    }
    return out;
}

uint32_t Crc32(const std::vector<uint8_t>& v) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : v) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

std::string Hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// The block lines of one record ("0x00050000 erased" ...), in order.
std::vector<std::string> BlockLines(const std::vector<std::string>& record) {
    std::vector<std::string> out;
    for (const std::string& l : record)
        if (l.rfind(" 0x", 0) == 0) out.push_back(l.substr(1));
    return out;
}

std::vector<std::string> Erased(const Outcome& o) {
    std::vector<std::string> out;
    for (const json& a : At(o.report, "/smi/erased")) out.push_back(Hex8((uint32_t)std::stoul(a.get<std::string>(), nullptr, 16)));
    return out;
}

// Four runs into one log: a ROM file of the wrong size (refused), a dry run,
// the update, the same update again (nothing to program).
TEST(RunLog, EveryRunAppendsItsRecord) {
    const std::vector<uint8_t> rom = BuildRom(DemoRomDescription());
    std::vector<uint8_t> short_rom(rom.begin(), rom.end() - 0x1000);
    std::string dry_out[2];  // the dry run's rows on each runner
    for (Runner r : {Runner::kEmu, Runner::kSim}) {
        SCOPED_TRACE(RunnerName(r));
        Workspace ws;
        ws.Write("SHORT.ROM", short_rom);
        ws.Write("NEW.ROM", rom);
        RunArgs args;
        args.words = {"SHORT.ROM", "/GRUN.LOG"};
        Outcome refused = scenario::Run(r, ws, args);
        EXPECT_EQ(refused.status, 0xFC);
        args.words = {"NEW.ROM", "/D", "/GRUN.LOG"};
        Outcome dry = scenario::Run(r, ws, args);
        EXPECT_EQ(dry.status, 0);
        EXPECT_EQ(At(dry.report, "/smi/commands/erase"), 0);
        EXPECT_EQ(At(dry.report, "/smi/commands/write"), 0);
        dry_out[r == Runner::kSim] = dry.out;
        args.words = {"NEW.ROM", "/GRUN.LOG"};
        Outcome update = scenario::Run(r, ws, args);
        EXPECT_EQ(update.status, 0);
        Outcome again = scenario::Run(r, ws, args);
        EXPECT_EQ(again.status, 0);

        // One line more than before on the screen, only where nothing was programmed.
        const std::string nothing = Dos(" Nothing to program.\n");
        EXPECT_EQ(update.out.find(nothing), std::string::npos);
        ASSERT_GE(again.out.size(), nothing.size());
        EXPECT_EQ(again.out.substr(again.out.size() - nothing.size()), nothing);

        std::vector<std::string> lines = Lines(Text(ws.Read("RUN.LOG")));
        std::vector<std::vector<std::string>> records;
        for (const std::string& l : lines) {
            if (l.rfind("2026-01-01 12:00:00 TORLEK ", 0) == 0) records.emplace_back();
            ASSERT_FALSE(records.empty()) << l;
            records.back().push_back(l);
        }
        ASSERT_EQ(records.size(), 4u) << Text(ws.Read("RUN.LOG"));
        EXPECT_EQ(records[0].front(), "2026-01-01 12:00:00 TORLEK SHORT.ROM /GRUN.LOG");
        EXPECT_EQ(records[0].back(),
                  " exit 252 (FCh): ROM file size does not match existing BIOS size.") << records[0].back();
        EXPECT_EQ(records[1].back(), " exit 0 (00h): dry run: the update would go through");
        EXPECT_TRUE(BlockLines(records[1]).empty());
        char rom_line[128];
        std::snprintf(rom_line, sizeof rom_line, " ROM file %zu bytes, CRC-32 %08X; ROM ID ZXB10108, flash 1024K",
                      rom.size(), Crc32(rom));
        EXPECT_EQ(records[2][1], rom_line);
        EXPECT_EQ(records[2].back(), " exit 0 (00h): update finished");
        EXPECT_EQ(records[3].back(), " exit 0 (00h): nothing to program");

        // The update's block lines: each erased block erased, written and
        // verified in that order, the erases in the run's order.
        std::vector<std::string> blocks = BlockLines(records[2]), erased_lines;
        for (const std::string& b : blocks)
            if (b.find(" erased") != std::string::npos) erased_lines.push_back(b.substr(0, 10));
        EXPECT_EQ(erased_lines, Erased(update));
        for (const std::string& a : Erased(update)) {
            auto at = [&](const std::string& what) {
                return std::find(blocks.begin(), blocks.end(), a + " " + what) - blocks.begin();
            };
            EXPECT_LT(at("erased"), at("written")) << a;
            EXPECT_LT(at("written"), at("verified")) << a;
            EXPECT_LT(at("verified"), (long)blocks.size()) << a;
        }
        // Blocks the default update leaves alone: the descriptor protected, boot and NVRAM kept.
        EXPECT_NE(std::find(blocks.begin(), blocks.end(), "0x00000000 protected"), blocks.end());
        EXPECT_NE(std::find(blocks.begin(), blocks.end(), "0x000F0000 kept"), blocks.end());
        for (const std::string& b : BlockLines(records[3]))
            EXPECT_TRUE(b.find(" erased") == std::string::npos && b.find(" written") == std::string::npos) << b;
    }
    // The rows themselves are checked against the plan on every board (tests/plan).
    EXPECT_EQ(dry_out[0], dry_out[1]) << "the runners' dry runs differ";
    EXPECT_NE(dry_out[0].find(Dos(" The update would go through.\n")), std::string::npos) << dry_out[0];
}

// The power fails during a write half way through the update: the log ends
// with the last block the program finished, and no outcome.
TEST(RunLog, PowerLossLeavesTheLogAtTheLastFinishedBlock) {
    const std::vector<uint8_t> rom = BuildRom(DemoRomDescription());
    for (Runner r : {Runner::kEmu, Runner::kSim}) {
        SCOPED_TRACE(RunnerName(r));
        Workspace ws;
        ws.Write("NEW.ROM", rom);
        RunArgs args;
        // The 100th write of a kilobyte: in the second block written.
        args.profile = DefaultBoard({{"flash", {{"faults", {{{"command", "write"}, {"nth", 100}, {"power_loss", "during"}}}}}}});
        args.words = {"NEW.ROM", "/GRUN.LOG"};
        Outcome o = scenario::Run(r, ws, args);
        ASSERT_EQ(At(o.report, "/end/kind"), "power_loss") << o.err;
        std::string log = Text(ws.Read("RUN.LOG"));
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log.substr(log.size() - 2), "\r\n") << "a line cut short";
        std::vector<std::string> blocks = BlockLines(Lines(log));
        EXPECT_EQ(log.find(" exit "), std::string::npos);
        std::vector<std::string> erased = Erased(o);
        ASSERT_GE(erased.size(), 2u);
        // Every erase logged, the first block written, the second not.
        for (const std::string& a : erased)
            EXPECT_NE(std::find(blocks.begin(), blocks.end(), a + " erased"), blocks.end()) << a;
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(blocks.back(), erased[0] + " written") << log;
    }
}

// A log that cannot be written (read-only) changes neither the update nor its
// status; the run says so at its end.
TEST(RunLog, UnwritableLogNeverStopsTheUpdate) {
    const std::vector<uint8_t> rom = BuildRom(DemoRomDescription());
    for (Runner r : {Runner::kEmu, Runner::kSim}) {
        SCOPED_TRACE(RunnerName(r));
        Workspace plain, logged;
        for (const Workspace* ws : {&plain, &logged}) ws->Write("NEW.ROM", rom);
        logged.Write("RUN.LOG", std::string("old record\r\n"));
        logged.MakeReadOnly("RUN.LOG");
        RunArgs args;
        args.words = {"NEW.ROM"};
        Outcome a = scenario::Run(r, plain, args);
        args.words = {"NEW.ROM", "/GRUN.LOG"};
        Outcome b = scenario::Run(r, logged, args);
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(b.status, 0);
        EXPECT_EQ(plain.Flash(), logged.Flash());
        EXPECT_EQ(b.out, a.out + Dos("\nWarning: the log RUN.LOG cannot be written\n"));
        EXPECT_EQ(Text(logged.Read("RUN.LOG")), "old record\r\n");
    }
}

}  // namespace
}  // namespace torlek::scenario

namespace torlek::scenario {
namespace {

// The report's modeled time: with only the SMI round trip costing, it is the
// number of commands; the lower bound counts the blocks the run changed, and
// is 0 for a run that changed none; the safe bound adds a read of every
// kilobyte of the part (1 MB on the default board) and a read-back of every
// kilobyte changed.
TEST(ModeledTime, FiguresOfTheProfile) {
    const std::vector<uint8_t> rom = BuildRom(DemoRomDescription());
    Workspace ws;
    ws.Write("NEW.ROM", rom);
    RunArgs args;
    args.profile = DefaultBoard(
        {{"flash", {{"timing", {{"erase_us_per_64k", 0}, {"program_us_per_kb", 0}, {"read_us_per_kb", 0}, {"smi_us", 1000}}}}}});
    args.words = {"NEW.ROM"};
    Outcome o = scenario::Run(Runner::kSim, ws, args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(At(o.report, "/smi/time/modeled_ms"), At(o.report, "/smi/total"));
    // Each changed 64 KB block: one erase and 64 writes.
    EXPECT_EQ(At(o.report, "/smi/time/lower_bound_ms").get<uint64_t>(), 65 * At(o.report, "/smi/erased").size());
    EXPECT_EQ(At(o.report, "/smi/time/safe_bound_ms").get<uint64_t>(),
              65 * At(o.report, "/smi/erased").size() + 1024 + 64 * At(o.report, "/smi/erased").size());
    Outcome again = scenario::Run(Runner::kSim, ws, args);
    EXPECT_EQ(At(again.report, "/smi/time/lower_bound_ms"), 0);
    EXPECT_EQ(At(again.report, "/smi/time/safe_bound_ms"), 0);
    EXPECT_EQ(At(again.report, "/smi/time/modeled_ms"), At(again.report, "/smi/total"));
}

}  // namespace
}  // namespace torlek::scenario
