// XMBENCH.EXE: moves through the extended memory library, for counting the
// guest instructions a move costs. XMBENCH KB WAY moves KB kilobytes in 32 KB
// moves; WAY is "in" (conventional to extended), "out" (back) or "copy"
// (block to block). It prints the back-end it used; with a third word "v",
// also the general-protection faults of a lost flat-mode limit it recovered from.
#include "dos/memmgr.h"
#include "flatm/flatm.h"
#include "mem/xmem.h"
#include "rt/rt.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        RtPutS("usage: XMBENCH KB in|out|copy [v]\n");
        return 1;
    }
    uint32_t kb = 0;
    for (const char* p = argv[1]; *p >= '0' && *p <= '9'; ++p) kb = kb * 10 + (uint32_t)(*p - '0');
    const uint32_t piece = 0x8000;
    KYR_MEM_Init();
    EnableFlatMode();
    uint32_t a1, a2;
    uint16_t h1, h2;
    farptr_t buf = AllocMem(piece);
    if (!KYR_MEM_XMemAllocate(&a1, piece, &h1) || !KYR_MEM_XMemAllocate(&a2, piece, &h2) || buf == FAR_NULL) {
        RtPutS("no memory\n");
        DisableFlatMode();  // gives back vector 0Dh and the A20 gate as well
        KYR_MEM_DeInit();
        return 1;
    }
    char way = argv[2][0];
    uint16_t ok = 1;
    for (uint32_t done = 0; done < kb; done += piece / 1024) {
        if (way == 'i') ok &= KYR_MEM_XMemMoveBlock(h1, 0, 0, buf, piece);
        else if (way == 'o') ok &= KYR_MEM_XMemMoveBlock(0, buf, h1, 0, piece);
        else ok &= KYR_MEM_XMemMoveBlock(h2, 0, h1, 0, piece);
    }
    RtPrintf("%s %s\n", gXMSPresent ? "xms" : "flat", ok ? "ok" : "failed");
    if (argc > 3 && argv[3][0] == 'v') RtPrintf("recovered %lu\n", (unsigned long)MachGpRecoveries());
    KYR_MEM_XMemFree(h1);
    KYR_MEM_XMemFree(h2);
    DisableFlatMode();
    KYR_MEM_DeInit();
    return ok ? 0 : 1;
}
