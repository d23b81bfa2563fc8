// The searches for the CMOS defaults of a ROM file, on byte buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "flash/setupsearch.h"
#include "romkit/romkit.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool Get(void* ctx, uint32_t off, uint8_t* dst, uint32_t n) {
    const Bytes* b = static_cast<const Bytes*>(ctx);
    if (off > b->size() || b->size() - off < n) return false;
    std::memcpy(dst, b->data() + off, n);
    return true;
}

ByteSource Src(const Bytes& b) { return ByteSource{Get, (void*)&b, (uint32_t)b.size()}; }

void Put(Bytes& b, size_t at, const char* s) { std::memcpy(&b[at], s, std::strlen(s)); }
void FarPtr(Bytes& b, size_t at, uint16_t seg, uint16_t off) {
    b[at] = uint8_t(off), b[at + 1] = uint8_t(off >> 8), b[at + 2] = uint8_t(seg), b[at + 3] = uint8_t(seg >> 8);
}

TEST(SetupSearch, HeaderOnlyInsideOnePage) {
    Bytes rom(0x6000, 0);
    Put(rom, 0x1FF8, "KYRBIOSC0800");  // straddles 8 KB pages
    EXPECT_EQ(FindRomHeader(Src(rom)), SETUP_NONE);
    Put(rom, 0x5000, "KYRBIOSC0800");
    EXPECT_EQ(FindRomHeader(Src(rom)), 0x5000u);
}

TEST(SetupSearch, PointersAndTheChain) {
    // The same far pointer F000:0100 in a 512 KB and in a 1 MB file.
    Bytes small(0x80000, 0), big(0x100000, 0);
    FarPtr(small, 0, 0xF000, 0x0100);
    FarPtr(big, 0, 0xF000, 0x0100);
    EXPECT_EQ(RomPointerAt(Src(small), 0), 0x70100u);
    EXPECT_EQ(RomPointerAt(Src(big), 0), 0xF0100u);

    // Header at 0, chain 1000h -> 2000h (setup module) in a 1 MB file.
    Bytes rom(0x100000, 0);
    Put(rom, 0, "KYRBIOSC0800");
    FarPtr(rom, 0x12, 0x0100, 0x0000);  // M = 1000h
    rom[0x1000 + 6] = 0x10;
    FarPtr(rom, 0x1000, 0x0200, 0x0000);  // M = 2000h
    rom[0x2000 + 6] = 0x1B;
    EXPECT_EQ(FindSetupModule(Src(rom), 0), 0x2000u);

    Bytes loop = rom;  // 2000h is no setup module and points back to 1000h
    loop[0x2000 + 6] = 0x11;
    FarPtr(loop, 0x2000, 0x0100, 0x0000);
    EXPECT_EQ(FindSetupModule(Src(loop), 0), SETUP_NONE);

    Bytes outside = loop;  // points past the end of the file
    FarPtr(outside, 0x2000, 0xFFFF, 0x0100);
    EXPECT_EQ(FindSetupModule(Src(outside), 0), SETUP_NONE);
}

// A module with "$SDSPOST" (checksum 5Ah) and "$SDS" in the order given.
Bytes Module(bool post_first, bool with_post = true) {
    Bytes m(0x1000, 0xEE);
    auto post = [&](size_t at) {
        Put(m, at, "$SDSPOST");
        m[at + 10] = 0x5A;
    };
    auto sds = [&](size_t at) {
        Put(m, at, "$SDS\x01\x02\x03\x04");
        const uint8_t lists[] = {0x30, 0, 0x31, 0, 0, 0, 0x60, 0, 0, 0};
        std::memcpy(&m[at + 8], lists, sizeof lists);
    };
    if (with_post) post(post_first ? 0x100 : 0x800);
    sds(post_first ? 0x800 : 0x100);
    return m;
}

TEST(SetupSearch, TablesByMode) {
    uint8_t cks = 0;
    EXPECT_EQ(FindDefaultsTable(Src(Module(true)), 2, &cks), 0x10Bu);
    EXPECT_EQ(cks, 0x5A);
    cks = 0;
    EXPECT_EQ(FindDefaultsTable(Src(Module(true)), 3, &cks), 0x800u + 8 + 10);
    EXPECT_EQ(cks, 0x5A);  // from the "$SDSPOST" before it
    cks = 0;
    EXPECT_EQ(FindDefaultsTable(Src(Module(false)), 3, &cks), 0x100u + 8 + 10);
    EXPECT_EQ(cks, 0);  // none came before it
    cks = 0;
    EXPECT_EQ(FindDefaultsTable(Src(Module(false, false)), 2, &cks), SETUP_NONE);  // a plain "$SDS" is not optimal
}

TEST(SetupSearch, StructuresThatRunPastTheModule) {
    // Lists that never end, then a table that would run past the end: neither
    // is used; a good structure before the end still is.
    Bytes m(0x3000, 0x11);
    Put(m, 0x100, "$SDS....");
    uint8_t none = 0;
    EXPECT_EQ(FindDefaultsTable(Src(m), 3, &none), SETUP_NONE);
    Bytes t = Module(true);
    t.resize(0x100 + 0x0B + 100);  // the optimal table is cut off
    uint8_t cks = 0;
    EXPECT_EQ(FindDefaultsTable(Src(t), 2, &cks), SETUP_NONE);
    // Many "$SDS" with endless lists: the search ends (and fast).
    Bytes many(0x40000, 0x22);
    for (size_t at = 0; at + 8 < many.size(); at += 16) Put(many, at, "$SDS");
    EXPECT_EQ(FindDefaultsTable(Src(many), 3, &cks), SETUP_NONE);
}

// The setup module is found through the chain the module checksums walk, with
// its pointer rules, on every image size: far pointers to the image placed at
// the top of 1 MB up to 1 MB, 24-bit offsets above; a split module before it
// is stepped over from its last piece, and the walk stops at the end marker.
TEST(SetupSearch, TheChainOfTheChecksumsOnEverySize) {
    struct Case {
        uint32_t size_kb;
        const char* chain_end;
    } cases[] = {
        {256, "marker"}, {512, "marker"}, {1024, "marker"}, {2048, "marker"},
        {4096, "marker"}, {2048, "loop"}, {256, "outside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size_kb) + " KB, chain end " + c.chain_end);
        uint32_t size = c.size_kb * 1024, base = size - 0x30000;  // the chain lies in the top 192 KB
        nlohmann::json d = {
            {"size_kb", c.size_kb},
            {"header", {{"at", base}}},
            {"chain_end", c.chain_end},
            {"modules",
             {{{"at", base + 0x100}, {"size", 0x1000}},
              {{"pieces", {{{"at", base + 0x2000}, {"size", 0x800}}, {{"at", base + 0x20000}, {"size", 0x400}}}},
               {"type", 0x1B}},
              {{"at", base + 0x10000}, {"setup", nlohmann::json::object()}},
              {{"at", base + 0x28000}, {"type", 0x1B}, {"size", 0x100}}}},
        };
        // The pieces of the split module carry the setup type too: only the
        // module, not its second piece, may be taken, and it is the first
        // piece that is.
        Bytes rom = torlek::romkit::Build(d);
        ByteSource src = Src(rom);
        uint32_t header = FindRomHeader(src);
        ASSERT_EQ(header, base);
        EXPECT_EQ(FindSetupModule(src, header), base + 0x2000 + 8);
        // Without the split module's setup type, the stored setup module.
        d["modules"][1]["type"] = 0x12;
        rom = torlek::romkit::Build(d);
        EXPECT_EQ(FindSetupModule(Src(rom), header), base + 0x10000 + 8);
        // No setup module in the chain: none, although a setup header lies
        // just behind the chain's last module.
        d["modules"][2].erase("setup");
        d["modules"][2]["type"] = 0x13;
        d["modules"][3]["type"] = 0x14;
        rom = torlek::romkit::Build(d);
        rom[base + 0x28000 + 0x100 + 20 + 0x0E] = 0x1B;
        EXPECT_EQ(FindSetupModule(Src(rom), header), SETUP_NONE);
    }
}

}  // namespace

