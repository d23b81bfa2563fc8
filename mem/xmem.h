// The extended memory library: blocks above 1 MB named by 16-bit handles,
// through an XMS driver or managed by the program itself in flat real mode.
// Handle 0 stands for conventional memory, with a far pointer as its offset.
#ifndef TORLEK_XMEM_H
#define TORLEK_XMEM_H

#include "mem/linklist.h"

struct XMSStatus_T {
    uint16_t LargestFreeKB;
    uint16_t TotalFreeKB;
    uint8_t Valid;
};

extern uint8_t gMEMInit;
extern uint8_t gEMSPresent;
extern uint8_t gXMSPresent;
extern uint8_t gXMSFuncAddr;
extern farptr_t gDriver_Entry;
extern uint16_t Test_XMSMemoryAddr[2];
extern XMSStatus_T gTestXMSMemoryStatus;
extern uint16_t gHandle;
extern farptr_t gpStartFreeList;
extern farptr_t gpStartHoleList;
extern farptr_t gpStartAllocateList;
extern farptr_t gpStartXMSAllocateList;

void KYR_MEM_Init(void);
void KYR_MEM_DeInit(void);
uint16_t KYR_MEM_XMemAllocate(uint32_t* pAddress, uint32_t Size, uint16_t* pHandle);
uint16_t KYR_MEM_XMemFree(uint16_t BlockHandle);
uint16_t KYR_MEM_XMemMoveBlock(uint16_t DstHandle, uint32_t DstOffset, uint16_t SrcHandle, uint32_t SrcOffset,
                               uint32_t Length);
uint16_t KYR_MEM_CheckXMS(void);
uint16_t KYR_MEM_CheckEMS(void);
uint16_t KYR_MEM_GetXMSFunctAddr(uint16_t* pair);
void KYR_MEM_AvailMemSize(XMSStatus_T* status);
uint16_t KYR_MEM_XMSStatus(uint16_t* words);

#endif
