// The BIOS segment's signatures as the window scan reads them: the header, the
// vendor's ROM file selector and the descriptor, over a window in a buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "flash/biostables.h"

namespace {

struct Window {
    std::vector<uint8_t> mem = std::vector<uint8_t>(0x10000, 0xFF);
    ByteSource src = {Get, this, BIOS_WINDOW_SIZE};
    BiosWindow_T w;
    BiosFacts_T f = BiosFacts_T();
    PlanRegions_T r = PlanRegions_T();

    static bool Get(void* ctx, uint32_t off, uint8_t* dst, uint32_t n) {
        const std::vector<uint8_t>& m = ((Window*)ctx)->mem;
        if (off + n > m.size()) return false;
        std::memcpy(dst, &m[off], n);
        return true;
    }
    void Put(uint32_t off, const char* s) { std::memcpy(&mem[off], s, std::strlen(s)); }
    void Scan() {
        BiosWindowOpen(&w, &src);
        BiosScanWindow(&w, &f, &r);
    }
};

TEST(BiosWindowScan, RomFileSelector) {
    // The selector is byte 11 of the latest "Dell Inc." of a run of matches no
    // more than 17 bytes apart; with none, the byte at offset 11.
    struct Case {
        const char* name;
        std::vector<uint32_t> matches;
        uint32_t one;  // where a "1" is put
        uint8_t choice;
    } cases[] = {
        {"none, 1 at 11", {}, 11, 1},
        {"none", {}, 0x200, 2},
        {"one", {0x1000}, 0x100B, 1},
        {"one, its selector not 1", {0x1000}, 0x100C, 2},
        {"17 apart: the latter", {0x1000, 0x1011}, 0x101C, 1},
        {"17 apart: not the former", {0x1000, 0x1011}, 0x100B, 2},
        {"18 apart: the former", {0x1000, 0x1012}, 0x100B, 1},
        {"a run of three", {0x1000, 0x100A, 0x101B}, 0x1026, 1},
        {"a run across a piece boundary", {0x10F8, 0x1102}, 0x110D, 1},
        {"at the top of the window", {0xFFF5}, 11, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window win;
        for (uint32_t m : c.matches) win.Put(m, "Dell Inc.");
        win.mem[c.one] = '1';
        win.Scan();
        EXPECT_EQ(win.f.RomFileChoice, c.choice);
    }
}

TEST(BiosWindowScan, HeaderAndDescriptor) {
    Window win;
    win.Put(0x3000, "$ASF");
    win.Put(0x2000, "$AAF");  // the first of either
    win.mem[0x2004] = 0x10;
    win.mem[0x200C] = 0xB2, win.mem[0x200D] = 0x00;
    win.Put(0x4000, "MEINFO");
    win.mem[0x4007] = 7;
    win.Put(0x5000, "$iFD");
    const uint32_t v[6] = {0, 0x3000, 0x3000, 0x1FD000, 0x200000, 0x10000};
    for (int i = 0; i < 6; ++i)
        for (int b = 0; b < 4; ++b) win.mem[0x5005 + 4 * i + b] = (uint8_t)(v[i] >> (8 * b));
    win.Scan();
    EXPECT_EQ(win.f.Header, 0x2000u);
    EXPECT_EQ(win.f.HeaderData, 0x10);
    EXPECT_EQ(win.f.SmiPort, 0xB2);
    EXPECT_EQ(win.f.Refusal, BIOS_TABLES_OK);
    EXPECT_EQ(win.f.MeInfo, 1);
    EXPECT_EQ(win.f.MeVer, 7);
    EXPECT_EQ(win.f.IfdHeader, 0x5000u);
    EXPECT_EQ(win.f.IfdFound, 1);
    EXPECT_EQ(win.r.iFDEnd, 0x3000u);
    EXPECT_EQ(win.r.MEStart, 0x3000u);
    EXPECT_EQ(win.r.MEEnd, 0x200000u);
    EXPECT_EQ(win.r.NonCriticalStart, 0x200000u);
    EXPECT_EQ(win.r.NonCriticalEnd, 0x210000u);

    // An ME region of no size: no ME information; no header: refused.
    Window bare;
    bare.Put(0x4000, "MEINFO");
    bare.Put(0x5000, "$iFD");
    std::memset(&bare.mem[0x5005], 0, 24);
    bare.Scan();
    EXPECT_EQ(bare.f.MeInfo, 0);
    EXPECT_EQ(bare.f.IfdFound, 0);
    EXPECT_EQ(bare.f.Header, BIOS_NOT_FOUND);
    EXPECT_EQ(bare.f.Refusal, BIOS_NO_HEADER);
}

}  // namespace
