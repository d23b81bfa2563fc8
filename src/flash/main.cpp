// The run of the utility, from the command line to the exit status. Every path
// leaves through KROExit.
#include "biosinfo.h"
#include "cmdline.h"
#include "dos/driver.h"
#include "dos/memmgr.h"
#include "errcode.h"
#include "fileio.h"
#include "flash/capture.h"
#include "flash/ctrlbreak.h"
#include "flash/facts.h"
#include "flash/flash.h"
#include "flash/keep.h"
#include "flash/oem.h"
#include "flash/phases.h"
#include "flash/refusal.h"
#include "flash/runlog.h"
#include "flatm/flatm.h"
#include "l2/l2.h"
#include "mem/xmem.h"

RunFacts_T g_Facts = {""};

namespace {

// The processor runs in plain real mode: the protection-enable bit of the
// machine status word is clear.
uint16_t IsOsDos(void) { return (MachReadMsw() & 1) ? 0 : 1; }

}  // namespace

int main(int argc, char** argv) {
    HookBreakVectors();
    uint16_t accepted = ParseCommandLine(argc, argv);
    LogStart(argc, argv);
    if (!accepted) {
        if (g_BadCodeFile) SetErr("Cannot open %s\n", g_BadCodeFile);
        else if (g_BadWord) SetErr("Unknown command %s\n", g_BadWord);
        else SetErr("Unknown command\n");
        PrintSignOn();
        PrintErr();
        KROExit(ERROR_COMMAND_LINE);
    }
    if (g_HELP == 1) {
        PrintUsage();
        KROExit(NO_FLASH_ERROR);
    }
    PrintSignOn();
    if (!IsOsDos()) FatalError(ERROR_DOS_NO_WIN_EXEC, "This program must be run in MS-DOS mode\n");
    if (!FLASH_LoadDriver()) FatalError(ERROR_DRIVER_LOAD, "Unable to load driver\n");
    if (!InitMemMgr()) FatalError(ERROR_MEM_MGR_INIT, "Unable to initialize memory manager\n");

    ErrCode status = InitBIOSInfo();
    g_Facts.RomFileName = g_RomFileChoice == 2 && g_Opt.RomFileName2[0] ? g_Opt.RomFileName2 : g_Opt.RomFileName;
    if (status.Failed()) FatalError(status, REFUSAL_TEXT(NO_FLASH_INFO));
    CheckBreak();

    if (g_CAPTURE) CaptureBoard();  // the save comes with it
    else if (g_SAVE_FILE) SaveFlashToFile();
    CheckBreak();

    if (g_ROM_FILE) {
        status = ValidateRomFile();
        if (status.Failed()) KROExit(status);
        if (!OpenROMFile()) FatalError(ERROR_OPEN_IN_FILE, "Cannot open %s\n", g_Facts.RomFileName);
        CheckBreak();

        QUIB_Control(3);
        PowerButton(false);

        RomFileSize = FLASH_GetFileSize(pRomFile);
        KYR_MEM_Init();
        EnableFlatMode();

        if (g_LOAD_CMOS_DEFAULTS == 2 || g_LOAD_CMOS_DEFAULTS == 3) PrepareRomCmosDefaults();

        StageRomImage();
        LogRom();
        CheckBreak();

        CloseROMFile();
        if (!g_DRY_RUN) OemUpdateBits(0xFFFF, 0x0036);

        if (!ValidateModuleChecksumDos()) FatalError(REFUSAL(MODULE_SUMS));
        CheckBreak();

        if (g_DRY_RUN) {
            // No pass, and nothing after them either: no CMOS change, no ME step.
            DryRun();
            g_RunOutcome = "dry run: the update would go through";
            MEAreaUpdated = 0;
        } else {
            // From the first erase on, a Ctrl-C must not leave the flash half programmed.
            HoldOffBreak();
            RunPasses();
            KeepAfterVerifiedFinish();
            LogBlocksLeftAlone();
            g_RunOutcome = "update finished";
            if (BlocksProgrammed() == 0) {
                g_RunOutcome = "nothing to program";
                if (!g_SILENT) RtPutS(" Nothing to program.\n");
            }
        }

        if (!g_DRY_RUN && g_LOAD_CMOS_DEFAULTS >= 0 && g_LOAD_CMOS_DEFAULTS <= 3) {
            if (LnIntBufPhyAddr != 0) {
                static const char* const kLoaded[] = {
                    " System Optimal CMOS defaults were loaded.\n",
                    " System Failsafe CMOS defaults were loaded.\n",
                    " Rom file Optimal CMOS defaults were loaded.\n",
                    " Rom file Failsafe CMOS defaults were loaded.\n",
                };
                L2LoadDefault(g_LnSegment, g_LnOffset);
                RtPutS(kLoaded[g_LOAD_CMOS_DEFAULTS]);
            } else {
                RtPutS(" Warning: BIOS doesn't support load CMOS defaults.Load CMOS canceled.\n");
            }
        }

        if (!FreeMem(TempRomFileBuf)) KROExit(ERROR_MEM_FREE);
        KYR_MEM_XMemFree(Handle);
        DisableFlatMode();
        KYR_MEM_DeInit();
        QUIB_Control(4);
        ClearPowerStatus();
        PowerButton(true);
    }

    if (g_ROM_FILE && g_DESTROY_CMOS && !g_DRY_RUN && LnIntBufPhyAddr == 0) {
        DestroyCmosChecksum();
        RtPutS(" CMOS checksum destoryed\n");
    }
    if (MEAreaUpdated == 1) {
        QUIB_Control(0);
        RtPutS("\n\nMust shutdown and unplug AC power cord for 10 seconds\n");
        RtPutS("Failure to follow above steps, may cause the system fail.\n");
    }
    KeepEndOfRun();
    KROExit(NO_FLASH_ERROR);
    return 0;
}
