// The board's core: physical memory (A20, the end of memory), the board
// profile, the --keys text, and the BIOS segment and vectors a fresh board has.
#include <gtest/gtest.h>

#include "sim/board/keys.h"
#include "sim/board/phys_mem.h"
#include "sim/board/profile.h"
#include "util.h"

namespace board_test {
namespace {

using nlohmann::json;
using torlek::sim::EndKind;
using torlek::sim::PhysMem;
using torlek::sim::RunEnded;

// Checks the simulator's parts below the DOS level, partly on their own and partly through a whole
// test machine. The memory tests build a PhysMem directly and give it a fault sink that throws, so
// a fault leaves the access at once as an exception. The profile and key tests feed tables of good
// and bad input to the parsers and compare the values or the error text. The last profile test and
// the board test use a TestMachine to see what ends up in memory and behind the interrupt vectors.
TEST(PhysMem, PastTheInstalledMemoryTheBusFloats) {
    PhysMem mem(0x110000);
    // Missing memory is no fault: were the sink called, its exception would fail the test.
    mem.set_fault_sink([](const std::string& why) { throw std::runtime_error(why); });
    mem.Write32(0x10FFFE, 0x11223344);  // half inside
    // The low bytes 44h and 33h fit below 110000h; the upper two are lost and read back as FFh.
    EXPECT_EQ(mem.Read32(0x10FFFE), 0xFFFF3344u);
    EXPECT_EQ(mem.Read8(0x3000000), 0xFFu);
    mem.Write8(0x3000000, 0);
    // Counted per access, not per byte: two at the edge and two at 3000000h.
    EXPECT_EQ(mem.open_bus_count(), 4u);
    // This is the first missing byte, not the address 10FFFEh where the access began.
    EXPECT_EQ(mem.first_open_bus(), 0x110000u);
}

TEST(PhysMem, A20OffFaultsAboveOneMegabyte) {
    PhysMem mem(0x200000);
    std::string fault;
    mem.set_fault_sink([&](const std::string& why) {
        fault = why;
        throw RunEnded{};
    });
    mem.set_a20(false);
    // A read of no bytes touches neither memory nor the null buffer, even with the gate off.
    EXPECT_NO_THROW(mem.Read(0xFFFF0, nullptr, 0));
    EXPECT_EQ(mem.Read8(0xFFFFF), 0);
    EXPECT_THROW(mem.Read16(0xFFFFF), RunEnded);  // its second byte is at 1 MB
    EXPECT_NE(fault.find("A20"), std::string::npos) << fault;
    EXPECT_THROW(mem.Write8(0x100010, 1), RunEnded);
    // Not strict: the address line wraps as on the hardware.
    mem.set_a20_strict(false);
    mem.Write8(0x100010, 0x5A);
    // With address bit 20 dropped, 100010h becomes 10h.
    EXPECT_EQ(mem.Read8(0x10), 0x5A);
}

TEST(PhysMem, A20OffReadsWhatFarPointersReachWrapped) {
    PhysMem mem(0x200000);
    mem.set_fault_sink([](const std::string&) { throw RunEnded{}; });
    // Stored while the gate is still on, so the wrapped read below has a known value to find.
    mem.Write16(0x200, 0x1234);
    mem.set_a20(false);
    // FFFF:0210h and FFFF:FFFFh: the address line wraps, as a program testing the gate sees.
    EXPECT_EQ(mem.Read16(0x100200), 0x1234);
    // 10FFEFh is the highest far address, FFFF0h + FFFFh; the next byte up already faults.
    EXPECT_EQ(mem.Read8(0x10FFEF), mem.Read8(0xFFEF));
    EXPECT_THROW(mem.Read8(0x10FFF0), RunEnded);  // no far pointer reaches it
    EXPECT_THROW(mem.Read8(0x180000), RunEnded);
    // Only reads may wrap here; a write to the same address faults even though a far pointer
    // reaches it.
    EXPECT_THROW(mem.Write16(0x100200, 0), RunEnded);
}

TEST(Profile, EveryFieldHasADefault) {
    torlek::sim::BoardProfile p = torlek::sim::ParseProfile(json::object(), {});
    EXPECT_EQ(p.memory_kb, 16384u);
    // Segment A000h is 640 KB, as A000h * 16 = 655360.
    EXPECT_EQ(p.conventional_top_segment(), 0xA000);
    EXPECT_EQ(p.dos_major, 7);
    EXPECT_EQ(p.dos_minor, 10);
    EXPECT_EQ(p.pm1_enable, 0x0100);
    // D3h is the notification's own command byte, so by default AL comes back unchanged.
    EXPECT_EQ(p.oem_d3_answer, 0xD3);
    EXPECT_FALSE(p.protected_mode);
}

TEST(Profile, BadFieldsAreRefusedByName) {
    // Each profile has one mistake, and the message must name the field, down to the array index
    // or register. For example, four characters at offset FFFEh would end at 10002h, beyond the 64
    // KB segment.
    struct Case {
        json profile;
        const char* names;  // must appear in the message
    } cases[] = {
        {{{"memroy_kb", 2048}}, "\"memroy_kb\": unknown field"},
        {{{"memory_kb", 1024}}, "\"memory_kb\""},
        {{{"memory_kb", 2050}}, "\"memory_kb\""},
        {{{"memory_kb", "lots"}}, "\"memory_kb\""},
        {{{"conventional_kb", 700}}, "\"conventional_kb\""},
        {{{"protected_mode", 1}}, "\"protected_mode\": must be true or false"},
        {{{"dos_version", "7.1"}}, "\"dos_version\""},
        {{{"oem_update_bits", 0x10000}}, "\"oem_update_bits\""},
        {{{"pm1_enable", -1}}, "\"pm1_enable\": must not be negative"},
        {{{"cmos", {{"0x100", 1}}}}, "\"cmos\": register index \"0x100\""},
        {{{"cmos", {{"0x10", 256}}}}, "\"cmos.0x10\""},
        {{{"bios_records", {{{"offset", 0xFFFE}, {"ascii", "$ASF"}}}}}, "\"bios_records[0]\": runs past"},
        {{{"bios_records", {{{"ascii", "$ASF"}}}}}, "\"bios_records[0].offset\": missing"},
        {{{"bios_records", {{{"offset", 0}, {"hex", "2"}}}}}, "\"bios_records[0].hex\""},
        {{{"bios_records", {{{"offset", 0}, {"hex", "24"}, {"ascii", "x"}}}}}, "not both"},
        {{{"bios_records", {{{"offset", 0}, {"text", "x"}}}}}, "\"bios_records[0].text\": unknown field"},
        {{{"dos_break", "on"}}, "\"dos_break\": must be true or false"},
        {{{"dos_files", {{"faults", {{{"name", "A"}, {"error", "crc"}}}}}}}, "\"dos_files.faults[0].error\": must be"},
        {json::array(), "must be a JSON object"},
    };
    for (const Case& c : cases) {
        try {
            torlek::sim::ParseProfile(c.profile, {});
            // Unlike FAIL, this lets the remaining cases run.
            ADD_FAILURE() << "accepted " << c.profile.dump();
        } catch (const torlek::sim::ProfileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
        }
    }
    // A section a device claims passes through unchecked.
    torlek::sim::BoardProfile p = torlek::sim::ParseProfile({{"gadget", {{"x", 1}}}}, {"gadget"});
    EXPECT_EQ(p.device_sections.at("gadget")["x"], 1);
}

// DOS loaded high: the default with an XMS driver and the gate on at the
// start, as DOS=HIGH boots are; refused where DOS could not be there.
TEST(Profile, DosInTheHma) {
    struct Case {
        json profile;
        bool high;
    } cases[] = {
        {json::object(), false},
        {{{"xms", true}}, true},
        {{{"xms", json::object()}}, true},
        {{{"xms", false}}, false},
        {{{"xms", true}, {"a20_enabled", false}}, false},
        {{{"xms", true}, {"dos_in_hma", false}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(torlek::sim::ParseProfile(c.profile, {"xms"}).dos_in_hma, c.high) << c.profile.dump();
    // The three are refused for different reasons: no XMS driver, the gate off at the start, and a
    // number where a boolean is needed.
    for (const json& bad : {json{{"dos_in_hma", true}}, json{{"xms", true}, {"dos_in_hma", true}, {"a20_enabled", false}},
                            json{{"xms", true}, {"dos_in_hma", 1}}}) {
        try {
            // "xms" is listed as a device's section, which keeps it from being refused as an
            // unknown field.
            torlek::sim::ParseProfile(bad, {"xms"});
            ADD_FAILURE() << "accepted " << bad.dump();
        } catch (const torlek::sim::ProfileError& e) {
            EXPECT_NE(std::string(e.what()).find("\"dos_in_hma\""), std::string::npos) << e.what();
        }
    }
}

TEST(Profile, BiosRecordsLandInSegmentF000OverTheFiller) {
    // Offsets may be text or numbers and count from F0000h: 0xFFF0 lands at FFFF0h, 16 at F0010h.
    TestMachine t(".", {{"bios_fill", 0},
                        {"bios_records",
                         {{{"offset", "0xFFF0"}, {"ascii", "_TG_ZX"}}, {{"offset", 16}, {"hex", "24 41 41 46"}}}}});
    auto& mem = t.board().mem();
    // The seventh byte stays zero and ends the string after six are read.
    char tg[7] = {};
    mem.Read(0xFFFF0, tg, 6);
    EXPECT_STREQ(tg, "_TG_ZX");
    // The bytes 24 41 41 46 read as a little-endian double word, so the last one is on top.
    EXPECT_EQ(mem.Read32(0xF0010), 0x46414124u);  // "$AAF"
    // The byte right after the record still holds the filler.
    EXPECT_EQ(mem.Read8(0xF0014), 0);
    EXPECT_EQ(mem.Read16(torlek::sim::layout::kBdaMemoryKb), 640);
}

TEST(Keys, EscapesAndErrors) {
    struct Case {
        const char* text;
        const char* bytes;  // nullptr: refused
        // The length is given because the expected bytes may contain a zero, as in "\0\xff", where
        // a string constructor without it would stop at once.
        size_t n;
    } cases[] = {
        {"y\\r", "y\r", 2},          {"\\n\\t\\e", "\n\t\x1b", 3}, {"\\x00\\xff", "\0\xff", 2},
        {"a\\\\b", "a\\b", 3},       {"\\q", nullptr, 0},         {"\\x4", nullptr, 0},
        {"end\\", nullptr, 0},       {"", "", 0},
    };
    for (const Case& c : cases) {
        std::string out, err;
        bool ok = torlek::sim::ParseKeys(c.text, &out, &err);
        // Empty text is valid and has a non-null expectation; only nullptr marks a refusal.
        EXPECT_EQ(ok, c.bytes != nullptr) << c.text;
        if (ok) EXPECT_EQ(out, std::string(c.bytes, c.n)) << c.text;
        else EXPECT_FALSE(err.empty());
    }
}

TEST(Board, FarEntriesAndStubs) {
    TestMachine t;
    auto& b = t.board();
    int calls = 0;
    uint32_t entry = b.AddFarEntry("test", [&](torlek::sim::CpuRegs& r) {
        ++calls;
        r.set_ax(0x4242);
    });
    // The entry is a far pointer with the segment in its high word, while stubs are looked up by
    // linear address.
    uint32_t lin = (entry >> 16) * 16 + (entry & 0xFFFF);
    EXPECT_EQ(b.StubAt(lin), torlek::sim::Board::StubKind::kFarEntry);
    EXPECT_EQ(b.mem().Read8(lin), 0xCB);  // RETF
    torlek::sim::CpuRegs r;
    b.FarCall(lin, r);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(r.ax(), 0x4242);
    // Four bytes further on there is no entry, so the call faults. This comes last among the calls
    // because it ends the run.
    EXPECT_THROW(b.FarCall(lin + 4, r), RunEnded);
    EXPECT_EQ(b.outcome().kind, EndKind::kFault);
    // Vectors nobody serves point at one shared IRET.
    uint8_t vec = 0;
    EXPECT_EQ(b.StubAt(b.VectorStub(0x67)), torlek::sim::Board::StubKind::kDefaultIret);
    EXPECT_EQ(b.StubAt(b.VectorStub(0x21), &vec), torlek::sim::Board::StubKind::kVector);
    // For a served vector, StubAt also reports which one the stub belongs to.
    EXPECT_EQ(vec, 0x21);
}

}  // namespace
}  // namespace board_test
