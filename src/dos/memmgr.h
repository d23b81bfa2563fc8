// Conventional memory with physical addresses, and BIOS memory as windows.
#ifndef TORLEK_MEMMGR_H
#define TORLEK_MEMMGR_H

#include "platform.h"

uint16_t InitMemMgr(void);
uint16_t CleanMemMgr(void);
farptr_t MapPhyMem(uint32_t PhyAddr, uint32_t BlkSize);
uint16_t UnMapPhyMem(farptr_t MappedAddr, uint32_t BlkSize);
// A zero-filled buffer of at least Size bytes (Size with its two low bits
// cleared, plus 4) at offset 0 of its segment.
uint16_t AllocPhyMem(uint32_t Size, uint32_t* pPhyAddr, farptr_t* pVirtualAddr);
farptr_t AllocMem(uint32_t Size);
uint16_t FreePhyMem(uint32_t PhyAddr, uint32_t Size);
uint16_t FreeMem(farptr_t MemBlk);

#endif
