// The dry run (/D): after every check and the staging, the flash is compared
// with the image block by block (read only), and the plan the passes would
// carry out with what the comparisons found is printed, one row a block, with
// the time the update takes on a typical part. Nothing is erased or written.
#include "biosinfo.h"
#include "cmdline.h"
#include "flash/flash.h"
#include "flash/phases.h"
#include "flash/plan.h"
#include "flash/plantime.h"
#include "flash/regions.h"
#include "rt/rt.h"

namespace {

// The kilobytes of the block's staged image up to the first that is not all
// FFh (all of them, and *blank set, when none is).
uint16_t ImageBlankKb(uint32_t start, uint32_t size, uint32_t* blank, uint32_t bit) {
    for (uint32_t done = 0; done < size; done += 256) {
        FetchImage(TempRomFileBuf, start - g_RomDisp + done, 256);
        for (uint16_t k = 0; k < 256; ++k)
            if (FarRead8(FarAdd(TempRomFileBuf, k)) != 0xFF) return (uint16_t)(done / 1024 + 1);
    }
    *blank |= bit;
    return (uint16_t)(size / 1024);
}

// Kilobytes a comparison read.
uint16_t g_ReadKb;
void CountKb(uint32_t, uint32_t) { ++g_ReadKb; }

typedef uint16_t (*RegionTest_T)(uint32_t CurBlock);

}  // namespace

void DryRun(void) {
    const uint16_t n = NumBlocks();
    PlanImage_T img = {0, 0};
    uint16_t compare_kb[PLAN_MAX_BLOCKS], blank_kb[PLAN_MAX_BLOCKS];
    for (uint16_t i = 0; i < n; ++i) {
        g_ReadKb = 0;
        if (EntryHoldsImage(i, CountKb)) img.Equal |= 1ul << i;
        compare_kb[i] = g_ReadKb;
        blank_kb[i] = 0;
        if (IsBlockBootBlock(BlockStart(i)))
            blank_kb[i] = ImageBlankKb(BlockStart(i), BlockSizeOf(i), &img.Blank, 1ul << i);
    }
    const uint32_t equal = img.Equal;
    Plan_T plan;
    PassPlan(&plan, equal, img.Blank);
    static const char* const kRegion[] = {"descriptor", "ME", "non-critical", "NVRAM", "boot block"};
    static const RegionTest_T kTest[] = {IsiFDBlock, IsMEBlock, IsNonCriticalBlock, IsBlockNvram, IsBlockBootBlock};
    RtPutS(" Dry run: nothing is erased or written\n"
           " block        size equal erase write verify region: action\n");
    for (uint16_t i = 0; i < n; ++i) {
        uint32_t a = BlockStart(i), bit = 1u << i;
        RtPrintf(" 0x%08lX %5luK ", (unsigned long)a, (unsigned long)(BlockSizeOf(i) / 1024));
        const uint32_t cols[4] = {equal, plan.Erase, plan.Write, plan.Verify};
        for (int k = 0; k < 4; ++k) RtPrintf("%-6s", (cols[k] & bit) ? "yes" : k ? "-" : "no");
        uint8_t in = 0;
        const char* sep = "main BIOS";
        for (int k = 0; k < 5; ++k)
            if (kTest[k](a)) {
                in |= (uint8_t)(1u << k);
                RtPrintf("%s%s", sep[0] == 'm' ? "" : sep, kRegion[k]);
                sep = ", ";
            }
        // The labels of the plan's rows.
        const char* action = "kept";
        if (plan.Erase & bit) action = (plan.Write & bit) ? "programmed" : "erased, not written";
        else if (plan.Kept & bit) action = (in & 4) && !g_NONCRITICALBLOCK ? "protected" : "already equal";
        else if ((in & 16) && !g_PROGRAM_BOOT_BLOCK) action = "kept (/B)";
        else if ((in & 8) && !g_PROGRAM_NVRAM) action = "kept (/N)";
        else if ((in & 1) && g_MEReversionChange != 1) action = "protected";
        RtPrintf("%s: %s\n", in ? "" : sep, action);
    }
    // The time at the typical figures: the staging's reads of the flash, the
    // passes' commands, reads, writes and erases.
    PlanTable_T t;
    PlanRegions_T r;
    ReadPlanTable(&t);
    ReadPlanRegions(&r);
    StageOptions_T so;
    ReadStageOptions(&so);
    PlanWork_T w;
    PlanCountWork(&t, &plan, &img, compare_kb, blank_kb, PlanStagingKb(&r, &so, RomFileSize), &w);
    uint32_t ms = (w.Commands * PART_SMI_US + w.ReadKb * PART_READ_US_PER_KB + w.WriteKb * PART_PROGRAM_US_PER_KB +
                   w.EraseUnits * PART_ERASE_US_PER_64K) / 1000;
    RtPrintf(" Time on the flash part: about %lu.%lu s\n", (unsigned long)(ms / 1000), (unsigned long)(ms % 1000 / 100));
    RtPutS(" The update would go through.\n");
}
