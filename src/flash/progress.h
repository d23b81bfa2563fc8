// The progress lines of the file read and the flash passes.
#ifndef TORLEK_FLASH_PROGRESS_H
#define TORLEK_FLASH_PROGRESS_H

#include <stdint.h>

#include "flashifc.h"  // PROGRESS_START, PROGRESS_END

// Draws one console progress line per operation; the wrappers add only a label. A PROGRESS_START
// call passes the start position as MaxSize, kept in InitLoc and subtracted from later positions,
// so two lines cannot run interleaved.
extern uint32_t InitLoc;
void DisplayCommonProgress(uint32_t CurLoc, uint32_t MaxSize, const char* str);
void DisplayReadFileProgress(uint32_t CurLoc, uint32_t MaxSize);
void DisplayReadProgress(uint32_t CurLoc, uint32_t MaxSize);
void DisplayWriteProgress(uint32_t CurLoc, uint32_t MaxSize);
void DisplayEraseProgress(uint32_t CurLoc, uint32_t MaxSize);
void DisplayVerifyProgress(uint32_t CurLoc, uint32_t MaxSize);
void DisplayVerifyBBProgress(uint32_t CurLoc, uint32_t MaxSize);
void DisplayWriteBBProgress(uint32_t CurLoc, uint32_t MaxSize);
void DisplayEraseBBProgress(uint32_t CurLoc, uint32_t MaxSize);

#endif
