// Kept bytes and the update journal. The kept bytes are the chunks of the
// staged image that hold the board's own contents instead of the ROM file's
// (the descriptor, the ME region and the non-critical blocks, unless an option
// or a new ME version hands them to the file). Before an update's first erase
// the journal (journal.h) is written: the blocks the update may change, and a
// copy of every kept chunk before the block holding it is erased (read again
// from the flash and compared with the staged copy first). Each block is
// marked in it before its erase and after its write; the journal goes when the
// update has finished.
//
// Each board has its own journal on the disk (journal.h). The one found at
// the start that fits this board's flash belongs to an earlier update of it:
// its kept copies serve the staging, and a block whose erase it began must be
// finished by this run (from the file or the kept copy), or the run stops
// before any erase. Another board's journal is left alone.
#ifndef TORLEK_FLASH_KEEP_H
#define TORLEK_FLASH_KEEP_H

#include <stdint.h>

#include "platform.h"

// The staging, before the first chunk: reads every journal on the disk and
// takes this board's. Ends the run (nothing erased) when one of this model is
// damaged, or fits none but shows a kept chunk of this board cut short.
void KeepStart(void);

// Staging: the n bytes of the ROM file just read into buf (for the file's sum).
void KeepNoteFile(farptr_t buf, uint32_t n);

// Staging: serves a kept chunk (image offset `off`, `size` bytes) from the
// journal into the flash chunk buffer and the image. 1 = served; 0 = not in the
// journal (or not a kept chunk): the caller reads the flash as before.
uint16_t KeepStageFromRecovery(uint32_t off, uint32_t size);

// Staging: the flash chunk buffer holds the board's own bytes of chunk `off`.
void KeepNoteOwn(uint32_t off, uint32_t size);

// After the staging: ends the run (nothing erased) when a block that an
// earlier update left erased or half-written is not finished by this run.
void KeepCheckUnfinished(void);

// The erase of a block, before EraseBlk: makes sure that no kept byte is lost
// by it and that the journal shows the erase. Ends the run when a kept byte
// read again differs from the staged copy, or, before the first erase, when
// the journal cannot be written; from the first erase on a journal that
// cannot be written is given up and the passes go on.
void KeepBeforeErase(uint32_t BlockAddr, uint32_t BlockSize);

// The block at BlockAddr holds the image: written after its erase, or found
// equal.
void KeepBlockFinished(uint32_t BlockAddr);

// After the flash passes finished: removes the journal once the flash holds
// every byte it keeps.
void KeepAfterVerifiedFinish(void);

// The end of a successful update: when the journal could not be removed, or
// could not be kept once blocks were erased, says so and ends the run with
// its own status.
void KeepEndOfRun(void);

#endif
