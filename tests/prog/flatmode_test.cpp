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
    // One switch on, one off, and the descriptor registers and the A20 gate
    // (on, as the board starts) as DOS had them at the end.
    EXPECT_EQ(r.report["flat_changes"], json::array({true, false}));
    EXPECT_EQ(r.report["a20_changes"], json::array());
    EXPECT_EQ(r.report["final"]["a20_enabled"], true);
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

// The last disable puts back the gate the first enable found: whatever told
// its state (INT 15h 2402h, or the memory wrap when the BIOS refuses) and
// whatever switched it (INT 15h, the keyboard controller, the XMS driver's
// local enable and disable). With DOS loaded high a gate left off is a fault
// at the next INT 21h call: the body prints after the last disable.
TEST(FlatMode, TheA20GateIsPutBackAsItWas) {
    struct Case {
        const char* what;
        json profile;
        json changes;  // a20_changes: [on, by] pairs
        bool kbc;      // the keyboard controller was written
        json xms_calls;
    } cases[] = {
        {"on, INT 15h", json::object(), json::array(), false, nullptr},
        {"off, INT 15h", {{"a20_enabled", false}},
         {{true, "INT 15h 2401h"}, {false, "INT 15h 2400h"}}, false, nullptr},
        {"on, the BIOS refuses: the wrap tells", {{"int15_a20", false}}, json::array(), false, nullptr},
        {"off, the BIOS refuses", {{"int15_a20", false}, {"a20_enabled", false}},
         {{true, "keyboard controller output port"}, {false, "keyboard controller output port"}}, true, nullptr},
        {"DOS high through the XMS driver", {{"xms", true}}, json::array(), false, {{"05h", 1}, {"06h", 1}}},
        {"DOS high, the BIOS refuses", {{"xms", true}, {"int15_a20", false}}, json::array(), false,
         {{"05h", 1}, {"06h", 1}}},
        {"XMS driver, DOS low, gate off", {{"xms", true}, {"a20_enabled", false}},
         {{true, "XMS function 05h"}, {false, "XMS function 06h"}}, false, {{"05h", 1}, {"06h", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        torlek::sim::RunRequest req;
        req.profile = c.profile;
        auto r = RunBody(
            [](int, char**) {
                EnableFlatMode();
                EnableFlatMode();
                FlatCopyBlock(0x200000, 0x180000, 16);
                DisableFlatMode();
                DisableFlatMode();
                EnableFlatMode();  // a second pair finds the gate as the first left it
                DisableFlatMode();
                RtPutS("dos goes on");
            },
            req);
        EXPECT_EQ(r.report["end"]["kind"], "exit") << r.reason;
        EXPECT_EQ(r.out, "dos goes on");
        json changes = json::array();
        for (auto& ch : c.changes) changes.push_back({{"on", ch[0]}, {"by", ch[1]}});
        // Each pair switches the gate (when it switches it at all) once on and once off.
        json both = changes;
        for (auto& ch : changes) both.push_back(ch);
        EXPECT_EQ(r.report["a20_changes"], both);
        EXPECT_EQ(r.report["final"]["a20_enabled"], c.profile.value("a20_enabled", true));
        EXPECT_EQ(KbcWrites(r.report).empty(), !c.kbc);
        if (c.xms_calls.is_null()) continue;
        json calls = r.report["xms"]["calls"];
        EXPECT_EQ(calls.value("05h", 0), 2 * c.xms_calls["05h"].get<int>());
        EXPECT_EQ(calls.value("06h", 0), 2 * c.xms_calls["06h"].get<int>());
    }
}

// DOS loaded high: with the gate left off, the next INT 21h call (or the
// program's end) is the machine fault DOS would die of.
TEST(FlatMode, DosHighDiesOfAGateLeftOff) {
    struct Case {
        bool print;
        const char* fault;
    } cases[] = {{true, "INT 21h AH=40h with the A20 gate off"}, {false, "returned to DOS with the A20 gate off"}};
    for (const Case& c : cases) {
        torlek::sim::RunRequest req;
        req.profile = {{"xms", true}};
        auto r = RunBody(
            [&c](int, char**) {
                DisableGA20();
                if (c.print) RtPutS("x");
            },
            req);
        EXPECT_EQ(r.report["end"]["kind"], "fault");
        EXPECT_NE(r.reason.find(c.fault), std::string::npos) << r.reason;
    }
}

}  // namespace

