// Extended memory discovery and the region lists on boards with every shape of
// memory map, and the two back-ends of the extended memory library.
#include <gtest/gtest.h>

#include "dos/memmgr.h"
#include "flatm/flatm.h"
#include "harness.h"
#include "mem/linklist.h"
#include "mem/memmap.h"
#include "mem/xmem.h"
#include "rt/rt.h"

using torlek::test::RunBody;

namespace {

using nlohmann::json;

// "(BaseKB,SizeKB)..." of a list.
void PrintList(farptr_t head) {
    for (farptr_t p = head; p != FAR_NULL;) {
        LinkListNode n = NodeGet(p);
        RtPrintf("(%lu,%lu)", (unsigned long)n.BaseKB, (unsigned long)n.SizeKB);
        p = n.pNext;
    }
}

// The discovery as KYR_MEM_Init makes it for the flat back-end, printed as
// "size|holes|free".
void Discover(int, char**) {
    gEMSPresent = (uint8_t)KYR_MEM_CheckEMS();
    uint32_t kb = Get_Ext_Mem_Size();
    CreateMemoryHoleList(ExtMemTopBytes(kb));
    RtPrintf("%lu|", (unsigned long)kb);
    PrintList(gpStartHoleList);
    RtPutS("|");
    PrintList(gpStartFreeList);
}

json Range(uint64_t base_kb, uint64_t size_kb, int type) {
    return {{"base", std::to_string(base_kb * 1024)}, {"length", std::to_string(size_kb * 1024)}, {"type", type}};
}

struct Case {
    const char* what;
    json profile;
    const char* out;
};

void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        torlek::sim::RunRequest req;
        req.profile = c.profile;
        auto r = RunBody(Discover, req);
        EXPECT_EQ(r.out, c.out) << c.what << ": " << r.reason;
    }
}

const json kNoMap = nullptr;

TEST(MemoryMap, SizesFromTheBiosAnswers) {
    RunCases({
        // 15 MB in AX, 113 MB in BX: 128 MB, no probe; the one free region is
        // recorded with the largest 16-bit KB count.
        {"E801h 128 MB", {{"memory_map", kNoMap}, {"e801", {{"ax", 15360}, {"bx", 113 * 16}}}}, "131072||(1024,65535)"},
        // Function 88h: 1.5 MB goes down to 1 MB, one KB more up to 2 MB.
        {"88h 1536", {{"memory_map", kNoMap}, {"e801", nullptr}, {"int15_88", 1536}}, "1024||"},
        {"88h 1537", {{"memory_map", kNoMap}, {"e801", nullptr}, {"int15_88", 1537}}, "2048||(1024,1024)"},
        // 65,535 KB becomes 64 MB, which asks for the probe; with an
        // expanded-memory manager the answer stands unprobed.
        {"88h 64 MB, EMS", {{"memory_map", kNoMap}, {"e801", nullptr}, {"int15_88", 65535}, {"ems", true}},
         "65536||(1024,64512)"},
        {"88h 64 MB, probed", {{"memory_map", kNoMap}, {"e801", nullptr}, {"int15_88", 65535}, {"memory_kb", 98304}},
         "97280||(1024,65535)"},
        // Function 88h fails: the probe runs from 1 MB and first fails at 32 MB.
        {"88h refused", {{"memory_map", kNoMap}, {"e801", nullptr}, {"int15_88", nullptr}, {"memory_kb", 32768}},
         "31744||(1024,30720)"},
    });
}

TEST(MemoryMap, SizesHolesAndFreeRegionsFromTheMap) {
    json gaps = json::array({Range(0, 639, 1), Range(1024, 15360, 1), Range(16384, 1024, 2), Range(17408, 48128, 1)});
    json two_gb = json::array({Range(0, 639, 1), Range(1024, 2 * 1024 * 1024 - 2048, 1)});
    // 79 and 80 usable ranges above 1 MB: the 80th abandons the map for E801h.
    json ranges79 = json::array(), ranges80;
    for (int i = 0; i < 79; ++i) ranges79.push_back(Range(1024 + 64 * i, 64, 1));
    ranges80 = ranges79;
    ranges80.push_back(Range(1024 + 64 * 79, 64, 1));
    RunCases({
        {"a reserved megabyte", {{"memory_map", gaps}}, "65536|(16384,1024)|(1024,15360)(17408,48128)"},
        {"1 MB to 2 GB - 1 MB", {{"memory_map", two_gb}}, "2096128||(1024,65535)"},
        {"79 ranges", {{"memory_map", ranges79}}, "6080||(1024,5056)"},
        {"80 ranges", {{"memory_map", ranges80}, {"e801", {{"ax", 3072}, {"bx", 0}}}}, "3072||(1024,2048)"},
        // The default board: its map ends usable memory 64 KB below the top of its 16 MB.
        {"the default board", nullptr, "16256||(1024,15232)"},
    });
}

// A reserved range of 80 MB and memory missing between two usable ranges: the
// free list covers exactly the usable memory, nothing reserved, nothing absent.
TEST(MemoryMap, FreeRegionsStayInsideUsableMemory) {
    json map = json::array({Range(0, 639, 1), Range(639, 1, 2), Range(1024, 15360, 1), Range(16384, 81920, 2),
                            Range(98304, 32768, 1), Range(133120, 30720, 1), Range(4 * 1024 * 1024 - 20480, 20480, 2)});
    torlek::sim::RunRequest req;
    req.profile = {{"memory_map", map}};
    auto r = RunBody(Discover, req);
    EXPECT_EQ(r.out, "163840|(16384,81920)|(1024,15360)(98304,32768)(133120,30720)") << r.reason;
    // And as a rule, whatever the lists look like: every free region within one usable range.
    std::vector<std::pair<uint64_t, uint64_t>> usable{{1024, 16384}, {98304, 131072}, {133120, 163840}};
    std::string free = r.out.substr(r.out.rfind('|') + 1);
    for (size_t at = free.find('('); at != std::string::npos; at = free.find('(', at + 1)) {
        uint64_t base = std::stoull(free.substr(at + 1)), size = std::stoull(free.substr(free.find(',', at) + 1));
        bool inside = false;
        for (auto& [lo, hi] : usable) inside |= base >= lo && base + size <= hi;
        EXPECT_TRUE(inside) << "(" << base << "," << size << ")";
    }
}

// KYR_MEM_Init in the flat back-end, then a 1 MB block as the staging takes
// one: "holes|free|allocated address".
void InitAndTakeAMegabyte(int, char**) {
    KYR_MEM_Init();
    PrintList(gpStartHoleList);
    RtPutS("|");
    PrintList(gpStartFreeList);
    uint32_t addr = 0;
    uint16_t h = 0;
    if (KYR_MEM_XMemAllocate(&addr, 0x100000, &h)) RtPrintf("|%lX", (unsigned long)addr);
    else RtPutS("|none");
}

// Tops of memory at and past 4 GB, and free regions of 64 MB and more: the top
// is not wrapped to nothing, and a region longer than its 16-bit KB count
// holds is recorded with the largest count, never with its length modulo
// 64 MB (which left 896 KB of 65 MB, too little for a 1 MB image).
TEST(MemoryMap, LargeMemoryNeitherWrapsNorShrinks) {
    const uint64_t MB = 1024, GB = 1024 * MB;  // in KB
    auto map = [](std::vector<json> above) {
        json m = json::array({Range(0, 639, 1)});
        for (auto& r : above) m.push_back(r);
        return json{{"memory_map", m}};
    };
    struct Sized {
        const char* what;
        json profile;
        const char* out;
    } cases[] = {
        {"top at 8 GB, the PCI hole below 4 GB",
         map({Range(MB, 3 * GB - MB, 1), Range(3 * GB, GB, 2), Range(4 * GB, 4 * GB, 1)}),
         "(3145728,1048576)|(1024,65535)|100000"},
        {"top at 4 GB", map({Range(MB, 4 * GB - MB, 1)}), "|(1024,65535)|100000"},
        {"top past 4 GB, no hole", map({Range(MB, 6 * GB, 1)}), "|(1024,65535)|100000"},
        {"66 MB less 128 KB", map({Range(MB, 65 * MB - 128, 1), Range(66 * MB - 128, 128, 3)}),
         "|(1024,65535)|100000"},
        {"1027 MB less 128 KB", map({Range(MB, 1025 * MB - 128, 1), Range(1026 * MB - 128, 128, 3)}),
         "|(1024,65535)|100000"},
        {"exactly 64 MB free", map({Range(MB, 64 * MB, 1)}), "|(1024,65535)|100000"},
        {"64 MB less 1 KB free", map({Range(MB, 64 * MB - 1, 1)}), "|(1024,65535)|100000"},
        // Above a hole: the region after it is held at the count as well.
        {"70 MB above a reserved megabyte",
         map({Range(MB, 15 * MB, 1), Range(16 * MB, MB, 2), Range(17 * MB, 70 * MB, 1)}),
         "(16384,1024)|(1024,15360)(17408,65535)|100000"},
    };
    for (const Sized& c : cases) {
        torlek::sim::RunRequest req;
        req.profile = c.profile;
        auto r = RunBody(InitAndTakeAMegabyte, req);
        EXPECT_EQ(r.out, c.out) << c.what << ": " << r.reason;
    }
}

// Two blocks, bytes from conventional memory into the first, the first into the
// second, the second back: "ok|addresses|same".
void Blocks(int, char**) {
    KYR_MEM_Init();
    EnableFlatMode();
    uint32_t a = 0, b = 0;
    uint16_t ha = 0, hb = 0;
    uint16_t oka = KYR_MEM_XMemAllocate(&a, 5000, &ha), okb = KYR_MEM_XMemAllocate(&b, 5000, &hb);
    farptr_t in = AllocMem(5000), out = AllocMem(5000);
    uint8_t pattern[5000];
    for (int i = 0; i < 5000; ++i) pattern[i] = (uint8_t)(i * 13 + 5);
    FarPut(in, pattern, sizeof pattern);
    uint16_t m1 = KYR_MEM_XMemMoveBlock(ha, 10, 0, in, 4000);
    uint16_t m2 = KYR_MEM_XMemMoveBlock(hb, 1000, ha, 10, 4000);
    uint16_t m3 = KYR_MEM_XMemMoveBlock(0, out, hb, 1000, 4000);
    uint16_t odd = KYR_MEM_XMemMoveBlock(hb, 0, ha, 0, 3);
    uint8_t back[4000];
    FarGet(back, out, sizeof back);
    RtPrintf("%d%d%d%d%d|%d|%lX %lX|%d", gXMSPresent, oka, okb, m1, m2, m3, (unsigned long)a, (unsigned long)b,
             RtMemCmp(back, pattern, sizeof back) == 0);
    RtPrintf("|%d", odd);
    KYR_MEM_XMemFree(ha);
    KYR_MEM_XMemFree(hb);
    DisableFlatMode();
    KYR_MEM_DeInit();
}

TEST(ExtendedMemory, BlocksThroughTheXmsDriver) {
    torlek::sim::RunRequest req;
    req.profile = {{"xms", true}};
    auto r = RunBody(Blocks, req);
    // Blocks above the HMA; the odd length is refused by the driver.
    EXPECT_EQ(r.out, "11111|1|110000 111400|1|0") << r.reason;
    json x = r.report["xms"];
    EXPECT_EQ(x["calls"]["09h"], 2);
    EXPECT_EQ(x["calls"]["0Ch"], 2);
    EXPECT_EQ(x["calls"]["0Bh"], 4);
    EXPECT_EQ(x["calls"]["0Dh"], 2);
    EXPECT_EQ(x["calls"]["0Ah"], 2);
    EXPECT_EQ(x["moved_bytes"], 12000);
    EXPECT_EQ(x["failed"].size(), 1u);
    EXPECT_EQ(x["failed"][0]["error"], "A7h");
    EXPECT_EQ(x["allocated"].size(), 0u);
    // The memory map is not read when the driver manages the memory.
    EXPECT_EQ(r.report["int15"]["e820"], 0);
}

TEST(ExtendedMemory, BlocksFromTheFreeListWithFlatCopies) {
    auto r = RunBody(Blocks, {});
    // Blocks from 1 MB up, whole KB each; the flat copy takes an odd length exactly.
    EXPECT_EQ(r.out, "01111|1|100000 101400|1|1") << r.reason;
    EXPECT_FALSE(r.report.contains("xms"));
    EXPECT_EQ(r.report["end"]["kind"], "exit");
}

}  // namespace
