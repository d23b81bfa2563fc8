// Progress lines: a label, then the position and a percentage, rewritten in
// place, and finally "done".
#include "cmdline.h"
#include "flash/flash.h"

uint32_t InitLoc;

void DisplayCommonProgress(uint32_t CurLoc, uint32_t MaxSize, const char* str) {
    if (g_SILENT) return;
    // The label and what follows it go out as one console write.
    if (CurLoc == PROGRESS_START) {
        InitLoc = MaxSize;
        RtPrintf("%s\r", str);
    } else if (CurLoc == PROGRESS_END) {
        RtPrintf("%sdone              \n", str);
    } else {
        // Unsigned 32-bit arithmetic; the low 16 bits shown as a signed number.
        // A size of 0 (no caller passes one) shows 0 %.
        uint32_t pct = MaxSize ? (uint32_t)((CurLoc - InitLoc) * 100u) / MaxSize : 0;
        RtPrintf("%s0x%08lX (%d%%) \r", str, (unsigned long)CurLoc, (int)(int16_t)pct);
    }
}

void DisplayReadFileProgress(uint32_t c, uint32_t m) { DisplayCommonProgress(c, m, " Reading file .......... "); }
void DisplayReadProgress(uint32_t c, uint32_t m) { DisplayCommonProgress(c, m, " Reading flash ......... "); }
void DisplayWriteProgress(uint32_t c, uint32_t m) { DisplayCommonProgress(c, m, " Writing flash ......... "); }
void DisplayEraseProgress(uint32_t c, uint32_t m) { DisplayCommonProgress(c, m, " Erasing flash ......... "); }
void DisplayVerifyProgress(uint32_t c, uint32_t m) { DisplayCommonProgress(c, m, " Verifying flash ....... "); }
void DisplayVerifyBBProgress(uint32_t c, uint32_t m) { DisplayCommonProgress(c, m, " Verifying BootBlock ... "); }
void DisplayWriteBBProgress(uint32_t c, uint32_t m) { DisplayCommonProgress(c, m, " Writing BootBlock ..... "); }
void DisplayEraseBBProgress(uint32_t c, uint32_t m) { DisplayCommonProgress(c, m, " Erasing BootBlock ..... "); }
