// The erase, write and verify passes over the block table: the main BIOS
// blocks, then the boot block. Which passes run, which entries each touches,
// and how, is the plan's (plan.cpp), made once for the run before the first
// block is staged; this file carries it out on the flash, each pass its part.
// The one thing the plan leaves to the passes is what only the flash can tell:
// a block that an erase pass found equal to the image is not written after it.
//
// A block is compared, written and verified through windows of the staged
// image of at most TempRomFileBufSize bytes (64 KB at most), kilobyte by
// kilobyte as one operation over the whole block would: the same SMI commands
// and progress calls, the first difference ending a comparison.
#include "biosinfo.h"
#include "cmdline.h"
#include "errcode.h"
#include "flash/ctrlbreak.h"
#include "flash/flash.h"
#include "flash/keep.h"
#include "flash/phases.h"
#include "flash/plan.h"
#include "flash/regions.h"
#include "flash/runlog.h"

namespace {

// The plan of this run (MakeRunPlan).
Plan_T g_RunPlan;

// Entries that the last erase pass found equal to the image (bit i: entry i).
uint32_t g_Equal;

uint32_t BlockAddr;
uint32_t BlockSize;
uint16_t g_Programmed;  // blocks erased or written

void SetBlock(uint16_t i) {
    BlockAddr = BlockStart(i);
    BlockSize = BlockSizeOf(i);
}

[[noreturn]] void BlockError(ErrCode code, const char* what) {
    FatalError(code, "%s: 0x%08lX\n", what, (unsigned long)BlockAddr);
}

typedef uint16_t (*BlockOp_T)(uint32_t StartAddr, uint32_t Size, farptr_t BlkBuf, CallBackFn_T fn);

// op over the current block, one window of the image at a time. A block that is
// not whole kilobytes fails before any command, as the block operations do.
uint16_t ThroughWindows(BlockOp_T op, CallBackFn_T display) {
    if (BlockSize % SMI_XFER_SIZE) return 0;
    uint32_t window = TempRomFileBufSize & ~(SMI_XFER_SIZE - 1);
    if (window > 0x10000u) window = 0x10000u;
    if (window == 0) return 0;
    uint32_t FileOffset = BlockAddr - g_RomDisp;
    for (uint32_t done = 0; done < BlockSize;) {
        uint32_t n = BlockSize - done < window ? BlockSize - done : window;
        FetchImage(TempRomFileBuf, FileOffset + done, n);
        if (!op(BlockAddr + done, n, TempRomFileBuf, display)) return 0;
        done += n;
    }
    return 1;
}

// 1 when the flash of the current block holds the image's bytes.
uint16_t CompareBlock(CallBackFn_T display) { return ThroughWindows(VerifyBlk, display); }

void WriteBlock(CallBackFn_T display) {
    ++g_Programmed;
    if (!ThroughWindows(WriteBlk, display)) BlockError(ERROR_WRITE_FLASH, "Unable to write block");
    LogBlock(BlockAddr, "written");
}

// The one place where a block is erased: kept bytes it holds are read again
// and kept safe first.
void EraseBlock(CallBackFn_T display) {
    KeepBeforeErase(BlockAddr, BlockSize);
    ++g_Programmed;
    if (!EraseBlk(BlockAddr, BlockSize, display)) BlockError(ERROR_ERASE_FLASH, "Unable to erase block");
    LogBlock(BlockAddr, "erased");
}

}  // namespace

void PassPlan(Plan_T* plan, uint32_t Equal, uint32_t Blank) {
    PlanTable_T t;
    PlanRegions_T r;
    ReadPlanTable(&t);
    ReadPlanRegions(&r);
    PlanOptions_T o;
    o.MainBios = g_PROGRAM_MAIN_BIOS != 0;
    o.BootBlock = g_PROGRAM_BOOT_BLOCK != 0;
    o.Nvram = g_PROGRAM_NVRAM != 0;
    o.IfdBlock = g_PROGRAM_IFDBLOCK != 0;
    o.MeBlock = g_MEReversionChange == 1;
    o.AllBlock = g_PROGRAM_ALL_BLOCK != 0;
    PlanImage_T img;
    img.Equal = Equal;
    img.Blank = Blank;
    MakePlan(&t, &r, &o, &img, plan);
}

uint16_t EntryHoldsImage(uint16_t i, CallBackFn_T display) {
    SetBlock(i);
    return CompareBlock(display);
}

namespace {

// Carries out one pass of the run's plan.
void RunPass(int pass, CallBackFn_T display) {
    display(PROGRESS_START, BlockStart(0));
    const PlanPass_T& p = g_RunPlan.Pass[pass];
    if (pass == PLAN_ERASE_MAIN || pass == PLAN_ERASE_BOOT) g_Equal = 0;
    for (uint16_t i = 0; i < p.Visited; ++i) {
        uint8_t step = p.Step[i];
        if (step == PLAN_SKIP) continue;
        // Found equal by this pass's erase pass: left as it is.
        if ((step == PLAN_WRITE || step == PLAN_COMPARE_WRITE) && (g_Equal >> i & 1u)) continue;
        SetBlock(i);
        if (step == PLAN_COMPARE_ERASE) {
            // A block that equals the image is noted and left alone; the
            // comparison has shown the progress, the erase shows none.
            if (CompareBlock(display)) {
                g_Equal |= 1u << i;
                LogBlock(BlockAddr, "equal");
                KeepBlockFinished(BlockAddr);
            } else {
                EraseBlock(nullptr);
            }
        } else if (step == PLAN_ERASE) {
            EraseBlock(display);
        } else if (step == PLAN_WRITE) {
            WriteBlock(display);
            KeepBlockFinished(BlockAddr);
        } else if (step == PLAN_COMPARE_WRITE) {
            // The comparison shows the progress; the write shows none.
            if (!CompareBlock(display)) WriteBlock(nullptr);
            else LogBlock(BlockAddr, "equal");
            KeepBlockFinished(BlockAddr);
        } else if (step == PLAN_VERIFY) {
            if (!CompareBlock(display)) BlockError(ERROR_VERIFY_FLASH, "Block data does not match file");
            LogBlock(BlockAddr, "verified");
        }
    }
    display(PROGRESS_END, g_RomSize);
}

}  // namespace

void MakeRunPlan(void) { PassPlan(&g_RunPlan, 0, 0); }

uint32_t BlocksThePassesMayErase(void) { return g_RunPlan.Erase; }

uint16_t BlocksProgrammed(void) { return g_Programmed; }

void LogBlocksLeftAlone(void) {
    if (!g_LogFileName[0]) return;
    uint32_t selected = BlocksThePassesMayErase();
    for (uint16_t i = 0; i < NumBlocks() && i < PLAN_MAX_BLOCKS; ++i) {
        if (selected & (1u << i)) continue;
        // The descriptor outside an ME update is the board's own: protected.
        LogBlock(BlockStart(i), IsiFDBlock(BlockStart(i)) ? "protected" : "kept");
    }
}

void RunPasses(void) {
    static const CallBackFn_T kDisplay[PLAN_PASSES] = {
        DisplayEraseProgress,   DisplayWriteProgress,   DisplayVerifyProgress,
        DisplayEraseBBProgress, DisplayWriteBBProgress, DisplayVerifyBBProgress,
    };
    for (int pass = 0; pass < PLAN_PASSES; ++pass) {
        if (!g_RunPlan.Pass[pass].Runs) continue;
        RunPass(pass, kDisplay[pass]);
        CheckBreak();
    }
}
