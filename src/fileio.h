// File access: positioned transfers in whole 4-byte items.
#ifndef TORLEK_FILEIO_H
#define TORLEK_FILEIO_H

#include "platform.h"
#include "rt/rt.h"

// Access type 0 "rb", 1 "wb", 2 "r+b", anything else "rb".
RtFile* FLASH_OpenFile(const char* FileName, uint32_t AccessType);
RtFile* FLASH_CreateFile(const char* FileName);  // "w+b"
void FLASH_CloseFile(RtFile* pFile);
uint32_t FLASH_GetFileSize(RtFile* pFile);
// Seeks to Offset, then moves Size / 4 items of 4 bytes (at most 0xFFFF items);
// the bytes moved.
uint32_t FLASH_ReadFile(RtFile* pFile, uint32_t Offset, uint32_t Size, farptr_t DestBuf);
uint32_t FLASH_WriteFile(RtFile* pFile, uint32_t Offset, uint32_t Size, farptr_t SrcBuf);

#endif
