// The BIOS structures as the program finds and reads them: signatures in
// F000h, the header's fields, the tables in the flash-info segment, the
// optional records; and the generated flash contents as the ROM file checks
// of a saved image see them.
#include <cstring>

#include "machine.h"

namespace flashsvc_test {
namespace {

using torlek::sim::flash::DefaultFailsafeTable;
using torlek::sim::flash::DefaultOptimalTable;

// The facts the program takes from the BIOS, read the way it reads them.
struct Discovered {
    uint16_t port = 0;
    uint32_t info = 0;
    uint32_t nram = 0, bblock = 0;
    uint32_t rom_size = 0, rom_disp = 0;
    uint16_t num_blocks = 0, num_boot = 0;
    std::vector<std::pair<uint32_t, uint32_t>> blocks;
    uint16_t misc_count = 0;
    uint32_t misc_start = 0;
    std::string part;
};

Discovered Discover(const Machine& m) {
    const auto& mem = m.mem;
    Discovered d;
    d.port = Rd16(mem, m.hdr + 0x0C);
    d.info = (uint32_t)Rd16(mem, m.hdr + 0x0A) * 16;
    uint32_t found = d.info + Rd16(mem, m.hdr + 0x08);
    d.nram = Rd32(mem, found + 4);
    d.bblock = Rd32(mem, found + 8);
    uint32_t support = d.info + Rd16(mem, found);
    d.rom_size = (uint32_t)Rd16(mem, support + 6) * 1024;
    d.rom_disp = d.rom_size <= 0x100000 ? 0x100000 - d.rom_size : 0;
    d.part = reinterpret_cast<const char*>(&mem[d.info + Rd16(mem, support + 8)]);
    uint32_t bi = d.info + Rd16(mem, support + 10);
    d.num_blocks = Rd16(mem, bi);
    d.num_boot = Rd16(mem, bi + 2);
    for (uint16_t i = 0; i < d.num_blocks; ++i) d.blocks.push_back({Rd32(mem, bi + 4 + 8 * i), Rd32(mem, bi + 8 + 8 * i)});
    uint32_t mi = d.info + Rd16(mem, support + 12);
    d.misc_count = Rd16(mem, mi);
    d.misc_start = Rd32(mem, mi + 2);
    return d;
}

// The program's correction of the tables, applied to a copy: when every block
// is at least 64 KB, the boot-block count follows the boot-block size and the
// NVRAM ends where the boot block begins.
void Correct(Discovered* d) {
    if (d->blocks.empty()) return;
    for (auto& b : d->blocks)
        if (b.second < 0x10000) return;
    d->num_boot = (uint16_t)(d->bblock >> 16);
    uint32_t top = d->rom_disp + d->rom_size;
    if (top - d->misc_start - d->nram != d->bblock) d->misc_start = top - d->nram - d->bblock;
}

struct BoardCase {
    const char* file;
    uint32_t size_kb;
    uint16_t port;
    uint32_t info;
    uint16_t blocks, boot;
    uint32_t nvram_start, nvram_size;
    const char* rom_id;
    int me_version;  // -1: no ME record
};

void PrintTo(const BoardCase& c, std::ostream* os) { *os << c.file; }

const BoardCase kBoards[] = {
    {"default-flash.json", 1024, 0xB0, 0xE0000, 16, 2, 0xD0000, 0x10000, "ZXB10108", 7},
    {"board-2m.json", 2048, 0xB0, 0xE0000, 32, 2, 0x1C0000, 0x20000, "ZXB20108", 7},
    {"board-512k.json", 512, 0xB0, 0xF0000, 11, 1, 0xF8000, 0x4000, "ZXA50512", -1},
    {"board-1m.json", 1024, 0x82F, 0xF0000, 16, 1, 0xE0000, 0x10000, "ZXF10107", -1},
    {"board-16m.json", 16384, 0xB0, 0xF0000, 32, 1, 0xFE0000, 0x10000, "ZXS16M01", 9},
};

class ShippedBoard : public ::testing::TestWithParam<BoardCase> {};

TEST_P(ShippedBoard, TablesLeadTheProgramToThePart) {
    const BoardCase& bc = GetParam();
    Machine m(LoadProfile(bc.file));
    Discovered d = Discover(m);
    EXPECT_EQ(d.port, bc.port);
    EXPECT_EQ(d.info, bc.info);
    EXPECT_EQ(d.rom_size, bc.size_kb * 1024);
    EXPECT_EQ(d.rom_disp, m.svc.flash_base());
    EXPECT_EQ(d.num_blocks, bc.blocks);
    EXPECT_EQ(d.num_boot, bc.boot);
    EXPECT_FALSE(d.part.empty());
    // The blocks cover the ROM from g_RomDisp upwards, without a gap.
    uint32_t at = d.rom_disp;
    for (auto& b : d.blocks) {
        EXPECT_EQ(b.first, at);
        at += b.second;
    }
    EXPECT_EQ(at, d.rom_disp + d.rom_size);
    EXPECT_EQ(d.misc_count, 1);
    EXPECT_EQ(d.misc_start, bc.nvram_start);
    EXPECT_EQ(d.nram, bc.nvram_size);
    // Consistent tables: the program's correction changes nothing.
    Discovered c = d;
    Correct(&c);
    EXPECT_EQ(c.num_boot, d.num_boot);
    EXPECT_EQ(c.misc_start, d.misc_start);

    int64_t tg = FindInBios(m.mem, "_TG_");
    ASSERT_GE(tg, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m.mem[0xF0000 + tg + 4]), 8), bc.rom_id);
    int64_t me = FindInBios(m.mem, "MEINFO");
    EXPECT_EQ(me >= 0 ? m.mem[0xF0000 + me + 7] : -1, bc.me_version);
    int64_t fpv = FindInBios(m.mem, "$FPV");
    ASSERT_GE(fpv, 0);
    EXPECT_EQ(m.mem[0xF0000 + fpv + 4], 0);

    // A saved image of the generated contents passes the ROM file's boot-block
    // check: the first five characters of the ROM ID lie in the boot-block
    // range at an offset of at most its size - 9.
    uint32_t boot_start = d.blocks[d.num_blocks - d.num_boot].first, boot_size = 0;
    for (uint16_t i = d.num_blocks - d.num_boot; i < d.num_blocks; ++i) boot_size += d.blocks[i].second;
    std::vector<uint8_t> bootr = m.Flash(boot_start, boot_size);
    bool id_found = false;
    for (uint32_t i = 0; i + 9 <= boot_size && !id_found; ++i) id_found = std::memcmp(&bootr[i], bc.rom_id, 5) == 0;
    EXPECT_TRUE(id_found);
    // And its ME version record, where the ME version scan of a ROM file looks
    // (4 KB chunks from file offset F0000h, a record starting below 4090),
    // equals the running BIOS's: an update with that image keeps the ME region.
    if (bc.me_version >= 0) {
        int version = -1;
        const auto& img = m.svc.contents();
        for (uint32_t chunk = 0xF0000; chunk < img.size(); chunk += 0x1000)
            for (uint32_t pos = 0; pos < 0xFFA; ++pos)
                if (std::memcmp(&img[chunk + pos], "MEINFO", 6) == 0) {
                    version = img[chunk + pos + 7];
                    break;
                }
        EXPECT_EQ(version, bc.me_version);
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, ShippedBoard, ::testing::ValuesIn(kBoards),
                         [](const auto& info) {
                             std::string n = info.param.file;
                             std::string out;
                             for (char c : n.substr(0, n.find('.'))) out += std::isalnum((unsigned char)c) ? c : '_';
                             return out;
                         });

TEST(Tables, FixupBoardNeedsTheProgramsCorrection) {
    Machine m(LoadProfile("board-1m-fixup.json"));
    Discovered d = Discover(m);
    EXPECT_EQ(d.num_boot, 1);
    EXPECT_EQ(d.misc_start, 0xE0000u);
    Correct(&d);
    // Corrected, the tables name the part's real boot block and NVRAM.
    EXPECT_EQ(d.num_boot, 2);
    EXPECT_EQ(d.misc_start, 0xD0000u);
    EXPECT_EQ(d.misc_start, m.svc.profile().nvram->start);
}

TEST(Tables, DescriptorAndCmosDefaultsRecords) {
    json s = json::object();
    s["descriptor"] = {{"offset", "0x7000"},
                       {"descriptor", {{"start", 0}, {"size", "0x40000"}}},
                       {"me", {{"start", "0x1000"}, {"size", "0x3F000"}}},
                       {"noncritical", {{"start", "0x40000"}, {"size", "0x10000"}}}};
    s["failsafe_defaults"] = {{"offset", "0x7400"}, {"lists", {{1, 2, 3}, json::array()}}, {"after", "0xA5"}};
    s["optimal_defaults"] = {{"offset", "0x7100"}, {"checksum", "0x99"}, {"after", "0x77"}};
    Machine m(s);
    const auto& mem = m.mem;
    int64_t ifd = FindInBios(mem, "$iFD");
    ASSERT_EQ(ifd, 0x7000);
    const uint32_t i = 0xF0000 + (uint32_t)ifd;
    EXPECT_EQ(Rd32(mem, i + 0x05), 0u);
    EXPECT_EQ(Rd32(mem, i + 0x09), 0x40000u);
    EXPECT_EQ(Rd32(mem, i + 0x0D), 0x1000u);
    EXPECT_EQ(Rd32(mem, i + 0x11), 0x3F000u);
    EXPECT_EQ(Rd32(mem, i + 0x15), 0x40000u);
    EXPECT_EQ(Rd32(mem, i + 0x19), 0x10000u);

    // "$SDSPOST": checksum byte at +0Ah, the table from +0Bh, then one byte.
    int64_t post = FindInBios(mem, "$SDSPOST");
    ASSERT_EQ(post, 0x7100);
    const uint32_t p = 0xF0000 + (uint32_t)post;
    EXPECT_EQ(mem[p + 0x0A], 0x99);
    EXPECT_EQ(std::vector<uint8_t>(mem.begin() + p + 0x0B, mem.begin() + p + 0x0B + 212), DefaultOptimalTable());
    EXPECT_EQ(mem[p + 0x0B + 212], 0x77);

    // "$SDS" (not "POST"): from +8 two zero-terminated word lists, then the table.
    uint32_t f = 0;
    for (uint32_t off = 0; off + 4 < 0xFFFF && !f; ++off)
        if (std::memcmp(&mem[0xF0000 + off], "$SDS", 4) == 0 && std::memcmp(&mem[0xF0000 + off + 4], "POST", 4) != 0)
            f = 0xF0000 + off;
    ASSERT_EQ(f, 0xF7400u);
    uint32_t at = f + 8;
    std::vector<uint16_t> first;
    while (Rd16(mem, at)) first.push_back(Rd16(mem, at)), at += 2;
    at += 2;
    EXPECT_EQ(first, (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(Rd16(mem, at), 0);  // the second list is empty
    at += 2;
    EXPECT_EQ(std::vector<uint8_t>(mem.begin() + at, mem.begin() + at + 212), DefaultFailsafeTable());
    EXPECT_EQ(mem[at + 212], 0xA5);
}

TEST(Tables, InstallWritesOnlyItsStructures) {
    // Memory outside the listed pieces stays as the board core left it.
    std::vector<uint8_t> mem(0x110000, 0xEE);
    FlashService svc(json::object());
    svc.InstallBios(mem.data(), mem.size());
    std::vector<bool> mine(mem.size(), false);
    for (const auto& piece : svc.bios_pieces())
        for (size_t i = 0; i < piece.bytes.size(); ++i) mine[piece.phys + i] = true;
    size_t changed_outside = 0;
    for (size_t a = 0; a < mem.size(); ++a)
        if (!mine[a] && mem[a] != 0xEE) ++changed_outside;
    EXPECT_EQ(changed_outside, 0u);
    for (uint32_t a = 0xFFFF0; a < 0x100000; ++a) EXPECT_FALSE(mine[a]);
    // The record starts zeroed, the header's distance away.
    EXPECT_EQ(svc.record_address(), svc.header_address() + mem[svc.header_address() + 4]);
    for (uint32_t k = 0; k < 17; ++k) EXPECT_EQ(mem[svc.record_address() + k], 0);
}

TEST(Tables, TooSmallMemoryIsRefused) {
    std::vector<uint8_t> mem(0xF0000);
    FlashService svc(json::object());
    EXPECT_THROW(svc.InstallBios(mem.data(), mem.size()), std::runtime_error);
}

}  // namespace
}  // namespace flashsvc_test
