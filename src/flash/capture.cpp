// The capture of the board (/S<name>): after the save of the flash into
// <name>.BIN, the board as the program found it goes into <name>.JSN, a board
// profile the simulated PC reads as it stands (docs/board-profile.md, "A
// captured board"). The text goes to the disk through a small buffer.
#include "flash/capture.h"

#include <stdarg.h>

#include "biosinfo.h"
#include "cmdline.h"
#include "flash/flash.h"
#include "mem/memmap.h"
#include "mem/xmem.h"
#include "rt/rt.h"
#include "smiifc.h"

namespace {

RtFile* g_out;
farptr_t g_far;  // the text on its way to DOS
char g_text[64];
uint16_t g_fill;
bool g_bad;

void Flush() {
    FarPut(g_far, g_text, g_fill);
    if (RtWriteFar(g_out, g_far, g_fill) != g_fill) g_bad = true;
    g_fill = 0;
}

void Sink(const char* text, size_t n) {
    while (n--) {
        g_text[g_fill++] = *text++;
        if (g_fill == sizeof g_text) Flush();
    }
}

void Out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Out(const char* fmt, ...) {
    char buf[64];
    va_list ap;
    va_start(ap, fmt);
    RtFormat(buf, sizeof buf, Sink, fmt, ap);
    va_end(ap);
}

// The values of a text: the text's bytes 01h..1Fh (but 0Ah, the line end)
// stand for v[byte - 1], written as a "0x..." number string.
uint32_t v[14];
void Emit(const char* t) {
    for (; *t; ++t) {
        if (*t < ' ' && *t != '\n') Out("\"0x%lX\"", (unsigned long)v[*t - 1]);
        else Sink(t, 1);
    }
}

// The end of DOS's memory arena below A000h, in KB, from the program's own
// memory block on through the chain.
uint32_t ConventionalKb() {
    MachRegs r = {};
    r.eax = 0x6200;
    MachInt(0x21, &r);
    uint32_t mcb = (uint16_t)r.ebx - 1u, top = 0xA000;
    for (uint16_t steps = 0; steps < 1000; ++steps) {
        uint8_t sig = FarRead8(MK_FP(mcb, 0));
        uint32_t next = mcb + FarRead16(MK_FP(mcb, 3)) + 1;
        if ((sig != 'M' && sig != 'Z') || next > 0xA000) break;
        top = next;
        if (sig == 'Z') break;
        mcb = next;
    }
    return top / 64;
}

// The memory map as E820h gives it.
void MemoryMap() {
    uint32_t cont = 0;
    uint16_t n = 0;
    Out(" \"memory_map\": ");
    while (n < 256) {
        uint32_t e[5] = {};  // base, length (64 bits each), type
        if (QuerySysMemMap(cont, (E820Entry*)e, sizeof e, &cont) != 0) break;
        Out("%s\n  {\"base\": \"0x%lX%08lX\", \"length\": \"0x%lX%08lX\", \"type\": %lu}", n++ ? "," : "[",
            (unsigned long)e[1], (unsigned long)e[0], (unsigned long)e[3], (unsigned long)e[2], (unsigned long)e[4]);
        if (cont == 0) break;
    }
    Out(n ? "],\n" : "null,\n");
}

// INT 15h E801h and 88h (null where refused), and the installed memory in KB
// as a firmware with these answers has it: the memory they count above 1 MB
// and the 128 KB it keeps above that for its own tables.
void Sizes() {
    MachRegs r = {};
    r.eax = 0xE801;
    r.flags = MACH_CARRY;
    MachInt(0x15, &r);
    uint32_t kb = 0;
    if (r.flags & MACH_CARRY) {
        Out(" \"e801\": null,\n");
    } else {
        v[0] = r.eax & 0xFFFF, v[1] = r.ebx & 0xFFFF, v[2] = r.ecx & 0xFFFF, v[3] = r.edx & 0xFFFF;
        Emit(" \"e801\": {\"ax\": \x01, \"bx\": \x02, \"cx\": \x03, \"dx\": \x04},\n");
        kb = v[0] + 64 * v[1];
    }
    r = MachRegs{};
    r.eax = 0x8800;
    MachInt(0x15, &r);
    if (r.flags & MACH_CARRY) {
        Out(" \"int15_88\": null,\n");
    } else {
        Out(" \"int15_88\": %u,\n", (unsigned)(r.eax & 0xFFFF));
        if (!kb) kb = r.eax & 0xFFFF;
    }
    kb = kb ? (1024 + 128 + kb + 3) & ~3u : 16384;
    Out(" \"memory_kb\": %lu,\n", (unsigned long)(kb > 1048576 ? 1048576 : kb));
}

void Xms() {
    if (!KYR_MEM_CheckXMS()) {
        Out(" \"xms\": null,\n");
        return;
    }
    gXMSPresent = 1;
    uint16_t pair[2], words[3];
    KYR_MEM_GetXMSFunctAddr(pair);
    gDriver_Entry = MK_FP(pair[1], pair[0]);
    gXMSFuncAddr = 1;
    KYR_MEM_XMSStatus(words);
    XMSStatus_T st;
    KYR_MEM_AvailMemSize(&st);
    Out(" \"xms\": {\"revision\": %u, \"hma\": %s, \"free_kb\": %u},\n", (unsigned)words[1],
        words[2] ? "true" : "false", (unsigned)st.TotalFreeKB);
}

// Segment F000h as the program's scans read it, in records of 32 bytes (but
// those that are all FFh, the fill); the SMI data block as the board starts
// with it (zeros), not with what the program's own commands left there. The
// tables the program corrected get back the values it found in them.
void BiosRecords() {
    FarWrite16(FarAdd(g_BlockInfo, 2), g_FoundBootBlocks);
    FarWrite32(FarAdd(g_MiscInfo, 2), g_FoundNvramStart);
    uint16_t data = (uint16_t)(g_Bios.Header + g_Bios.HeaderData);
    Out(" \"bios_records\": [");
    const char* sep = "";
    uint16_t chunk = 0;
    do {
        uint8_t b[32];
        char hex[2 * 32 + 1];
        FarGet(b, FarAdd(m_BIOSBuf, chunk), 32);
        bool fill = true;
        for (uint16_t k = 0; k < 32; ++k) {
            if ((uint16_t)(chunk + k - data) < 17) b[k] = 0;
            fill = fill && b[k] == 0xFF;
            hex[2 * k] = "0123456789ABCDEF"[b[k] >> 4];
            hex[2 * k + 1] = "0123456789ABCDEF"[b[k] & 15];
        }
        hex[64] = '\0';
        if (!fill) {
            Out("%s\n  {\"offset\": \"0x%04X\", \"hex\": \"%s\"}", sep, (unsigned)chunk, hex);
            sep = ",";
        }
        chunk += 32;
    } while (chunk);
    Out("\n ],\n");
}

void Range(const char* name, uint32_t start, uint32_t size) {
    v[0] = start, v[1] = size;
    Out("%s", name);
    Emit("{\"start\": \x01, \"size\": \x02}");
}

// Where the values of the flash section's text lie in the header (at 0), the
// part's entry of the supported parts (14) and the detected-part record (28):
// a 16-bit word, or a byte with 80h.
// (The slot of v[9] is never written out: 0Ah ends a line.)
const uint8_t kFlashValues[] = {4 | 0x80, 12, 10, 8, 28, 14 + 8, 14 + 0, 14 + 10, 0, 14 + 12, 14 + 6};

void Flash(const char* image) {
    uint8_t t[30];
    FarGet(t, m_ASFHdr, 14);
    FarGet(t + 14, FlashSupportTable, 14);
    __builtin_memcpy(t + 28, &g_Bios.SupportOff, 2);  // the record's word 0, as discovery read it
    char part[64];
    uint16_t i = 0;
    for (char c; i < 63 && (c = (char)FarRead8(FarAdd(m_FlashInfoSeg, (t[22] | t[23] << 8) + i))) >= ' ' && c <= '~'; ++i)
        part[i] = c == '"' || c == '\\' ? '_' : c;
    part[i] = '\0';
    Out(" \"flash\": {\n  \"image\": \"%s\",\n  \"part_name\": \"%s\",\n  \"header\": {\"signature\": \"", image, part);
    Sink((const char*)t, 4);
    v[0] = g_Bios.Header;
    for (i = 0; i < sizeof kFlashValues; ++i) {
        uint8_t o = kFlashValues[i] & 0x7F;
        v[i + 1] = kFlashValues[i] & 0x80 ? t[o] : (uint32_t)(t[o] | t[o + 1] << 8);
    }
    v[12] = g_FoundBootBlocks, v[13] = d_BBlockSize;
    Emit("\", \"offset\": \x01, \"data_distance\": \x02},\n  \"smi_port\": \x03,\n  \"info_segment\": \x04,\n"
         "  \"tables\": {\"flash_found\": \x05, \"flash_support\": \x06, \"part_string\": \x07, \"routines\": \x08, "
         "\"block_info\": \x09, \"misc_info\": \x0B},\n  \"size_kb\": \x0C,\n  \"boot_blocks\": \x0D,\n"
         "  \"boot_block_size\": \x0E,\n  \"rom_id\": null, \"me_info\": null, \"write_protect\": null,\n"
         "  \"optimal_defaults\": null, \"failsafe_defaults\": null, \"vendor\": null,\n  \"blocks\": [");
    for (i = 0; i < NumBlocks(); ++i) Out("%s{\"size\": \"0x%lX\"}", i ? ", " : "", (unsigned long)BlockSizeOf(i));
    if (d_NRamSize) Range("],\n  \"nvram\": ", g_FoundNvramStart, d_NRamSize);
    else Out("],\n  \"nvram\": null");
    Out(",\n  \"misc_blocks\": [");
    for (i = 0; i < MiscNumBlocks() && i < 2; ++i)
        Range(i ? ", " : "", MiscStart(i), FarRead32(FarAdd(g_MiscInfo, 6 + 8u * i)));
    Out("],\n  \"descriptor\": ");
    if (g_Bios.IfdHeader != BIOS_NOT_FOUND) {
        Out("{\"offset\": \"0x%lX\"", (unsigned long)g_Bios.IfdHeader);
        Range(", \"descriptor\": ", g_BlockiFDStart, g_BlockiFDSize);
        Range(", \"me\": ", g_BlockRealMEStart, g_BlockRealMESize);
        Range(", \"noncritical\": ", g_NonCriticalBlockAddrStart, g_NonCriticalBlockAddrSize);
        Out("}");
    } else {
        Out("null");
    }
    Out("\n }\n}\n");
}

}  // namespace

void CaptureBoard(void) {
    // Both files take the name given and an extension of the program's, so the
    // name must be one DOS keeps as it stands: of 1 to 8 characters, without
    // an extension of its own (DOS would cut a longer one, and the profile
    // would name a flash file that is not there), in upper case as DOS makes
    // the files (the profile names the flash file for a desk whose disk minds
    // the case). n counts the last part of the path (DOS takes "/" between
    // folders as it takes "\\"); a dot puts it over 8.
    char* p = g_SaveFileName;
    const char* image = p;
    uint16_t n = 0;
    for (; p[4]; ++p) {
        *p = RtToUpper(*p);
        ++n;
        if (*p == '.') n = 9;
        if (*p == '\\' || *p == '/' || *p == ':') image = p + 1, n = 0;
    }
    if (n - 1u > 7) {
        *p = '\0';  // the name given, without the ".BIN" after it
        FatalError(ERROR_OPEN_OUT_FILE, "/S takes a name of up to 8 characters, no extension: %s\n", g_SaveFileName);
    }
    SaveFlashToFile();

    char name[FILE_NAME_SIZE];
    CaptureProfileName(name);

    g_far = RtFarMalloc(sizeof g_text);
    g_out = g_far == FAR_NULL ? nullptr : RtOpen(name, "wb");
    if (!g_out) {
        RtRemove(g_SaveFileName);
        FatalError(ERROR_OPEN_OUT_FILE, "Unable to create output file\n");
    }
    Out("{\n \"name\": \"captured\",\n \"conventional_kb\": %lu,\n", (unsigned long)ConventionalKb());
    MemoryMap();
    Sizes();
    Xms();
    BiosRecords();
    Flash(image);
    Flush();
    RtClose(g_out);
    if (g_bad) {
        RtRemove(name);
        RtRemove(g_SaveFileName);
        FatalError(ERROR_WRITE_FILE, "Unable to write to disk\n");
    }
    if (!g_SILENT) RtPrintf(" Board written to %s\n", name);
}
