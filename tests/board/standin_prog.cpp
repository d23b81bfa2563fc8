// A stand-in for the program's host build: a few words, each exercising one
// machine primitive, so the runners and the host primitives can be tested
// without the real program. Its entry is the program's: torlek_program_main.
//
//   print TEXT      TEXT and CR LF on the console (INT 21h 40h)
//   key             waits for a key (INT 21h 08h), prints "key=XX"
//   alloc PARAS     INT 21h 48h, prints "seg=XXXX" or "err=X max=X"
//   oem             INT 15h 2501h, ORs in 0036h, 2502h
//   notify          OEM notification D3h, prints "answer=XX"
//   cmos IDX VAL    writes a CMOS byte through ports 70h/71h
//   pm1             clears the power-button enable (port 802h)
//   msw             prints "msw=XXXX"
//   file NAME TEXT  creates NAME, writes TEXT, closes it
//   far             a word read at offset FFFFh (a machine fault)
//   reset           port CF9h = 06h
//   crash | hang    the host program crashes | never ends
//   exit N          ends through the exit primitive; return N returns it from main
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace {

void Print(const char* s) {
    char line[512];
    int n = std::snprintf(line, sizeof line, "%s\r\n", s);
    MachRegs r = {};
    r.eax = 0x4000;
    r.ebx = 1;
    r.ecx = (uint32_t)n;
    MachIntBuf(0x21, &r, line, (uint16_t)n, MACH_AT_DS_DX, MACH_TO_CALLEE);
}

unsigned Num(const char* s) { return (unsigned)std::strtoul(s, nullptr, 0); }

}  // namespace

int torlek_program_main(int argc, char** argv) {
    char out[128];
    if (argc < 2) Print("standin");
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : "";
        if (!std::strcmp(w, "print")) {
            Print(next);
            ++i;
        } else if (!std::strcmp(w, "key")) {
            MachRegs r = {};
            r.eax = 0x0800;
            MachInt(0x21, &r);
            std::snprintf(out, sizeof out, "key=%02X", r.eax & 0xFF);
            Print(out);
        } else if (!std::strcmp(w, "alloc")) {
            MachRegs r = {};
            r.eax = 0x4800;
            r.ebx = Num(next);
            ++i;
            MachInt(0x21, &r);
            if (r.flags & MACH_CARRY) std::snprintf(out, sizeof out, "err=%X max=%X", r.eax & 0xFFFF, r.ebx & 0xFFFF);
            else std::snprintf(out, sizeof out, "seg=%04X", r.eax & 0xFFFF);
            Print(out);
        } else if (!std::strcmp(w, "oem")) {
            MachRegs r = {};
            r.eax = 0x2501;
            MachInt(0x15, &r);
            r.ecx |= 0x36;
            r.eax = 0x2502;
            MachInt(0x15, &r);
        } else if (!std::strcmp(w, "notify")) {
            std::snprintf(out, sizeof out, "answer=%02X", MachOutByteAnswer(0xB2, 0xD3));
            Print(out);
        } else if (!std::strcmp(w, "cmos")) {
            MachOutByte(0x70, (uint8_t)Num(next));
            MachOutByte(0x71, (uint8_t)Num(i + 2 < argc ? argv[i + 2] : "0"));
            i += 2;
        } else if (!std::strcmp(w, "pm1")) {
            MachOutWord(0x802, MachInWord(0x802) & 0xFEFF);
        } else if (!std::strcmp(w, "msw")) {
            std::snprintf(out, sizeof out, "msw=%04X", MachReadMsw());
            Print(out);
        } else if (!std::strcmp(w, "file")) {
            char name[64];
            std::snprintf(name, sizeof name, "%s", next);
            const char* text = i + 2 < argc ? argv[i + 2] : "";
            i += 2;
            MachRegs r = {};
            r.eax = 0x3C00;
            MachIntBuf(0x21, &r, name, (uint16_t)(std::strlen(name) + 1), MACH_AT_DS_DX, MACH_TO_CALLEE);
            if (r.flags & MACH_CARRY) {
                std::snprintf(out, sizeof out, "create err=%X", r.eax & 0xFFFF);
                Print(out);
                continue;
            }
            uint16_t h = (uint16_t)r.eax;
            r = MachRegs{};
            r.eax = 0x4000;
            r.ebx = h;
            r.ecx = (uint32_t)std::strlen(text);
            MachIntBuf(0x21, &r, (void*)text, (uint16_t)r.ecx, MACH_AT_DS_DX, MACH_TO_CALLEE);
            r = MachRegs{};
            r.eax = 0x3E00;
            r.ebx = h;
            MachInt(0x21, &r);
        } else if (!std::strcmp(w, "far")) {
            FarRead16(MK_FP(0x1000, 0xFFFF));
        } else if (!std::strcmp(w, "reset")) {
            MachOutByte(0xCF9, 0x06);
        } else if (!std::strcmp(w, "crash")) {
            std::abort();
        } else if (!std::strcmp(w, "hang")) {
            for (volatile int spin = 0;; spin = spin + 1) {
            }
        } else if (!std::strcmp(w, "exit")) {
            MachExit((uint8_t)Num(next));
        } else if (!std::strcmp(w, "return")) {
            return (int)Num(next);
        }
    }
    return 0;
}
