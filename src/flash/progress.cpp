// Progress lines: a label, then the position and a percentage, rewritten in
// place, and finally "done".
#include "cmdline.h"
#include "flash/flash.h"

uint32_t InitLoc;

// A line goes out every kilobyte: the label is copied as it is, only what
// follows goes through the formatter, and the whole line reaches the console
// as one write with its line end already CR LF, as RtPrintf would send it.
void DisplayCommonProgress(uint32_t CurLoc, uint32_t MaxSize, const char* str) {
    if (g_SILENT) return;
    // Unsigned 32-bit arithmetic; the low 16 bits shown as a signed number.
    // A size of 0 (no caller passes one) shows 0 %.
    uint32_t pct = MaxSize ? (uint32_t)((CurLoc - InitLoc) * 100u) / MaxSize : 0;
    const char* rest = "0x%08lX (%hd%%) \r";
    if (CurLoc == PROGRESS_START) {
        InitLoc = MaxSize;
        rest = "\r";
    } else if (CurLoc == PROGRESS_END) {
        rest = "done              \r\n";
    }
    char line[64];  // the labels are 24 characters, the rest at most 22
    char* p = line;
    while (*str && p < line + 40) *p++ = *str++;
    p += RtSnprintf(p, 24, rest, (unsigned long)CurLoc, (int)pct);
    RtPutRaw(line, (size_t)(p - line));
}

void DisplayReadFileProgress(uint32_t c, uint32_t m) { DisplayCommonProgress(c, m, " Reading file .......... "); }
void DisplayReadProgress(uint32_t c, uint32_t m) { DisplayCommonProgress(c, m, " Reading flash ......... "); }
void DisplayWriteProgress(uint32_t c, uint32_t m) { DisplayCommonProgress(c, m, " Writing flash ......... "); }
void DisplayEraseProgress(uint32_t c, uint32_t m) { DisplayCommonProgress(c, m, " Erasing flash ......... "); }
void DisplayVerifyProgress(uint32_t c, uint32_t m) { DisplayCommonProgress(c, m, " Verifying flash ....... "); }
void DisplayVerifyBBProgress(uint32_t c, uint32_t m) { DisplayCommonProgress(c, m, " Verifying BootBlock ... "); }
void DisplayWriteBBProgress(uint32_t c, uint32_t m) { DisplayCommonProgress(c, m, " Writing BootBlock ..... "); }
void DisplayEraseBBProgress(uint32_t c, uint32_t m) { DisplayCommonProgress(c, m, " Erasing BootBlock ..... "); }
