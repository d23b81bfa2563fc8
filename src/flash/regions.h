// Which region of the flash a block belongs to, by its start address.
#ifndef TORLEK_REGIONS_H
#define TORLEK_REGIONS_H

#include <stdint.h>

uint16_t IsBlockNvram(uint32_t CurBlock);
uint16_t IsBlockBootBlock(uint32_t CurBlock);
uint16_t IsiFDBlock(uint32_t CurBlock);
uint16_t IsMEBlock(uint32_t CurBlock);
uint16_t IsNonCriticalBlock(uint32_t CurBlock);

#endif
