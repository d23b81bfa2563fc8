// The dry run (/D): after every check and the staging, the flash is compared
// with the image block by block (read only), and the plan the passes would
// carry out with what the comparisons found is printed, one row a block.
// Nothing is erased or written.
#include "biosinfo.h"
#include "cmdline.h"
#include "flash/flash.h"
#include "flash/phases.h"
#include "flash/plan.h"
#include "flash/regions.h"
#include "rt/rt.h"

namespace {

// 1 when the staged image of the block is all FFh.
uint16_t ImageBlank(uint32_t start, uint32_t size) {
    for (uint32_t done = 0; done < size; done += 256) {
        FetchImage(TempRomFileBuf, start - g_RomDisp + done, 256);
        for (uint16_t k = 0; k < 256; ++k)
            if (FarRead8(FarAdd(TempRomFileBuf, k)) != 0xFF) return 0;
    }
    return 1;
}

typedef uint16_t (*RegionTest_T)(uint32_t CurBlock);

}  // namespace

void DryRun(void) {
    const uint16_t n = NumBlocks();
    uint32_t equal = 0, blank = 0;
    for (uint16_t i = 0; i < n; ++i) {
        if (EntryHoldsImage(i)) equal |= 1u << i;
        if (IsBlockBootBlock(BlockStart(i)) && ImageBlank(BlockStart(i), BlockSizeOf(i))) blank |= 1u << i;
    }
    Plan_T plan;
    PassPlan(&plan, equal, blank);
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
        else if ((in & 1) && !g_PROGRAM_MEBLOCK) action = "protected";
        RtPrintf("%s: %s\n", in ? "" : sep, action);
    }
    RtPutS(" The update would go through.\n");
}
