// Conventional memory, the CMOS defaults request, the region lists.
#include <gtest/gtest.h>

#include "dos/memmgr.h"
#include "flash/flash.h"
#include "harness.h"
#include "mem/linklist.h"
#include "rt/rt.h"

using torlek::test::RunBody;

namespace {

TEST(MemMgr, BuffersAndWindows) {
    auto r = RunBody([](int, char**) {
        uint32_t phys = 1;
        farptr_t p = FAR_NULL;
        uint16_t ok = AllocPhyMem(0, &phys, &p);
        RtPrintf("%d %d %d|", ok, (int)(phys % 16), phys == FarLinear(p) && FP_OFF(p) == 0);
        // 1024 bytes give 1028 usable bytes: the next block starts past them.
        farptr_t a = AllocMem(1024), b = AllocMem(16);
        RtPrintf("%d|", (int)(FarLinear(b) - FarLinear(a)) >= 1028);
        RtPrintf("%lX %lX %lX %lX", (unsigned long)MapPhyMem(0xF0000, 0xFFFF), (unsigned long)MapPhyMem(0x12345, 1),
                 (unsigned long)MapPhyMem(0x100000, 1), (unsigned long)MapPhyMem(0x112345, 1));
    });
    EXPECT_EQ(r.out, "1 0 1|1|F0000000 12340005 0 12340005");
}

// The request for a table of 212 bytes of 01 followed by a byte 01.
TEST(CmosDefaultsRequest, Record) {
    auto r = RunBody([](int, char**) {
        uint8_t table[CMOS_TABLE_SIZE + 1];
        for (auto& b : table) b = 1;
        BuildCmosDefaultsReq(table, 0);
        uint8_t rec[CMOS_REQ_SIZE];
        FarGet(rec, LnIntBuf, sizeof rec);
        uint32_t self = rec[4] | rec[5] << 8 | rec[6] << 16 | (uint32_t)rec[7] << 24;
        RtPrintf("%d %d %d|%d|%02X%02X %02X%02X %02X|%d %d", rec[0], rec[2], self == LnIntBufPhyAddr + 8,
                 g_LnSegment == (LnIntBufPhyAddr >> 16) && g_LnOffset == (uint16_t)LnIntBufPhyAddr, rec[54],
                 rec[55], rec[70], rec[71], rec[104], rec[8] + rec[23], rec[24] + rec[235]);
    });
    EXPECT_EQ(r.out, "9 212 1|1|001E 00AE 00|0 2");
}

std::string ListText(farptr_t head) {
    std::string s;
    for (farptr_t p = head; p != FAR_NULL;) {
        LinkListNode n = NodeGet(p);
        char buf[64];
        RtSnprintf(buf, sizeof buf, "(%lu,%lu,%lu)", (unsigned long)n.BaseKB, (unsigned long)n.SizeKB,
                   (unsigned long)n.EndKB);
        s += buf;
        p = n.pNext;
    }
    return s;
}

TEST(RegionLists, InsertDeleteMerge) {
    auto r = RunBody([](int, char**) {
        farptr_t list = FAR_NULL;
        ModifyLinkList(1024, 100, &list);
        ModifyLinkList(1124, 10, &list);  // touches the end of the only entry
        RtPutS(ListText(list).c_str());
        DeleteList(&list);
        ModifyLinkList(1024, 100, &list);
        ModifyLinkList(1014, 10, &list);  // touches its start
        RtPutS(("|" + ListText(list)).c_str());
        ModifyLinkList(1200, 5, &list);   // 76 KB above the end: separate
        RtPutS(("|" + ListText(list)).c_str());
        DeleteList(&list);
        UpdateLinkList(50, 1, 7, &list);
        UpdateLinkList(10, 1, 8, &list);
        UpdateLinkList(50, 2, 9, &list);  // an equal base goes in front
        RtPutS(("|" + ListText(list)).c_str());
        RtPrintf("|%d %d", DeleteLinkList(50, 0, 0, &list), DeleteLinkList(60, 0, 0, &list));
        RtPutS(("|" + ListText(list)).c_str());
        // A region touching both neighbours merges into the one before it only.
        DeleteList(&list);
        ModifyLinkList(100, 10, &list);
        ModifyLinkList(120, 10, &list);
        ModifyLinkList(110, 10, &list);
        RtPutS(("|" + ListText(list)).c_str());
    });
    EXPECT_EQ(r.out,
              "(1024,110,1134)|(1014,110,1124)|(1014,110,1124)(1200,5,1205)|(10,1,11)(50,2,52)(50,1,51)"
              "|1 0|(10,1,11)(50,1,51)|(100,20,120)(120,10,130)");
}

}  // namespace
