// The console: DOS handle 1, with DOS line ends.
#include "rt/rt.h"

namespace {

const uint16_t kStdout = 1;

// Writes 1 to 256 bytes to standard output with one INT 21h AH=40h (the
// console sink's lines are at most 160, a raw write's at most 256).
void WriteConsole(const char* s, size_t n) {
    MachRegs r = {};
    r.eax = 0x4000;
    r.ebx = kStdout;
    r.ecx = n;
    MachIntBuf(0x21, &r, (void*)s, (uint16_t)n, MACH_AT_DS_DX, MACH_TO_CALLEE);
}

// Turns each "\n" into CR LF on its way to the console.
void ConsoleSink(const char* s, size_t n) {
    char line[160];
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        if (k + 2 > sizeof line) {
            WriteConsole(line, k);
            k = 0;
        }
        if (s[i] == '\n') line[k++] = '\r';
        line[k++] = s[i];
    }
    if (k) WriteConsole(line, k);
}

}  // namespace

void RtPrintf(const char* fmt, ...) {
    char buf[160];
    va_list ap;
    va_start(ap, fmt);
    RtFormat(buf, sizeof buf, ConsoleSink, fmt, ap);
    va_end(ap);
}

void RtPutS(const char* s) { ConsoleSink(s, RtStrLen(s)); }

void RtPutRaw(const char* s, size_t n) { WriteConsole(s, n); }

uint8_t RtGetKey(void) {
    MachRegs r = {};
    r.eax = 0x0800;
    MachInt(0x21, &r);
    return (uint8_t)r.eax;
}
