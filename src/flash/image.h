// The staged image: the ROM file's size, its copy in extended memory (the
// flash passes program from it), the buffers the staging and the passes move
// it through, and the moves themselves.
#ifndef TORLEK_FLASH_IMAGE_H
#define TORLEK_FLASH_IMAGE_H

#include <stdint.h>

#include "platform.h"

extern uint32_t RomFileSize;         // the ROM file's size, checked against the BIOS's
extern uint32_t RomFileBuf;          // the image in extended memory
extern uint16_t Handle;              // its extended memory handle
extern farptr_t TempRomFileBuf;      // the window buffer: the largest block, 4 KB to 64 KB
extern uint32_t TempRomFileBufSize;
extern farptr_t FlashChunkBuf;       // the 4 KB flash chunk buffer

// Moves between the staged image and conventional memory; a failed move ends
// the run.
void StoreImage(uint32_t off, farptr_t src, uint32_t n);
void FetchImage(farptr_t dst, uint32_t off, uint32_t n);

#endif
