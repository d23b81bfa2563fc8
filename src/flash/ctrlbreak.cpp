// The program's Ctrl-C, Ctrl-Break and critical-error handlers in the vectors.
#include "flash/ctrlbreak.h"

#include "errcode.h"
#include "flash/flash.h"
#include "platform.h"
#include "rt/rt.h"

namespace {

const uint8_t kVectors[3] = {0x23, 0x1B, 0x24};
farptr_t g_OldVectors[3];
bool g_Hooked = false;
bool g_HeldOff = false;
bool g_Said = false;

}  // namespace

void HookBreakVectors(void) {
    if (g_Hooked) return;
    farptr_t mine[3];
    MachBreakHandlers(mine);
    for (int i = 0; i < 3; ++i) g_OldVectors[i] = RtGetVector(kVectors[i]);
    g_Hooked = true;
    for (int i = 0; i < 3; ++i) RtSetVector(kVectors[i], mine[i]);
}

void RestoreBreakVectors(void) {
    if (!g_Hooked) return;
    // A Ctrl-C still at the keyboard goes to the program's handler, not to
    // DOS's once the vectors are back.
    RtPollBreak();
    MachTakeBreaks();
    for (int i = 0; i < 3; ++i) RtSetVector(kVectors[i], g_OldVectors[i]);
    g_Hooked = false;
}

void HoldOffBreak(void) { g_HeldOff = true; }

void CheckBreak(void) {
    RtPollBreak();
    if (!MachTakeBreaks()) return;
    if (!g_HeldOff) FatalError(ERROR_USER_BREAK, "Stopped by Ctrl-C; the flash was not changed\n");
    if (g_Said) return;
    g_Said = true;
    RtPutS(" Ctrl-C ignored: the flash update must not stop half way\n");
}
