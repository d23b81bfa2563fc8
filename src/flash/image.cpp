// The staged image and the moves between it and conventional memory.
#include "flash/image.h"

#include "errcode.h"
#include "flash/exit.h"
#include "flash/refusal.h"
#include "mem/xmem.h"

uint32_t RomFileSize;
uint32_t RomFileBuf;
uint16_t Handle;
farptr_t TempRomFileBuf;
uint32_t TempRomFileBufSize;
farptr_t FlashChunkBuf;

// A move that fails would leave the image, or the block buffer, holding other
// bytes than the file's: nothing may be programmed from it.
void StoreImage(uint32_t off, farptr_t src, uint32_t n) {
    if (!KYR_MEM_XMemMoveBlock(Handle, off, 0, src, n)) FatalError(REFUSAL(OUT_OF_MEMORY));
}

void FetchImage(farptr_t dst, uint32_t off, uint32_t n) {
    if (!KYR_MEM_XMemMoveBlock(0, dst, Handle, off, n)) FatalError(REFUSAL(OUT_OF_MEMORY));
}
