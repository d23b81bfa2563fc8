// The single exit routine and the error report.
#include "biosinfo.h"
#include "cmdline.h"
#include "dos/driver.h"
#include "dos/memmgr.h"
#include "errcode.h"
#include "fileio.h"
#include "flash/ctrlbreak.h"
#include "flash/flash.h"
#include "flash/oem.h"
#include "flash/runlog.h"
#include "flatm/flatm.h"
#include "mem/xmem.h"

char m_ErrStr[ERR_STR_SIZE];

void SetErr(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    RtVsnprintf(m_ErrStr, sizeof m_ErrStr, fmt, ap);
    va_end(ap);
}

void PrintErr(void) { RtPrintf("\nERROR: %s\n\n", m_ErrStr); }

void FatalError(ErrCode code, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    RtVsnprintf(m_ErrStr, sizeof m_ErrStr, fmt, ap);
    va_end(ap);
    PrintErr();
    KROExit(code);
}

// A release that fails is reported and becomes the outcome only when the run
// had none before: the first failure of the run is the one that counts.
ErrCode CleanAll(ErrCode exitcode) {
    ErrCode r = CleanFlashIfc();
    if (r.Failed()) {
        SetErr("Unable to close BIOS flash interface\n");
        PrintErr();
        if (!exitcode.Failed()) exitcode = r;
    }
    r = CleanBIOSInfo();
    if (r.Failed()) {
        SetErr("Unable to close BIOS mapping\n");
        PrintErr();
        if (!exitcode.Failed()) exitcode = r;
    }
    if (!CleanMemMgr()) {
        SetErr("Unable to close memory manager\n");
        PrintErr();
        if (!exitcode.Failed()) exitcode = ERROR_MEM_MGR_EXIT;
    }
    if (!FLASH_UnloadDriver()) {
        if (!exitcode.Failed()) exitcode = ERROR_DRIVER_UNLOAD;
    }
    if (pRomFile) FLASH_CloseFile(pRomFile);
    return exitcode;
}

namespace {

// What an update run changes on the machine and its normal path puts back
// after the flash phases, put back by an exit that comes before that point,
// in the normal path's order: flat real mode (and with it the A20 gate as DOS
// had it: DOS loaded high needs it on), the extended-memory blocks (an XMS
// driver keeps them past the end of the process) and the power button.
// Nothing is left to do after the normal path.
void RestoreMachine() {
    while (g_FlatNesting) DisableFlatMode();
    if (gMEMInit) KYR_MEM_DeInit();
    RestorePowerButton();
}

}  // namespace

void KROExit(ErrCode exitcode) {
    RestoreMachine();
    if (!(g_HELP && bErrorBit == 0)) exitcode = CleanAll(exitcode);
    OemUpdateBits(0x00C9, 0);
    if (LnIntBufPhyAddr != 0) FreePhyMem(LnIntBufPhyAddr, CMOS_REQ_SIZE);
    QUIB_Control(4);
    LogEnd(exitcode.Status(), exitcode.Failed() ? m_ErrStr : g_RunOutcome);
    RestoreBreakVectors();
    RtExit(exitcode.Status());
}
