// The memory manager: under DOS every address below 1 MB is reachable, so
// mapping is arithmetic and buffers are DOS memory blocks.
#include "dos/memmgr.h"

#include "rt/rt.h"

uint16_t InitMemMgr(void) { return 1; }
uint16_t CleanMemMgr(void) { return 1; }

farptr_t MapPhyMem(uint32_t PhyAddr, uint32_t) {
    return MK_FP((PhyAddr >> 4) & 0xFFFFu, PhyAddr & 0xFu);
}

uint16_t UnMapPhyMem(farptr_t, uint32_t) { return 1; }

farptr_t AllocMem(uint32_t Size) { return RtHugeAlloc(Size / 4 + 1, 4); }

uint16_t AllocPhyMem(uint32_t Size, uint32_t* pPhyAddr, farptr_t* pVirtualAddr) {
    farptr_t p = AllocMem(Size);
    if (p == FAR_NULL) return 0;
    *pPhyAddr = (uint32_t)FP_SEG(p) * 16u + FP_OFF(p);
    *pVirtualAddr = p;
    return 1;
}

uint16_t FreePhyMem(uint32_t PhyAddr, uint32_t) {
    RtHugeFree(MapPhyMem(PhyAddr, 0));
    return 1;
}

uint16_t FreeMem(farptr_t MemBlk) {
    RtHugeFree(MemBlk);
    return 1;
}
