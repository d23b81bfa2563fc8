// The run log: lines of text appended to the file named with /G.
#include "flash/runlog.h"

#include <stdarg.h>

#include "biosinfo.h"
#include "cmdline.h"
#include "flash/flash.h"
#include "flash/journal.h"
#include "rt/rt.h"

const char* g_RunOutcome = "finished";

namespace {

bool g_failed;
uint32_t g_crc;
farptr_t g_buf;  // the line on its way to DOS

// Appends one line; opens and closes the file around it, so that DOS has its
// size on the disk once the call returns. An existing file is never created
// anew (a read-only log stays as it is).
void Line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Line(const char* fmt, ...) {
    if (!g_LogFileName[0] || g_failed) return;
    char text[136];
    va_list ap;
    va_start(ap, fmt);
    RtVsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (g_buf == FAR_NULL) g_buf = RtFarMalloc(sizeof text);
    if (g_buf == FAR_NULL) {
        g_failed = true;
        return;
    }
    RtFile* f = RtOpen(g_LogFileName, "r+b");
    if (!f) {
        RtFile* old = RtOpen(g_LogFileName, "rb");
        if (old) RtClose(old);
        else f = RtOpen(g_LogFileName, "wb");
    }
    uint16_t n = (uint16_t)RtStrLen(text);
    FarPut(g_buf, text, n);
    bool ok = f && RtSeek(f, 0, RT_SEEK_END) == 0 && RtWriteFar(f, g_buf, n) == n;
    if (f) RtClose(f);
    if (!ok) g_failed = true;
}

}  // namespace

void LogStart(int argc, char** argv) {
    MachRegs d = {}, t = {};
    d.eax = 0x2A00;
    MachInt(0x21, &d);
    t.eax = 0x2C00;
    MachInt(0x21, &t);
    Line("%04u-%02u-%02u %02u:%02u:%02u TORLEK", (unsigned)(d.ecx & 0xFFFF), (unsigned)((d.edx >> 8) & 0xFF),
         (unsigned)(d.edx & 0xFF), (unsigned)((t.ecx >> 8) & 0xFF), (unsigned)(t.ecx & 0xFF),
         (unsigned)((t.edx >> 8) & 0xFF));
    for (int i = 1; i < argc; ++i) Line(" %s", argv[i]);
    Line("\r\n");
}

void LogNoteFile(farptr_t buf, uint32_t n) {
    if (g_LogFileName[0]) g_crc = JournalCrcFar(g_crc, buf, n);
}

void LogRom(void) {
    Line(" ROM file %lu bytes, CRC-32 %08lX; ROM ID %s, flash %luK\r\n", (unsigned long)RomFileSize,
         (unsigned long)g_crc, g_RomId, (unsigned long)(g_RomSize / 1024));
}

void LogBlock(uint32_t addr, const char* what) { Line(" 0x%08lX %s\r\n", (unsigned long)addr, what); }

void LogEnd(uint8_t status, const char* message) {
    if (!g_LogFileName[0]) return;
    char msg[96];
    RtStrCopy(msg, message, sizeof msg);
    for (char* p = msg; *p; ++p)
        if (*p == '\n') *p = *(p + 1) ? ' ' : '\0';
    Line(" exit %u (%02Xh): %s\r\n", (unsigned)status, (unsigned)status, msg);
    if (g_failed) RtPrintf("\nWarning: the log %s cannot be written\n", g_LogFileName);
}
