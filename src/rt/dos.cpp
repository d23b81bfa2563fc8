// DOS memory blocks, the far heap, vectors, version and exit.
#include "rt/rt.h"

// Wraps INT 21h calls for memory, interrupt vectors, version, break polling and disk space, each
// filling a zeroed register block and reading the answer from it. The far heap has no bookkeeping
// of its own: each allocation is a separate DOS block starting at offset 0, so the segment alone
// is enough to free it.
uint16_t RtDosAlloc(uint32_t bytes) {
    // Rounds up to 16-byte paragraphs: 17 bytes take 2.
    uint32_t paras = (bytes + 15) >> 4;
    if (paras > 0xFFFF) return 0;
    MachRegs r = {};
    r.eax = 0x4800;
    r.ebx = paras;
    MachInt(0x21, &r);
    if (r.flags & MACH_CARRY) return 0;
    return (uint16_t)r.eax;
}

int RtDosFree(uint16_t seg) {
    MachRegs r = {};
    r.eax = 0x4900;
    r.es = seg;
    MachInt(0x21, &r);
    return !(r.flags & MACH_CARRY);
}

farptr_t RtHugeAlloc(uint32_t count, uint32_t size) {
    // count * size without overflow: anything of 1 MB or more cannot be had.
    if (size && count > 0x100000u / size) return FAR_NULL;
    uint32_t bytes = count * size;
    // An empty request still takes one paragraph, so FAR_NULL always means failure. Exactly 1 MB
    // passes the check above but is 10000h paragraphs, which RtDosAlloc refuses.
    uint16_t seg = RtDosAlloc(bytes ? bytes : 1);
    if (!seg) return FAR_NULL;
    farptr_t p = MK_FP(seg, 0);
    for (uint32_t done = 0; done < bytes;) {
        // Steps of FFF0h keep the offset at 0 after FarAdd, so no fill wraps its segment.
        uint32_t n = bytes - done > 0xFFF0u ? 0xFFF0u : bytes - done;
        FarFill(FarAdd(p, done), 0, (uint16_t)n);
        done += n;
    }
    return p;
}

void RtHugeFree(farptr_t p) { RtDosFree(FP_SEG(p)); }

farptr_t RtFarMalloc(uint16_t size) { return RtHugeAlloc(size, 1); }

void RtFarFree(farptr_t p) { RtHugeFree(p); }

uint16_t RtTrueDosVersion(void) {
    MachRegs r = {};
    r.eax = 0x3306;
    MachInt(0x21, &r);
    return (uint16_t)r.ebx;
}

farptr_t RtGetVector(uint8_t vec) {
    MachRegs r = {};
    r.eax = 0x3500u | vec;
    MachInt(0x21, &r);
    return MK_FP(r.es, (uint16_t)r.ebx);
}

void RtSetVector(uint8_t vec, farptr_t handler) {
    MachRegs r = {};
    r.eax = 0x2500u | vec;
    r.ds = FP_SEG(handler);
    r.edx = FP_OFF(handler);
    MachInt(0x21, &r);
}

void RtPollBreak(void) {
    MachRegs r = {};
    r.eax = 0x0B00u;
    MachInt(0x21, &r);
}

int RtDiskFree(uint8_t drive, uint32_t* free_clusters, uint32_t* cluster_bytes) {
    MachRegs r = {};
    r.eax = 0x3600;
    r.edx = drive;
    MachInt(0x21, &r);
    // DOS answers FFFFh for an invalid drive; otherwise AX is sectors per cluster and CX bytes per
    // sector, so 8 and 512 give 4096.
    if ((uint16_t)r.eax == 0xFFFF) return 0;
    *free_clusters = (uint16_t)r.ebx;
    *cluster_bytes = (uint32_t)(uint16_t)r.eax * (uint16_t)r.ecx;
    return 1;
}

void RtExit(uint8_t status) { MachExit(status); }
