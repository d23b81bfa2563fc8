// File access over the runtime's buffered streams.
#include "fileio.h"

RtFile* FLASH_OpenFile(const char* FileName, uint32_t AccessType) {
    const char* mode = "rb";
    // "wb" empties an existing file, while "r+b" keeps its contents for changes in place.
    if (AccessType == 1) mode = "wb";
    else if (AccessType == 2) mode = "r+b";
    return RtOpen(FileName, mode);
}

RtFile* FLASH_CreateFile(const char* FileName) { return RtOpen(FileName, "w+b"); }

void FLASH_CloseFile(RtFile* pFile) { RtClose(pFile); }

uint32_t FLASH_GetFileSize(RtFile* pFile) {
    // Finding the size moves the position to the end, so the caller's is kept and put back.
    uint32_t here = RtTell(pFile);
    RtSeek(pFile, 0, RT_SEEK_END);
    uint32_t size = RtTell(pFile);
    RtSeek(pFile, (int32_t)here, RT_SEEK_SET);
    return size;
}

namespace {
// The item count is held in 16 bits.
uint32_t Items(uint32_t Size) { return (Size / 4) & 0xFFFFu; }
}  // namespace

uint32_t FLASH_ReadFile(RtFile* pFile, uint32_t Offset, uint32_t Size, farptr_t DestBuf) {
    RtSeek(pFile, (int32_t)Offset, RT_SEEK_SET);
    // Size 10 gives 2 items and at most 8 bytes; 0x40000 gives 0x10000 items, which the 16-bit
    // mask turns into 0.
    return 4 * RtReadItems(pFile, DestBuf, 4, Items(Size));
}

uint32_t FLASH_WriteFile(RtFile* pFile, uint32_t Offset, uint32_t Size, farptr_t SrcBuf) {
    RtSeek(pFile, (int32_t)Offset, RT_SEEK_SET);
    // A full write returns Size only when it is a multiple of 4 below 0x40000.
    return 4 * RtWriteItems(pFile, SrcBuf, 4, Items(Size));
}
