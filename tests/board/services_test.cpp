// The BIOS's memory services (INT 15h E820h, E801h, 88h), its A20 services,
// the resident drivers (XMS, the expanded-memory manager's signature), the
// CMOS-defaults SMI, the ME notification's "1 until reset" and the power button.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/board/chipset.h"
#include "util.h"

namespace board_test {
namespace {

using nlohmann::json;
using torlek::sim::CpuRegs;
using torlek::sim::EndKind;
using torlek::sim::RunEnded;
namespace layout = torlek::sim::layout;

constexpr uint32_t kSmap = 0x534D4150u;

struct Range {
    uint64_t base, length;
    uint32_t type;
    bool operator==(const Range& o) const { return base == o.base && length == o.length && type == o.type; }
};

std::ostream& operator<<(std::ostream& os, const Range& r) {
    return os << std::hex << "{" << r.base << ", " << r.length << ", " << r.type << "}";
}

// Walks the E820h map as a program does, from continuation 0 to EBX = 0.
std::vector<Range> WalkMap(TestMachine& t, size_t limit = 1000) {
    std::vector<Range> out;
    uint32_t cont = 0;
    do {
        CpuRegs r;
        r.eax = 0xE820;
        r.ebx = cont;
        r.ecx = 20;
        r.edx = kSmap;
        r.es = layout::kTransferSegment;
        r.edi = 0;
        r = t.Int(0x15, r);
        EXPECT_FALSE(r.carry());
        EXPECT_EQ(r.eax, kSmap);
        EXPECT_EQ(r.ecx, 20u);
        if (r.carry()) break;
        uint8_t d[20];
        t.board().mem().Read(layout::kTransfer, d, sizeof d);
        Range g{};
        std::memcpy(&g.base, d, 8);
        std::memcpy(&g.length, d + 8, 8);
        std::memcpy(&g.type, d + 16, 4);
        out.push_back(g);
        cont = r.ebx;
    } while (cont != 0 && out.size() < limit);
    return out;
}

CpuRegs Int15(TestMachine& t, uint32_t eax, uint32_t ebx = 0, uint32_t ecx = 20, uint32_t edx = kSmap) {
    CpuRegs r;
    r.eax = eax;
    r.ebx = ebx;
    r.ecx = ecx;
    r.edx = edx;
    r.es = layout::kTransferSegment;
    r.set_carry(true);  // as the program presets it for E801h
    return t.Int(0x15, r);
}

TEST(MemoryMap, E820ServesTheProfileRangesInOrder) {
    // Unsorted, overlapping, typed by name and by number, one above 4 GB.
    json map = json::array({{{"base", "0x100000"}, {"length", "0x1F00000"}, {"type", "usable"}},
                            {{"base", 0}, {"length", "0x9FC00"}, {"type", 1}},
                            {{"base", "0x1000000"}, {"length", "0x100000"}, {"type", "reserved"}},
                            {{"base", "0x100000000"}, {"length", "0x40000000"}, {"type", 1}},
                            {{"base", "0xFEC00000"}, {"length", "0x1000"}, {"type", 7}}});
    TestMachine t(".", {{"memory_map", map}});
    std::vector<Range> want{{0x100000, 0x1F00000, 1}, {0, 0x9FC00, 1}, {0x1000000, 0x100000, 2},
                            {0x100000000ull, 0x40000000, 1}, {0xFEC00000u, 0x1000, 7}};
    EXPECT_EQ(WalkMap(t), want);
    // What a real BIOS refuses: a continuation past the map, no "SMAP", a small buffer.
    for (CpuRegs r : {Int15(t, 0xE820, 5), Int15(t, 0xE820, 0, 20, 0), Int15(t, 0xE820, 0, 16)}) {
        EXPECT_TRUE(r.carry());
        EXPECT_EQ(r.ah(), 0x86);
    }
    EXPECT_EQ(t.m->Finish()["int15"]["e820"], 5 + 3);

    // More ranges than a program's table holds are served all the same.
    json many = json::array();
    for (int i = 0; i < 100; ++i)
        many.push_back({{"base", 0x100000 + i * 0x10000}, {"length", 0x10000}, {"type", 1}});
    TestMachine big(".", {{"memory_map", many}});
    std::vector<Range> got = WalkMap(big);
    ASSERT_EQ(got.size(), 100u);
    EXPECT_EQ(got[99], (Range{0x100000 + 99 * 0x10000, 0x10000, 1}));

    // No map at all: E820h is not supported.
    TestMachine none(".", {{"memory_map", nullptr}});
    EXPECT_TRUE(Int15(none, 0xE820).carry());
    TestMachine empty(".", {{"memory_map", json::array()}});
    EXPECT_TRUE(Int15(empty, 0xE820).carry());
}

TEST(MemoryMap, DefaultsFollowTheInstalledMemory) {
    struct Case {
        uint32_t memory_kb;
        uint16_t e801_ax, e801_bx, f88;
        std::vector<Range> map;
    } cases[] = {
        // The firmware keeps the top 128 KB for its own tables, whatever the size.
        {16384, 15232, 0, 15232,
         {{0, 0x9FC00, 1}, {0x9FC00, 0x400, 2}, {0xE0000, 0x20000, 2}, {0x100000, 0xEE0000, 1},
          {0xFE0000, 0x20000, 2}, {0xFEC00000u, 0x01400000u, 2}}},
        {65536, 15360, 766, 64384,
         {{0, 0x9FC00, 1}, {0x9FC00, 0x400, 2}, {0xE0000, 0x20000, 2}, {0x100000, 0x3EE0000, 1},
          {0x3FE0000, 0x20000, 2}, {0xFEC00000u, 0x01400000u, 2}}},
        {2048, 896, 0, 896,
         {{0, 0x9FC00, 1}, {0x9FC00, 0x400, 2}, {0xE0000, 0x20000, 2}, {0x100000, 0xE0000, 1},
          {0x1E0000, 0x20000, 2}, {0xFEC00000u, 0x01400000u, 2}}},
        // Too little for the firmware's share: no extended memory at all.
        {1088, 0, 0, 0,
         {{0, 0x9FC00, 1}, {0x9FC00, 0x400, 2}, {0xE0000, 0x20000, 2}, {0x100000, 0x10000, 2},
          {0xFEC00000u, 0x01400000u, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.memory_kb);
        TestMachine t(".", {{"memory_kb", c.memory_kb}});
        EXPECT_EQ(WalkMap(t), c.map);
        CpuRegs e801 = Int15(t, 0xE801);
        EXPECT_FALSE(e801.carry());
        EXPECT_EQ(e801.ax(), c.e801_ax);
        EXPECT_EQ(e801.bx(), c.e801_bx);
        EXPECT_EQ(e801.cx(), c.e801_ax);
        EXPECT_EQ(e801.dx(), c.e801_bx);
        CpuRegs f88 = Int15(t, 0x8800);
        EXPECT_FALSE(f88.carry());
        EXPECT_EQ(f88.ax(), c.f88);
    }
}

TEST(MemoryMap, E801And88AreGivenOrRefused) {
    TestMachine given(".", {{"e801", {{"ax", 15360}, {"bx", "0x71"}}}, {"int15_88", 65535}});
    CpuRegs e = Int15(given, 0xE801);
    EXPECT_FALSE(e.carry());
    EXPECT_EQ(e.ax(), 15360);
    EXPECT_EQ(e.bx(), 0x71);
    EXPECT_EQ(e.cx(), 15360);  // CX and DX follow AX and BX unless given
    EXPECT_EQ(e.dx(), 0x71);
    EXPECT_EQ(Int15(given, 0x8800).ax(), 65535);

    TestMachine refused(".", {{"e801", nullptr}, {"int15_88", nullptr}});
    for (uint32_t ax : {0xE801u, 0x8800u}) {
        CpuRegs r = Int15(refused, ax);
        EXPECT_TRUE(r.carry()) << std::hex << ax;
        EXPECT_EQ(r.ah(), 0x86);
    }
    json rep = refused.m->Finish();
    EXPECT_EQ(rep["int15"]["refused"].size(), 2u);
}

TEST(Profile, MemoryAndDriverFieldsAreCheckedByName) {
    struct Case {
        json profile;
        const char* names;
    } cases[] = {
        {{{"memory_map", {{{"base", 0}, {"type", 1}}}}}, "\"memory_map[0].length\": missing"},
        {{{"memory_map", {{{"base", 0}, {"length", 1}, {"type", "ram"}}}}}, "\"memory_map[0].type\""},
        {{{"memory_map", {{{"base", 0}, {"length", 1}, {"type", 0}}}}}, "\"memory_map[0].type\""},
        {{{"memory_map", {{{"base", "0xFFFFFFFFFFFFFFFF"}, {"length", 2}, {"type", 1}}}}}, "\"memory_map[0]\""},
        {{{"memory_map", {{{"base", 0}, {"length", 1}, {"type", 1}, {"size", 1}}}}}, "\"memory_map[0].size\""},
        {{{"memory_map", "all"}}, "\"memory_map\""},
        {{{"e801", {{"ax", 0x10000}}}}, "\"e801.ax\""},
        {{{"e801", {{"ex", 1}}}}, "\"e801.ex\""},
        {{{"int15_88", -1}}, "\"int15_88\""},
        {{{"int15_a20", 0}}, "\"int15_a20\""},
        {{{"oem_d3_answer", "sometimes"}}, "\"oem_d3_answer\""},
        {{{"xms", {{"handles", 0}}}}, "\"xms.handles\""},
        {{{"xms", {{"hmaa", true}}}}, "\"xms.hmaa\""},
        {{{"xms", 1}}, "\"xms\""},
        {{{"ems", "yes"}}, "\"ems\""},
        {{{"flash", {{"sise_kb", 1024}}}}, "field \"flash.sise_kb\": unknown field"},
        // A ROM description is built before the run starts: its fault is a profile error.
        {{{"flash", {{"rom", {{"size_kb", 512}}}}}}, "\"flash.rom\": the image holds 524288 bytes"},
    };
    for (const Case& c : cases) {
        try {
            TestMachine t(".", c.profile);
            ADD_FAILURE() << "accepted " << c.profile.dump();
        } catch (const torlek::sim::SetupError& e) {
            EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
        }
    }
}

TEST(A20, Int15SwitchesTheGateOrRefuses) {
    TestMachine t;
    CpuRegs off = Int15(t, 0x2400);
    EXPECT_FALSE(off.carry());
    EXPECT_EQ(off.ah(), 0);
    EXPECT_FALSE(t.board().mem().a20());
    EXPECT_EQ(Int15(t, 0x2402).al(), 0);
    Int15(t, 0x2401);
    EXPECT_TRUE(t.board().mem().a20());
    EXPECT_EQ(Int15(t, 0x2402).al(), 1);
    EXPECT_EQ(Int15(t, 0x2403).bx(), 3);  // keyboard controller and port 92h
    json rep = t.m->Finish();
    EXPECT_EQ(rep["a20_changes"], (json{{{"on", false}, {"by", "INT 15h 2400h"}}, {{"on", true}, {"by", "INT 15h 2401h"}}}));

    TestMachine refused(".", {{"int15_a20", false}, {"a20_enabled", false}});
    CpuRegs r = Int15(refused, 0x2401);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ah(), 0x86);
    EXPECT_FALSE(refused.board().mem().a20());
}

// --- XMS ---------------------------------------------------------------------------------

struct Xms {
    TestMachine& t;
    uint32_t entry = 0;

    explicit Xms(TestMachine& m) : t(m) {
        CpuRegs r;
        r.eax = 0x4300;
        EXPECT_EQ(t.Int(0x2F, r).al(), 0x80);
        r.eax = 0x4310;
        r = t.Int(0x2F, r);
        entry = r.es * 16u + r.bx();
    }
    CpuRegs Call(uint8_t fn, uint16_t dx = 0) {
        CpuRegs r;
        r.set_ah(fn);
        r.set_dx(dx);
        r.set_bl(0x55);
        t.board().FarCall(entry, r);
        return r;
    }
    uint16_t Alloc(uint16_t kb) {
        CpuRegs r = Call(0x09, kb);
        EXPECT_EQ(r.ax(), 1) << "BL=" << std::hex << (int)r.bl();
        return r.dx();
    }
    uint32_t Lock(uint16_t h) {
        CpuRegs r = Call(0x0C, h);
        EXPECT_EQ(r.ax(), 1);
        return (uint32_t)r.dx() << 16 | r.bx();
    }
    // Function 0Bh with the move structure in the transfer area; BL on failure, 0 on success.
    int Move(uint32_t len, uint16_t sh, uint32_t so, uint16_t dh, uint32_t doff) {
        uint8_t m[16];
        std::memcpy(m, &len, 4);
        std::memcpy(m + 4, &sh, 2);
        std::memcpy(m + 6, &so, 4);
        std::memcpy(m + 10, &dh, 2);
        std::memcpy(m + 12, &doff, 4);
        t.board().mem().Write(layout::kTransfer, m, sizeof m);
        CpuRegs r;
        r.set_ah(0x0B);
        r.ds = layout::kTransferSegment;
        r.esi = 0;
        t.board().FarCall(entry, r);
        return r.ax() == 1 ? 0 : r.bl();
    }
};

TEST(Xms, NoDriverUnlessTheProfileAsks) {
    TestMachine t;
    CpuRegs r;
    r.eax = 0x4300;
    EXPECT_EQ(t.Int(0x2F, r).al(), 0x00);
    EXPECT_FALSE(t.m->Finish().contains("xms"));
}

TEST(Xms, BlocksMovesAndLocks) {
    TestMachine t(".", {{"memory_kb", 4096}, {"xms", true}});
    Xms x(t);
    CpuRegs v = x.Call(0x00);
    EXPECT_EQ(v.ax(), 0x0300);
    EXPECT_EQ(v.dx(), 1);  // the HMA exists
    // 4 MB less the low megabyte, the HMA and the 128 KB the firmware keeps at the top.
    CpuRegs q = x.Call(0x08);
    EXPECT_EQ(q.ax(), 4096 - 1024 - 64 - 128);
    EXPECT_EQ(q.dx(), 4096 - 1024 - 64 - 128);
    EXPECT_EQ(q.bl(), 0);

    uint16_t a = x.Alloc(64), b = x.Alloc(64);
    EXPECT_NE(a, 0);
    EXPECT_NE(a, b);
    uint32_t pa = x.Lock(a), pb = x.Lock(b);
    EXPECT_EQ(pa, 0x110000u);  // the first block above the HMA
    EXPECT_EQ(pb, pa + 64 * 1024);

    // Conventional memory to a block, block to block, block back to conventional memory.
    auto& mem = t.board().mem();
    std::vector<uint8_t> src(6000);
    for (size_t i = 0; i < src.size(); ++i) src[i] = (uint8_t)(i * 7 + 1);
    mem.Write(0x20000, src.data(), src.size());
    EXPECT_EQ(x.Move(6000, 0, 0x20000000u, a, 100), 0);     // from 2000:0000
    EXPECT_EQ(x.Move(6000, a, 100, b, 4000), 0);
    EXPECT_EQ(x.Move(6000, b, 4000, 0, 0x30000010u), 0);   // to 3000:0010
    std::vector<uint8_t> back(6000);
    mem.Read(0x30010, back.data(), back.size());
    EXPECT_EQ(back, src);
    mem.Read(pb + 4000, back.data(), back.size());
    EXPECT_EQ(back, src);

    // What the driver refuses.
    struct Refusal {
        uint32_t len;
        uint16_t sh;
        uint32_t so;
        uint16_t dh;
        uint32_t doff;
        int bl;
    } refusals[] = {
        {5, 0, 0x20000000u, a, 0, 0xA7},             // odd length
        {16, 0x1234, 0, a, 0, 0xA3},                 // unknown source handle
        {16, a, 0, 0x1234, 0, 0xA5},                 // unknown destination handle
        {16, a, 64 * 1024 + 2, b, 0, 0xA4},          // source offset past the block
        {16, a, 0, b, 64 * 1024 + 2, 0xA6},          // destination offset past the block
        {1024, a, 64 * 1024 - 512, b, 0, 0xA7},      // runs past the source block
        {16, 0, 0xFFFFFFF8u, a, 0, 0xA4},            // FFFF:FFF8 + 16 runs past the real-mode reach
    };
    for (const Refusal& r : refusals) EXPECT_EQ(x.Move(r.len, r.sh, r.so, r.dh, r.doff), r.bl) << std::hex << r.bl;

    EXPECT_EQ(x.Call(0x0A, a).bl(), 0xAB);    // free of a locked block
    EXPECT_EQ(x.Call(0x0D, a).ax(), 1);       // unlock
    EXPECT_EQ(x.Call(0x0D, a).bl(), 0xAA);    // not locked any more
    EXPECT_EQ(x.Call(0x0A, a).ax(), 1);
    EXPECT_EQ(x.Call(0x0A, a).bl(), 0xA2);    // freed already
    EXPECT_EQ(x.Call(0x09, 60000).bl(), 0xA0);  // more than there is
    EXPECT_EQ(x.Call(0x11).bl(), 0x80);       // a function this driver does not have
    // The freed block is handed out again first.
    EXPECT_EQ(x.Lock(x.Alloc(32)), 0x110000u);

    json rep = t.m->Finish()["xms"];
    EXPECT_EQ(rep["calls"]["0Bh"], 3 + 7);
    EXPECT_EQ(rep["calls"]["09h"], 4);
    EXPECT_EQ(rep["moved_bytes"], 18000);
    EXPECT_EQ(rep["failed"].size(), 7u + 5u);
    EXPECT_EQ(rep["failed"][0], (json{{"function", "0Bh"}, {"error", "A7h"}, {"reason", "move of 5 bytes: the length is odd"}}));
    EXPECT_EQ(rep["allocated"].size(), 2u);
}

TEST(Xms, BlocksKeepOutOfReservedMemoryAndHandlesRunOut) {
    // Usable to 8 MB with a reserved hole at 2 MB-3 MB and one overlapping the usable range at the top.
    json map = json::array({{{"base", 0}, {"length", "0x9FC00"}, {"type", 1}},
                            {{"base", "0x100000"}, {"length", "0x700000"}, {"type", 1}},
                            {{"base", "0x200000"}, {"length", "0x100000"}, {"type", 2}},
                            {{"base", "0x7F0000"}, {"length", "0x20000"}, {"type", 4}}});
    TestMachine t(".", {{"memory_kb", 16384}, {"memory_map", map}, {"xms", {{"handles", 3}}}});
    Xms x(t);
    // 1 MB + 64 KB to 2 MB, then 3 MB to 8 MB - 64 KB: nothing of the installed
    // memory above 8 MB, which the map does not call usable.
    EXPECT_EQ(x.Call(0x08).dx(), 960 + 5 * 1024 - 64);
    EXPECT_EQ(x.Call(0x08).ax(), 5 * 1024 - 64);
    uint32_t p1 = x.Lock(x.Alloc(900));
    uint32_t p2 = x.Lock(x.Alloc(100));  // no longer fits below the hole
    EXPECT_EQ(p1, 0x110000u);
    EXPECT_EQ(p2, 0x300000u);
    EXPECT_EQ(x.Call(0x09, 5 * 1024).bl(), 0xA0);
    x.Alloc(1);
    EXPECT_EQ(x.Call(0x09, 1).bl(), 0xA1);  // three handles, all in use
}

TEST(Ems, SignatureAndStatus) {
    for (bool present : {false, true}) {
        TestMachine t(".", {{"ems", present}});
        uint32_t v = t.board().mem().Read32(0x67 * 4);
        char name[9] = {};
        t.board().mem().Read((v >> 16) * 16 + 0x0A, name, 8);
        EXPECT_EQ(std::string(name) == "EMMXXXX0", present);
        CpuRegs r;
        r.eax = 0x4000;
        r = t.Int(0x67, r);
        EXPECT_EQ(r.ah(), present ? 0x00 : 0x40);  // nobody answers: AH unchanged
    }
}

// --- the CMOS-defaults SMI ---------------------------------------------------------------

std::vector<uint8_t> Request(uint32_t at) {
    std::vector<uint8_t> rec(236, 0);
    rec[0] = 9;
    rec[2] = 0xD4;
    uint32_t self = at + 8;
    std::memcpy(&rec[4], &self, 4);
    for (int k = 0; k < 212; ++k) rec[24 + k] = (uint8_t)(0x80 | k);  // none of them 0
    return rec;
}

void CmosSmi(TestMachine& t, uint32_t ebx) {
    CpuRegs r;
    r.eax = 0x60;
    r.ebx = ebx;
    t.board().PortOut(0xB2, 1, 0x60, r);
}

TEST(CmosDefaults, AGoodRequestLoadsRegisters10hToE3h) {
    TestMachine t(".", {{"cmos", {{"0x05", 0x11}, {"0xE4", 0x77}}}});
    const uint32_t at = 0x23450;
    std::vector<uint8_t> rec = Request(at);
    t.board().mem().Write(at, rec.data(), rec.size());
    CmosSmi(t, at);
    json rep = t.m->Finish();
    auto& dev = *t.board().Find<torlek::sim::CmosDevice>();
    for (int k = 0; k < 212; ++k) EXPECT_EQ(dev.Read(0x10 + k), (uint8_t)(0x80 | k)) << k;
    EXPECT_EQ(dev.Read(0x05), 0x11);  // the clock registers are not touched
    EXPECT_EQ(dev.Read(0x0A), 0x26);
    EXPECT_EQ(dev.Read(0xE4), 0x77);  // nor anything past E3h
    ASSERT_EQ(rep["cmos_defaults"]["requests"].size(), 1u);
    EXPECT_EQ(rep["cmos_defaults"]["requests"][0], (json{{"ebx", at}, {"accepted", true}, {"result", "loaded"}}));
    EXPECT_EQ(rep["cmos_changes"].size(), 212u);
}

TEST(CmosDefaults, MalformedRequestsAreRefused) {
    const uint32_t at = 0x23450;
    struct Case {
        int offset;     // byte of the record to change, -1 for none
        uint8_t value;
        uint32_t ebx;
        const char* reason;
    } cases[] = {
        {0, 8, at, "header words"},
        {2, 0xD3, at, "header words"},
        {4, 0x50, at, "address field"},  // the self address names offset 0, not 8
        {-1, 0, 16384 * 1024 - 100, "does not lie in the board's memory"},
        {-1, 0, 0xFFFFFFF0u, "does not lie in the board's memory"},
    };
    for (const Case& c : cases) {
        TestMachine t;
        std::vector<uint8_t> rec = Request(at);
        if (c.offset >= 0) rec[c.offset] = c.value;
        t.board().mem().Write(at, rec.data(), rec.size());
        CmosSmi(t, c.ebx);
        json rep = t.m->Finish();
        json req = rep["cmos_defaults"]["requests"][0];
        EXPECT_EQ(req["accepted"], false);
        EXPECT_EQ(req["ebx"], c.ebx);
        EXPECT_NE(req["reason"].get<std::string>().find(c.reason), std::string::npos) << req["reason"];
        EXPECT_EQ(rep["cmos_changes"].size(), 0u);
    }
}

// --- the ME notification and the power button ------------------------------------------

TEST(OemNotifications, D3AnswersOneUntilTheBoardWasReset) {
    TempDir state;
    auto d3 = [](TestMachine& t) {
        CpuRegs r;
        r.eax = 0xD3;
        t.board().PortOut(0xB2, 1, 0xD3, r);
        return r.al();
    };
    {
        TestMachine t(".", {{"oem_d3_answer", "1 until reset"}}, "", state.path());
        EXPECT_EQ(d3(t), 1);
        EXPECT_EQ(d3(t), 1);
        CpuRegs r;
        EXPECT_THROW(t.board().PortOut(0xCF9, 1, 0x06, r), RunEnded);
        t.m->Finish();
    }
    TestMachine after(".", {{"oem_d3_answer", "1 until reset"}}, "", state.path());
    EXPECT_EQ(d3(after), 0xD3);  // AL as it was: go on with the update
    TestMachine fresh(".", {{"oem_d3_answer", "1 until reset"}});
    EXPECT_EQ(d3(fresh), 1);
}

TEST(PowerMgmt, PowerButtonChangesAreReported) {
    TestMachine t;
    CpuRegs r;
    t.board().PortOut(0x802, 2, 0x0000, r);  // off
    t.board().PortOut(0x802, 2, 0x0020, r);  // other bits only
    t.board().PortOut(0x803, 1, 0x01, r);    // on, through the high byte
    t.board().PortOut(0x802, 4, 0x00000000, r);
    json rep = t.m->Finish();
    EXPECT_EQ(rep["power_button"], (json{{"enabled", false}, {"changes", {false, true, false}}}));
}

}  // namespace
}  // namespace board_test
