// Flat real mode and the A20 gate as the board sees them.
#include <gtest/gtest.h>

#include "flatm/flatm.h"
#include "harness.h"
#include "rt/rt.h"

using torlek::test::RunBody;

namespace {

using nlohmann::json;

// The writes to the keyboard controller's ports, in order.
std::vector<std::pair<int, int>> KbcWrites(const json& report) {
    std::vector<std::pair<int, int>> w;
    for (auto& e : report["port_writes"])
        if (e["port"] == 0x60 || e["port"] == 0x64) w.push_back({e["port"].get<int>(), e["value"].get<int>()});
    return w;
}

TEST(FlatMode, NestedSwitchAndTheSavedRegisters) {
    auto r = RunBody([](int, char**) {
        uint16_t before = DetectFlatMode();
        EnableFlatMode();
        EnableFlatMode();
        uint16_t on = DetectFlatMode();
        // Memory above 1 MB is reachable: a value written there reads back.
        Write_EXT_Mem(0x200000, 0x12345678u, 4);
        uint32_t v = Read_EXT_Mem(0x200000, 4), w3 = Read_EXT_Mem(0x200000, 3);
        Write_EXT_Mem(0x200000, 0, 3);  // width 3 writes nothing
        uint32_t still = Read_EXT_Mem(0x200000, 1);
        DisableFlatMode();
        uint16_t once = g_FlatNesting;
        DisableFlatMode();
        RtPrintf("%d %d %lX %lu %lX %d %d", before, on, (unsigned long)v, (unsigned long)w3, (unsigned long)still,
                 once, g_FlatNesting);
    });
    EXPECT_EQ(r.out, "0 1 12345678 0 78 1 0");
    // One switch on, one off, A20 on in between, and the descriptor registers
    // as DOS had them at the end.
    EXPECT_EQ(r.report["flat_changes"], json::array({true, false}));
    ASSERT_FALSE(r.report["a20_changes"].empty());
    EXPECT_EQ(r.report["a20_changes"].back()["on"], false);
    EXPECT_EQ(r.report["final"]["flat_mode"], false);
    EXPECT_EQ(r.report["final"]["gdtr"], "0000:00000000");
    EXPECT_EQ(r.report["final"]["idtr"], "03FF:00000000");
}

TEST(FlatMode, A20ThroughTheKeyboardControllerWhenTheBiosRefuses) {
    torlek::sim::RunRequest req;
    req.profile = {{"int15_a20", false}};
    auto r = RunBody(
        [](int, char**) {
            EnableGA20();
            DisableGA20();
        },
        req);
    // D1h (write output port), the value, FFh (pulse nothing): DFh on, DDh off.
    std::vector<std::pair<int, int>> want{{0x64, 0xD1}, {0x60, 0xDF}, {0x64, 0xFF},
                                          {0x64, 0xD1}, {0x60, 0xDD}, {0x64, 0xFF}};
    EXPECT_EQ(KbcWrites(r.report), want) << r.out << r.reason;
}

TEST(FlatMode, A20LeftAloneOnDos8) {
    torlek::sim::RunRequest req;
    req.profile = {{"dos_version", "8.00"}};
    auto r = RunBody(
        [](int, char**) {
            EnableFlatMode();
            DisableFlatMode();
        },
        req);
    EXPECT_TRUE(KbcWrites(r.report).empty());
    for (auto& n : r.report["notes"]) EXPECT_EQ(n.get<std::string>().find("AX=240"), std::string::npos) << n;
}

}  // namespace
