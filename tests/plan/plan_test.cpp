// The plan of the update passes: boards x options x blocks that already equal
// the image, against the entries erased, written, verified and kept.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "bytes/vector_source.h"
#include "flash/plan.h"
#include "flash/romchecks.h"

namespace {

struct Board {
    PlanTable_T table;
    PlanRegions_T regions;
};

// Entries of the sizes given from base; the last `boot` are boot blocks.
Board Blocks(uint32_t base, std::vector<uint32_t> sizes, uint16_t boot) {
    Board b{};
    b.table.NumBlocks = (uint16_t)sizes.size();
    b.table.NumBootBlocks = boot;
    uint32_t a = base;
    for (size_t i = 0; i < sizes.size(); ++i) {
        b.table.StartAddr[i] = a;
        b.table.Size[i] = sizes[i];
        a += sizes[i];
    }
    return b;
}

std::vector<uint32_t> Times(uint32_t n, uint32_t size) { return std::vector<uint32_t>(n, size); }

// The built-in default board: sixteen 64 KB blocks, descriptor 0-2FFFFh with the
// ME region from 10000h, non-critical 40000h, NVRAM D0000h, boot E0000h-FFFFFh.
Board DefaultBoard() {
    Board b = Blocks(0, Times(16, 0x10000), 2);
    b.regions = {1, 0xD0000, 0x10000, 0, 0x30000, 0x10000, 0x30000, 0x40000, 0x50000};
    return b;
}

// A 512 KB part with top boot sectors: 7 x 64 KB, 32 KB, two 8 KB blocks of
// NVRAM, a 16 KB boot block; no descriptor.
Board SmallBoard() {
    std::vector<uint32_t> sizes = Times(7, 0x10000);
    for (uint32_t s : {0x8000u, 0x2000u, 0x2000u, 0x4000u}) sizes.push_back(s);
    Board b = Blocks(0x80000, sizes, 1);
    b.regions = {1, 0xF8000, 0x4000, 0, 0, 0, 0, 0, 0};
    return b;
}

// A 16 MB part: 32 blocks of 512 KB, the NVRAM inside the boot block, the
// descriptor over the first six blocks.
Board LargeBoard() {
    Board b = Blocks(0, Times(32, 0x80000), 1);
    b.regions = {1, 0xFE0000, 0x10000, 0, 0x300000, 0x1000, 0x300000, 0, 0};
    return b;
}

// A table whose second entry starts where its boot block does: both count as
// boot blocks.
Board TwinBoard() {
    Board b = Blocks(0, Times(3, 0x10000), 1);
    b.table.NumBlocks = 4;
    b.table.StartAddr[3] = 0x10000;
    b.table.Size[3] = 0x10000;
    return b;
}

uint32_t Bits(std::initializer_list<int> entries) {
    uint32_t m = 0;
    for (int e : entries) m |= 1u << e;
    return m;
}
// Entries first..last.
uint32_t Span(int first, int last) {
    uint32_t m = 0;
    for (int e = first; e <= last; ++e) m |= 1u << e;
    return m;
}

// Options as the command line gives them: P B N F(d) M(E changed) A.
PlanOptions_T Opts(const std::string& s) {
    PlanOptions_T o{};
    for (char c : s) {
        if (c == 'P') o.MainBios = 1;
        if (c == 'B') o.BootBlock = 1;
        if (c == 'N') o.Nvram = 1;
        if (c == 'F') o.IfdBlock = 1;
        if (c == 'M') o.MeBlock = 1;
        if (c == 'A') o.AllBlock = 1;
    }
    return o;
}

std::string List(uint32_t m) {
    std::string s;
    for (int i = 0; i < 32; ++i)
        if (m & (1u << i)) s += (s.empty() ? "" : ",") + std::to_string(i);
    return "{" + s + "}";
}

TEST(Plan, BoardsOptionsAndEqualBlocks) {
    const Board def = DefaultBoard(), small = SmallBoard(), large = LargeBoard(), twin = TwinBoard();
    const uint32_t demo_equal = Bits({3, 4, 6, 7, 8, 9});  // the demo's new ROM: 5, 10-12 and 14 differ
    struct Case {
        const char* name;
        const Board& board;
        std::string options;
        uint32_t equal, blank;
        uint32_t erase, write, verify, kept;
    } cases[] = {
        // The main BIOS: everything but descriptor, NVRAM and boot blocks.
        {"default, nothing equal", def, "P", 0, 0, Span(3, 12), Span(3, 12), Span(3, 12), 0},
        {"default, demo ROM", def, "P", demo_equal, 0, Bits({5, 10, 11, 12}), Bits({5, 10, 11, 12}), Span(3, 12),
         demo_equal},
        {"default, every block equal", def, "P", 0xFFFF, 0, 0, 0, Span(3, 12), Span(3, 12)},
        {"default /N", def, "PN", demo_equal, 0, Bits({5, 10, 11, 12, 13}), Bits({5, 10, 11, 12, 13}), Span(3, 13),
         demo_equal},
        {"default /N without /P", def, "N", 0, 0, 0, 0, 0, 0},
        {"default /P /B", def, "PB", demo_equal | Bits({15}), 0, Bits({5, 10, 11, 12, 14}),
         Bits({5, 10, 11, 12, 14}), Span(3, 12) | Bits({14, 15}), demo_equal | Bits({15})},
        {"default /B", def, "B", Bits({15}), 0, Bits({14}), Bits({14}), Bits({14, 15}), Bits({15})},
        // /A: no comparison; a blank boot block is erased but found equal before the write.
        {"default /A", def, "PA", 0xFFFF, 0, Span(3, 12), Span(3, 12), Span(3, 12), 0},
        {"default /P /B /A, blank 15", def, "PBA", 0xFFFF, Bits({15}), Span(3, 12) | Bits({14, 15}),
         Span(3, 12) | Bits({14}), Span(3, 12) | Bits({14, 15}), 0},
        {"default /B, blank 14 differs", def, "B", 0, Bits({14}), Bits({14, 15}), Bits({15}), Bits({14, 15}), 0},
        // A changed ME version brings in the descriptor blocks, and every one
        // of them is read back after the write, with /Fd or without.
        {"default, ME changed", def, "PM", Bits({0}) | demo_equal, 0, Bits({1, 2, 5, 10, 11, 12}),
         Bits({1, 2, 5, 10, 11, 12}), Span(0, 12), Bits({0}) | demo_equal},
        {"default, ME changed /Fd", def, "PMF", Bits({0}) | demo_equal, 0, Bits({1, 2, 5, 10, 11, 12}),
         Bits({1, 2, 5, 10, 11, 12}), Span(0, 12), Bits({0}) | demo_equal},
        {"default /Fd alone", def, "PF", 0, 0, Span(3, 12), Span(3, 12), Span(3, 12), 0},
        // Small blocks at the top of the address space.
        {"512K", small, "P", Bits({0}), 0, Span(1, 7), Span(1, 7), Span(0, 7), Bits({0})},
        {"512K /N", small, "PN", 0, 0, Span(0, 9), Span(0, 9), Span(0, 9), 0},
        {"512K /P /B", small, "PB", 0, 0, Span(0, 7) | Bits({10}), Span(0, 7) | Bits({10}), Span(0, 7) | Bits({10}),
         0},
        // 512 KB blocks; the NVRAM holds no block start.
        {"16M", large, "P", Bits({30}), 0, Span(6, 29), Span(6, 29), Span(6, 30), Bits({30})},
        {"16M /N", large, "PN", 0, 0, Span(6, 30), Span(6, 30), Span(6, 30), 0},
        {"16M ME changed /P /B", large, "PMB", 0, 0, Span(0, 31), Span(0, 31), Span(0, 31), 0},
        // With /B the main passes end at the first entry that is a boot block.
        {"twin /P /B", twin, "PB", 0, 0, Bits({0, 1, 3}), Bits({0, 1, 3}), Bits({0, 1, 3}), 0},
        {"twin /P", twin, "P", 0, 0, Bits({0, 2}), Bits({0, 2}), Bits({0, 2}), 0},
        {"twin /B, both equal", twin, "B", Bits({1, 3}), 0, 0, 0, Bits({1, 3}), Bits({1, 3})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlanOptions_T o = Opts(c.options);
        PlanImage_T img{c.equal, c.blank};
        Plan_T plan;
        MakePlan(&c.board.table, &c.board.regions, &o, &img, &plan);
        ASSERT_TRUE(plan.Valid);
        EXPECT_EQ(List(plan.Erase), List(c.erase));
        EXPECT_EQ(List(plan.Write), List(c.write));
        EXPECT_EQ(List(plan.Verify), List(c.verify));
        EXPECT_EQ(List(plan.Kept), List(c.kept));
    }
}

// The steps of each pass, in the order the executor takes them.
std::string Steps(const Plan_T& plan, int pass) {
    const PlanPass_T& p = plan.Pass[pass];
    if (!p.Runs) return "-";
    static const char kStep[] = ".cewWv";  // skip, compare-erase, erase, write, compare-write, verify
    std::string s;
    for (uint16_t i = 0; i < p.Visited; ++i) s += kStep[p.Step[i]];
    return s;
}

TEST(Plan, PassSteps) {
    const Board def = DefaultBoard(), twin = TwinBoard();
    struct Case {
        const char* name;
        const Board& board;
        std::string options;
        uint32_t equal;
        std::vector<std::string> passes;  // main erase, write, verify, boot erase, write, verify
    } cases[] = {
        {"default /P /B", def, "PB", Bits({3, 15}),
         {"...cccccccccc.", "....wwwwwwwww.", "...vvvvvvvvvv.", "..............cc", "..............W.",
          "..............vv"}},
        {"default /A", def, "PA", 0, {"...eeeeeeeeee...", "...wwwwwwwwww...", "...vvvvvvvvvv...", "-", "-", "-"}},
        {"default /B /A", def, "BA", 0xFFFF, {"-", "-", "-", "..............ee", "..............WW",
                                               "..............vv"}},
        // Two boot blocks equal, one boot block in the table: only the first is
        // taken for equal by the write pass, which compares the other again.
        {"twin /B", twin, "B", Bits({1, 3}), {"-", "-", "-", ".c.c", "...W", ".v.v"}},
        {"twin /P /B", twin, "PB", 0, {"c", "w", "v", ".c.c", ".W.W", ".v.v"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlanOptions_T o = Opts(c.options);
        PlanImage_T img{c.equal, 0};
        Plan_T plan;
        MakePlan(&c.board.table, &c.board.regions, &o, &img, &plan);
        for (int p = 0; p < PLAN_PASSES; ++p) EXPECT_EQ(Steps(plan, p), c.passes[p]) << "pass " << p;
    }
}

TEST(Plan, TableOfMoreThan32EntriesIsNotPlanned) {
    Board b = DefaultBoard();
    b.table.NumBlocks = 33;
    PlanOptions_T o = Opts("PB");
    PlanImage_T img{};
    Plan_T plan;
    MakePlan(&b.table, &b.regions, &o, &img, &plan);
    EXPECT_FALSE(plan.Valid);
    EXPECT_EQ(plan.Erase | plan.Write | plan.Verify, 0u);
    for (int p = 0; p < PLAN_PASSES; ++p) EXPECT_EQ(plan.Pass[p].Visited, 0);
}

TEST(Plan, RegionTestsByStartAddress) {
    Board b = DefaultBoard();
    b.regions.NRamSize = 0x8000;
    struct Case {
        uint32_t addr;
        uint16_t nvram, boot;
    } cases[] = {{0xCFFFF, 0, 0}, {0xD0000, 1, 0}, {0xD7FFF, 1, 0}, {0xD8000, 0, 0},
                 {0xE0000, 0, 1}, {0xE8000, 0, 0}, {0xF0000, 0, 1}, {0xF0001, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(PlanIsNvram(&b.regions, c.addr), c.nvram) << std::hex << c.addr;
        EXPECT_EQ(PlanIsBootBlock(&b.table, c.addr), c.boot) << std::hex << c.addr;
    }
    b.regions.MiscNumBlocks = 0;  // no extra table: no NVRAM
    EXPECT_EQ(PlanIsNvram(&b.regions, 0xD0000), 0);
    b.table.NumBootBlocks = 0;
    EXPECT_EQ(PlanIsBootBlock(&b.table, 0xF0000), 0);
    b.table.NumBootBlocks = 40;  // more than the table holds: every entry
    EXPECT_EQ(PlanIsBootBlock(&b.table, 0), 1);
    EXPECT_EQ(PlanInRange(0x10000, 0x30000, 0x30000), 0);
    EXPECT_EQ(PlanInRange(0x10000, 0x30000, 0x10000), 1);
}

TEST(Plan, TableCorrections) {
    struct Case {
        const char* name;
        Board board;
        uint32_t disp, size, bblock;
        uint16_t fixed, boot;
        uint32_t nvram;
    } cases[] = {
        // One boot block and NVRAM from E0000h in the tables, 128 KB of boot block in the record.
        {"1 MB, both corrected", [] {
             Board b = Blocks(0, Times(16, 0x10000), 1);
             b.regions = {1, 0xE0000, 0x10000};
             return b;
         }(), 0, 0x100000, 0x20000, PLAN_FIXED_BOOT_COUNT | PLAN_FIXED_NVRAM_START, 2, 0xD0000},
        {"default board agrees", DefaultBoard(), 0, 0x100000, 0x20000, 0, 2, 0xD0000},
        {"a block below 64 KB", SmallBoard(), 0x80000, 0x80000, 0x4000, 0, 1, 0xF8000},
        {"16 MB agrees", LargeBoard(), 0, 0x1000000, 0x10000, 0, 1, 0xFE0000},
        {"512 KB of 64 KB blocks: NVRAM below the boot block", [] {
             Board b = Blocks(0x80000, Times(8, 0x10000), 1);
             b.regions = {0, 0, 0x8000};
             return b;
         }(), 0x80000, 0x80000, 0x10000, PLAN_FIXED_NVRAM_START, 1, 0xE8000},
        {"empty table", Blocks(0, {}, 3), 0, 0x100000, 0x20000, 0, 3, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlanCorrectTables(&c.board.table, &c.board.regions, c.disp, c.size, c.bblock), c.fixed);
        EXPECT_EQ(c.board.table.NumBootBlocks, c.boot);
        EXPECT_EQ(c.board.regions.NvramStart, c.nvram);
    }
}

// The table as the passes may take it, at the edges the run-level cases do not
// reach: ends that would wrap round 4 GB, a first block below the ROM's first
// byte, blocks that end exactly at the top, a full table of 32 entries.
TEST(Plan, UsableTable) {
    auto edit = [](Board b, int entry, uint32_t start, uint32_t size) {
        b.table.StartAddr[entry] = start;
        b.table.Size[entry] = size;
        return b;
    };
    Board full = Blocks(0, Times(32, 0x80000), 1);
    Board wrap = Blocks(0x80000, Times(8, 0x10000), 1);
    wrap = edit(wrap, 7, 0xF0000, 0xFFFF0000u);  // 0xF0000 + size wraps to 0xE0000
    struct Case {
        const char* name;
        Board board;
        uint32_t disp, size;
        bool usable;
    } cases[] = {
        {"default board", DefaultBoard(), 0, 0x100000, true},
        {"512K, ending at the top", SmallBoard(), 0x80000, 0x80000, true},
        {"32 entries", full, 0, 0x1000000, true},
        {"all boot blocks", Blocks(0, Times(16, 0x10000), 16), 0, 0x100000, true},
        {"a part smaller than its table", SmallBoard(), 0x90000, 0x70000, false},
        {"a gap", edit(DefaultBoard(), 5, 0x58000, 0x8000), 0, 0x100000, false},
        {"an overlap", edit(DefaultBoard(), 5, 0x48000, 0x10000), 0, 0x100000, false},
        {"an end that wraps round", wrap, 0x80000, 0x80000, false},
        {"past the top", Blocks(0x80000, Times(9, 0x10000), 1), 0x80000, 0x80000, false},
        {"17 boot blocks of 16", Blocks(0, Times(16, 0x10000), 17), 0, 0x100000, false},
        {"no entry", Blocks(0, {}, 0), 0, 0x100000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlanTableUsable(&c.board.table, c.disp, c.size) != 0, c.usable);
    }
}

// The range the ROM ID is looked for in: the boot blocks as file offsets, the
// whole table when it names more boot blocks than blocks, none without one.
TEST(RomChecks, RomIdRange) {
    struct Case {
        const char* name;
        Board board;
        uint32_t disp;
        uint16_t found;
        uint32_t offset, size;
    } cases[] = {
        {"default board", DefaultBoard(), 0, 1, 0xE0000, 0x20000},
        {"1 MB part below 1 MB", Blocks(0xF0000, Times(16, 0x1000), 1), 0xF0000, 1, 0xF000, 0x1000},
        {"small top blocks", Blocks(0xC0000, {0x10000, 0x10000, 0x8000, 0x2000, 0x2000, 0x4000}, 4), 0xC0000, 1,
         0x20000, 0x10000},
        {"more boot blocks than blocks", Blocks(0, Times(4, 0x10000), 9), 0, 1, 0, 0x40000},
        {"no boot block", Blocks(0, Times(4, 0x10000), 0), 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t off = 1, size = 1;
        EXPECT_EQ(RomIdRange(&c.board.table, c.disp, &off, &size), c.found);
        EXPECT_EQ(off, c.offset);
        EXPECT_EQ(size, c.size);
    }
}

// The ROM ID match: the first five characters at any position of the range
// from 0 to its size less 9, across the pieces it is read in; a read that
// fails is told apart from no match.
TEST(RomChecks, RomIdFind) {
    struct Case {
        const char* name;
        uint32_t range_off, range_size, id_at, source_size;
        uint32_t expect;
    } cases[] = {
        {"at the first position", 0x100, 0x1000, 0x100, 0x2000, 0},
        {"at the last position", 0x100, 0x1000, 0x100 + 0x1000 - 9, 0x2000, 0x1000 - 9},
        {"one past the last position", 0x100, 0x1000, 0x100 + 0x1000 - 8, 0x2000, ROMID_NOT_FOUND},
        {"across two pieces", 0x100, 0x1000, 0x100 + 254, 0x2000, 254},
        {"before the range", 0x100, 0x1000, 0xFF, 0x2000, ROMID_NOT_FOUND},
        {"a range shorter than 9 bytes", 0x100, 8, 0x100, 0x2000, ROMID_NOT_FOUND},
        {"the range past the source", 0x1800, 0x1000, 0x1F00, 0x2000, ROMID_UNREADABLE},
    };
    const uint8_t id[5] = {'Z', 'X', 'S', '1', '6'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> rom(c.source_size, 0xFF);
        if (c.id_at + 5 <= rom.size()) std::memcpy(&rom[c.id_at], id, 5);
        ByteSource src = {VectorSourceGet, &rom, (uint32_t)rom.size()};
        EXPECT_EQ(RomIdFind(&src, c.range_off, c.range_size, id), c.expect);
    }
}

// Where the staging takes each chunk from, on the default board (descriptor
// 0-2FFFFh holding the ME region 10000h-2FFFFh, non-critical 40000h-4FFFFh).
TEST(RomChecks, StageSource) {
    Board b = DefaultBoard();
    struct Case {
        StageOptions_T o;
        uint8_t descriptor, me, noncritical, main;
    } cases[] = {
        {{0, 0, 0}, STAGE_FLASH, STAGE_FLASH, STAGE_FLASH, STAGE_FILE},
        {{1, 0, 0}, STAGE_FLASH_FILE, STAGE_FLASH, STAGE_FLASH, STAGE_FILE},       // /Fd leaves the ME region
        {{0, 1, 0}, STAGE_FLASH, STAGE_FLASH, STAGE_FLASH_FILE, STAGE_FILE},       // /K
        {{0, 0, 1}, STAGE_FLASH, STAGE_FLASH_FILE, STAGE_FLASH, STAGE_FILE},       // a new ME version
        {{1, 1, 1}, STAGE_FLASH_FILE, STAGE_FLASH_FILE, STAGE_FLASH_FILE, STAGE_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.o.IfdFromFile) + std::to_string(c.o.NcFromFile) + std::to_string(c.o.MeFromFile));
        EXPECT_EQ(StageSource(&b.regions, &c.o, 0x0F000), c.descriptor);
        EXPECT_EQ(StageSource(&b.regions, &c.o, 0x10000), c.me);
        EXPECT_EQ(StageSource(&b.regions, &c.o, 0x2F000), c.me);
        EXPECT_EQ(StageSource(&b.regions, &c.o, 0x4F000), c.noncritical);
        EXPECT_EQ(StageSource(&b.regions, &c.o, 0x30000), c.main);
        EXPECT_EQ(StageSource(&b.regions, &c.o, 0x50000), c.main);
    }
    // No descriptor published: every chunk is the file's.
    PlanRegions_T none{};
    StageOptions_T o{0, 0, 0};
    EXPECT_EQ(StageSource(&none, &o, 0), STAGE_FILE);
}

// The staging's walk: every chunk once, in order, the last one what is left of
// the file, each with its rule's source; a chunk whose flash read fails ends
// the walk at its offset, and no chunk after it is staged.
TEST(RomChecks, StageWalk) {
    Board b = DefaultBoard();
    StageOptions_T o{0, 1, 0};
    struct Seen {
        std::vector<std::vector<uint32_t>> chunks;
        uint32_t fail_at;
    };
    auto each = [](void* ctx, uint32_t off, uint32_t n, uint8_t src) -> uint8_t {
        Seen& s = *(Seen*)ctx;
        s.chunks.push_back({off, n, src});
        return off != s.fail_at;
    };
    struct Case {
        uint32_t size, fail_at;
        uint32_t chunks, last_size, result;
    } cases[] = {
        {0x100000, STAGE_WALKED, 256, 0x1000, STAGE_WALKED},
        {0x100800, STAGE_WALKED, 257, 0x800, STAGE_WALKED},  // a short last chunk
        {0x0FFF, STAGE_WALKED, 1, 0x0FFF, STAGE_WALKED},     // less than one chunk
        {0, STAGE_WALKED, 0, 0, STAGE_WALKED},
        {0x100000, 0x4F000, 0x50, 0x1000, 0x4F000},  // the last non-critical chunk's read fails
        {0x100000, 0, 1, 0x1000, 0},                 // the first chunk's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.fail_at));
        Seen s{{}, c.fail_at};
        EXPECT_EQ(StageWalk(&b.regions, &o, c.size, each, &s), c.result);
        ASSERT_EQ(s.chunks.size(), c.chunks);
        for (size_t i = 0; i < s.chunks.size(); ++i) {
            EXPECT_EQ(s.chunks[i][0], i * STAGE_CHUNK);
            EXPECT_EQ(s.chunks[i][1], i + 1 == s.chunks.size() ? c.last_size : STAGE_CHUNK);
            EXPECT_EQ(s.chunks[i][2], StageSource(&b.regions, &o, s.chunks[i][0]));
        }
    }
}

// A ROM file of which only the bytes below `readable` can be read (a read
// that stopped short), for the ME scan.
struct ShortRom {
    const std::vector<uint8_t>* rom;
    uint32_t readable;
    static bool Get(void* ctx, uint32_t off, uint8_t* dst, uint32_t n) {
        const ShortRom* r = static_cast<const ShortRom*>(ctx);
        if (off + n > r->readable || off + n > r->rom->size()) return false;
        std::memcpy(dst, r->rom->data() + off, n);
        return true;
    }
};

// The ME version records the program, plan and info take from a file: the
// first "MEINFO" below FFAh of each 4 KB chunk from F0000h up, the last one
// found giving the version, any that differs from the running one (7) the
// change; the version byte may lie in the next chunk, or past the file (0).
// A chunk that cannot be read wholly counts the records in its 64-byte pieces
// that can; the byte search must find what the pieces find.
TEST(RomChecks, MeVersionRecords) {
    struct Case {
        const char* name;
        uint32_t size;
        std::vector<std::pair<uint32_t, uint8_t>> records;  // "MEINFO" at offset, version byte
        uint32_t offset, count;
        uint8_t version, changed;
        uint32_t readable = 0xFFFFFFFFu;  // the bytes below it can be read
    } cases[] = {
        {"none", 0x100000, {}, ME_NONE, 0, 0, 0},
        {"below F0000h", 0x100000, {{0xEF000, 9}}, ME_NONE, 0, 0, 0},
        {"the running version", 0x100000, {{0xF0010, 7}}, 0xF0010, 1, 7, 0},
        {"a new version", 0x100000, {{0xF0010, 8}}, 0xF0010, 1, 8, 1},
        {"across a 512-byte piece", 0x100000, {{0xF01FE, 8}}, 0xF01FE, 1, 8, 1},
        {"across a 64-byte piece", 0x100000, {{0xF003D, 8}}, 0xF003D, 1, 8, 1},
        // A later record written over an earlier one: "MEMEINFO", "MMEINFO".
        {"after a false start", 0x100000, {{0xF0100, 7}, {0xF0102, 8}}, 0xF0102, 1, 8, 1},
        {"after a doubled first letter", 0x100000, {{0xF013F, 7}, {0xF0140, 8}}, 0xF0140, 1, 8, 1},
        {"at FF9h: the version in the next chunk", 0x100000, {{0xF0FF9, 8}}, 0xF0FF9, 1, 8, 1},
        {"at FFAh: not a record", 0x100000, {{0xF0FFA, 8}}, ME_NONE, 0, 0, 0},
        {"across two chunks: not a record", 0x100000, {{0xF0FFC, 8}}, ME_NONE, 0, 0, 0},
        {"the first of a chunk counts", 0x100000, {{0xF0100, 7}, {0xF0200, 8}}, 0xF0100, 1, 7, 0},
        {"the last chunk's version, any change counts", 0x100000, {{0xF0100, 8}, {0xF5100, 7}}, 0xF5100, 2, 7, 1},
        {"the version past the end of the file", 0xF1007, {{0xF1000, 7}}, 0xF1000, 1, 0, 1},
        {"six bytes at the end of a short file", 0xF1006, {{0xF1000, 7}}, 0xF1000, 1, 0, 1},
        {"five bytes at the end: none", 0xF1005, {}, ME_NONE, 0, 0, 0},
        // Reads that stop short: the pieces below the limit are looked at.
        {"a record in a piece read", 0x100000, {{0xF0010, 8}}, 0xF0010, 1, 8, 1, 0xF0080},
        {"a record in the piece cut", 0x100000, {{0xF0050, 8}}, ME_NONE, 0, 0, 0, 0xF0070},
        {"a record running into the piece cut", 0x100000, {{0xF003D, 8}}, ME_NONE, 0, 0, 0, 0xF0050},
        {"a record read, its version not", 0x100000, {{0xF0FF9, 8}}, 0xF0FF9, 1, 0, 1, 0xF1000},
        {"chunks before the cut counted", 0x100000, {{0xF0100, 8}, {0xF1100, 9}, {0xF2100, 7}}, 0xF1100, 2, 9, 1,
         0xF1200},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> rom(c.size, 0xFF);
        for (const auto& r : c.records) {
            for (uint32_t i = 0; i < 6 && r.first + i < c.size; ++i) rom[r.first + i] = (uint8_t)"MEINFO"[i];
            if (r.first + 7 < c.size) rom[r.first + 7] = r.second;
        }
        if (c.size == 0xF1005) std::memcpy(&rom[0xF1000], "MEINF", 5);
        // Decoys in every chunk: lone letters of the signature, a record
        // without its first letter, and a first letter that would fit no
        // more record.
        for (uint32_t at = 0xF0000; at + 0xFFF < c.size; at += 0x1000) {
            for (uint32_t d : {0x2u, 0x8u, 0x20u, 0xFFCu})
                if (rom[at + d] == 0xFF) rom[at + d] = d == 0x8 || d == 0xFFC ? 'M' : 'F';
            if (rom[at + 0x28] == 0xFF) std::memcpy(&rom[at + 0x28], "EINFO", 5);
        }
        ShortRom src{&rom, c.readable};
        SCOPED_TRACE(c.name);
        ByteSource file = {ShortRom::Get, &src, c.size};
        MeScan_T s;
        ScanMeVersions(&file, 7, &s);
        EXPECT_EQ(s.Offset, c.offset);
        EXPECT_EQ(s.Records, c.count);
        EXPECT_EQ(s.Version, c.version);
        EXPECT_EQ(s.Changed, c.changed);
    }
}

// A 128 KB image (placed at the top of 1 MB) with a "KYRBIOSC" header whose
// chain is made of the modules given.
struct ChainImage {
    std::vector<uint8_t> b = std::vector<uint8_t>(0x20000, 0);
    void Put32(uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
    }
    uint32_t Get32(uint32_t at) const {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= (uint32_t)b[at + i] << (8 * i);
        return v;
    }
    // A far pointer to byte 8 of the header at H.
    void Pointer(uint32_t at, uint32_t H) {
        uint32_t linear = 0x100000u - (uint32_t)b.size() + H + 8;
        Put32(at, (linear & 0xF) | (linear >> 4) << 16);
    }
    void Header(uint32_t at, uint32_t first) {
        std::memcpy(&b[at], "KYRBIOSC", 8);
        Pointer(at + 0x12, first);
    }
    // A module header at H with `size` data bytes; next: the next module's
    // header, or none (the end marker).
    void Module(uint32_t H, uint32_t size, uint8_t flags, uint32_t next) {
        Put32(H, size);
        if (next == CHAIN_NONE) Put32(H + 8, 0xFFFFFFFFu);
        else Pointer(H + 8, next);
        b[H + 0x0F] = flags;
        for (uint32_t i = 0; i < size; ++i) b[H + 20 + i] = (uint8_t)(H + i);
    }
    // Header bytes 4-7 of H made so that the dwords of the spans add up to 0.
    void Balance(uint32_t H, std::vector<std::pair<uint32_t, uint32_t>> spans) {
        uint32_t s = 0;
        for (const auto& sp : spans)
            for (uint32_t i = 0; i < sp.second; i += 4) s += Get32(sp.first + i);
        Put32(H + 4, Get32(H + 4) - s);
    }
};

// The module sums the program checks the staged image with, and plan with it:
// every module of the chain sums to 0 (a split module over its pieces), the
// chain ends at an end marker, the header lies inside one 64 KB piece.
TEST(RomChecks, ModuleSums) {
    auto good = [] {
        ChainImage c;
        c.Header(0x100, 0x1000);
        c.Module(0x1000, 16, 0, 0x2000);
        c.Balance(0x1000, {{0x1000, 36}});
        c.Module(0x2000, 10, 0, 0x3000);  // 30 bytes: the last dword is taken in whole
        c.Balance(0x2000, {{0x2000, 32}});
        // A split module: 8 data bytes, then the last piece with 8 more.
        c.Module(0x3000, 8, MODULE_SPLIT, 0x4000);
        c.Module(0x4000, 16, 0, CHAIN_NONE);
        for (uint32_t i = 8; i < 16; ++i) c.b[0x4000 + 20 + i] = 0;
        c.Balance(0x4000, {{0x3014, 8}, {0x4014, 8}, {0x4000, 20}});
        return c;
    };
    struct Case {
        const char* name;
        void (*change)(ChainImage*);
        uint32_t header;
        uint16_t sums;
    } cases[] = {
        {"sound", [](ChainImage*) {}, 0x100, 1},
        {"a module's sum", [](ChainImage* c) { c->b[0x2000 + 20] ^= 1; }, 0x100, 0},
        {"a split module's last header", [](ChainImage* c) { c->b[0x4000 + 0x0E] ^= 1; }, 0x100, 0},
        {"a module not summed", [](ChainImage* c) { c->b[0x2000 + 20] ^= 1, c->b[0x2000 + 0x0F] = MODULE_NO_CHECKSUM; },
         0x100, 1},
        {"the chain loops", [](ChainImage* c) { c->Pointer(0x4000 + 8, 0x1000); }, 0x100, 0},
        {"the chain leaves the image", [](ChainImage* c) { c->Put32(0x2000 + 8, 0x00000010u); }, 0x100, 0},
        {"no header", [](ChainImage* c) { c->b[0x100] = 'k'; }, CHAIN_NONE, 0},
        {"a header across 64 KB pieces",
         [](ChainImage* c) {
             c->b[0x100] = 'k';
             c->Header(0xFFF9, 0x1000);
         },
         CHAIN_NONE, 0},
        {"a header at the last place of a piece",
         [](ChainImage* c) {
             c->b[0x100] = 'k';
             c->Header(0xFFF7, 0x1000);
         },
         0xFFF7, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ChainImage c = good();
        k.change(&c);
        ByteSource img = {VectorSourceGet, &c.b, (uint32_t)c.b.size()};
        EXPECT_EQ(FindChainHeader(img, nullptr), k.header);
        EXPECT_EQ(ModuleSumsGood(img, nullptr), k.sums);
    }
}

}  // namespace
