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

// 1 when the staged image of entry i is all FFh.
uint16_t ImageBlank(uint16_t i) {
    uint32_t start = BlockStart(i) - g_RomDisp, size = BlockSizeOf(i);
    uint8_t piece[256];
    for (uint32_t done = 0; done < size;) {
        uint16_t n = (uint16_t)(size - done < sizeof piece ? size - done : sizeof piece);
        FetchImage(TempRomFileBuf, start + done, n);
        FarGet(piece, TempRomFileBuf, n);
        for (uint16_t k = 0; k < n; ++k)
            if (piece[k] != 0xFF) return 0;
        done += n;
    }
    return 1;
}

void Add(char* s, size_t size, const char* what) {
    size_t at = RtStrLen(s);
    RtSnprintf(s + at, size - at, "%s%s", at ? ", " : "", what);
}

}  // namespace

void DryRun(void) {
    PlanTable_T t;
    PlanRegions_T r;
    ReadPlanTable(&t);
    ReadPlanRegions(&r);
    uint16_t n = t.NumBlocks;
    uint32_t equal = 0, blank = 0;
    for (uint16_t i = 0; i < n; ++i) {
        if (EntryHoldsImage(i)) equal |= 1u << i;
        if (PlanIsBootBlock(&t, t.StartAddr[i]) && ImageBlank(i)) blank |= 1u << i;
    }
    Plan_T plan;
    PassPlan(&plan, equal, blank);
    const uint16_t stop = plan.Pass[PLAN_ERASE_MAIN].Visited;
    RtPutS(" Dry run: nothing is erased or written\n"
           " block        size equal erase write verify region: action\n");
    for (uint16_t i = 0; i < n; ++i) {
        uint32_t a = t.StartAddr[i], bit = 1u << i;
        bool ifd = PlanInRange(r.iFDStart, r.iFDEnd, a), boot = PlanIsBootBlock(&t, a) != 0;
        bool nv = PlanIsNvram(&r, a) != 0, nc = PlanInRange(r.NonCriticalStart, r.NonCriticalEnd, a);
        char region[64] = "";
        if (ifd) Add(region, sizeof region, "descriptor");
        if (PlanInRange(r.MEStart, r.MEEnd, a)) Add(region, sizeof region, "ME");
        if (nc) Add(region, sizeof region, "non-critical");
        if (nv) Add(region, sizeof region, "NVRAM");
        if (boot) Add(region, sizeof region, "boot block");
        if (!region[0]) Add(region, sizeof region, "main BIOS");
        const char* action;
        if (plan.Erase & bit) action = (plan.Write & bit) ? "programmed" : "erased, not written (blank)";
        else if (plan.Kept & bit) action = nc && !g_NONCRITICALBLOCK ? "protected (kept from the flash)" : "already equal";
        else if (boot && !g_PROGRAM_BOOT_BLOCK) action = "kept (/B programs it)";
        else if (!boot && g_PROGRAM_BOOT_BLOCK && g_PROGRAM_MAIN_BIOS && i > stop) action = "kept (not reached with /B)";
        else if (nv && !g_PROGRAM_NVRAM) action = "kept (/N programs it)";
        else if (ifd && !g_PROGRAM_MEBLOCK) action = "protected (no new ME version)";
        else action = "kept (not selected)";
        RtPrintf(" 0x%08lX %5luK %-5s %-5s %-5s %-6s %s: %s\n", (unsigned long)a, (unsigned long)(t.Size[i] / 1024),
                 (equal & bit) ? "yes" : "no", (plan.Erase & bit) ? "yes" : "-", (plan.Write & bit) ? "yes" : "-",
                 (plan.Verify & bit) ? "yes" : "-", region, action);
    }
    RtPutS(" The update would go through.\n");
}
