// Kept bytes: the chunks of the staged image that hold the current flash
// contents instead of the ROM file's (the descriptor, the ME region and the
// non-critical blocks, unless an option or a new ME version hands them to the
// file). A block holding such bytes is erased only after they are known good
// (read again from the flash and compared with the staged copy) and kept safe in
// a recovery file beside the ROM file, where the staging of the next run takes
// them from instead of the flash. The file goes when a run has finished with
// every byte it keeps back in the flash.
#ifndef TORLEK_FLASH_KEEP_H
#define TORLEK_FLASH_KEEP_H

#include <stdint.h>

// Staging: serves a kept chunk (image offset `off`, `size` bytes) from the
// recovery file into the flash chunk buffer and the image. 1 = served; 0 = not
// in the file (or not a kept chunk): the caller reads the flash as before.
uint16_t KeepStageFromRecovery(uint32_t off, uint32_t size);

// The erase of a block, before EraseBlk: makes sure that no kept byte is lost
// by it. Ends the run (nothing erased) when a kept byte read again differs
// from the staged copy, or when the recovery file cannot be written.
void KeepBeforeErase(uint32_t BlockAddr, uint32_t BlockSize);

// After the flash passes finished: removes the recovery file when the flash
// holds every byte it keeps.
void KeepAfterVerifiedFinish(void);

// The recovery file's name for a ROM file name: the extension becomes KPT
// (KP_ for a ROM file named *.KPT). 0 when the name does not fit `size`.
uint16_t KeepFileName(const char* rom, char* out, uint16_t size);

#endif
