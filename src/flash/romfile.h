// The ROM file: opening it, and the checks against the running BIOS before
// anything is read into memory.
#ifndef TORLEK_FLASH_ROMFILE_H
#define TORLEK_FLASH_ROMFILE_H

#include <stdint.h>

#include "errcode.h"
#include "rt/rt.h"

extern RtFile* pRomFile;
uint16_t OpenROMFile(void);
uint16_t CloseROMFile(void);
ErrCode ValidateRomFile(void);
uint16_t ValidateRomFileSize(void);
ErrCode ChecksumRomFileBootBlock(void);

#endif
