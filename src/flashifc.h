// The flash interface (open and close through the SMI service) and the block
// operations on flash ranges of any length.
#ifndef TORLEK_FLASHIFC_H
#define TORLEK_FLASHIFC_H

#include "errcode.h"
#include "platform.h"

// Progress callback: (position, size), with the markers below.
typedef void (*CallBackFn_T)(uint32_t CurLoc, uint32_t MaxSize);
#define PROGRESS_START 0xFFFFFFFEu
#define PROGRESS_END 0xFFFFFFFFu

#define SMI_XFER_SIZE 1024u

extern farptr_t m_IntBuf;
extern uint32_t m_IntBufPhyAddr;

ErrCode InitFlashIfc(void);
ErrCode CleanFlashIfc(void);

// 1 = success, 0 = failure. BlkBuf is conventional memory of at least Size
// bytes, addressed linearly (it may exceed 64 KB).
uint16_t EraseBlk(uint32_t StartAddr, uint32_t Size, CallBackFn_T EraseProgressFn);
uint16_t WriteBlk(uint32_t StartAddr, uint32_t Size, farptr_t BlkBuf, CallBackFn_T WriteProgressFn);
uint16_t ReadBlk(uint32_t StartAddr, uint32_t Size, farptr_t BlkBuf, CallBackFn_T ReadProgressFn);
uint16_t VerifyBlk(uint32_t StartAddr, uint32_t Size, farptr_t BlkBuf, CallBackFn_T VerifyProgressFn);
// Complement of the 32-bit sum of the Size / 4 little-endian words at BlkAddr.
uint32_t CalcChkSum(farptr_t BlkAddr, uint32_t Size);

#endif
