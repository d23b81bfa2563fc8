// From the start-up stub to main: the command tail of the PSP split into words.
#include "platform.h"
#include "rt/rt.h"

extern "C" uint16_t __psp_segment;
int main(int argc, char** argv);

namespace {
char g_tail[128];
char* g_argv[66];
char g_progname[] = "TORLEK";
}  // namespace

extern "C" [[noreturn]] void RtStart(void) {
    // PSP:80h holds the length of the tail, PSP:81h the tail itself, ended by CR.
    uint8_t len = FarRead8(MK_FP(__psp_segment, 0x80));
    if (len > 127) len = 127;
    FarGet(g_tail, MK_FP(__psp_segment, 0x81), len);
    g_tail[len] = '\0';
    int argc = 0;
    g_argv[argc++] = g_progname;
    char* p = g_tail;
    while (*p && argc < 65) {
        while (*p == ' ' || *p == '\t') *p++ = '\0';
        if (!*p || *p == '\r') break;
        g_argv[argc++] = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r') ++p;
        if (*p == '\r') *p = '\0';
    }
    g_argv[argc] = nullptr;
    RtExit((uint8_t)main(argc, g_argv));
}
