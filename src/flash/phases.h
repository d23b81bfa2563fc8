// The phases of an update run, in the order the program flow calls them.
#ifndef TORLEK_PHASES_H
#define TORLEK_PHASES_H

#include <stdint.h>

#include "flash/facts.h"

#include "flash/image.h"
#include "flashifc.h"
#include "platform.h"

// CMOS defaults carried in the ROM file (/L2, /L3).
void PrepareRomCmosDefaults(void);

// Staging of the ROM image in extended memory (flash/image.h), with the ME
// handling.
extern uint8_t MEAreaUpdated;
void StageRomImage(void);

// Module checksums of the staged image: 1 = all good.
uint16_t ValidateModuleChecksumDos(void);

// The flash passes.
// The plan of the run, made once when the ME decision is known (before the
// first block is staged); the passes and the journal go by it.
void MakeRunPlan(void);
// The passes the plan makes, in their order, each followed by a check for a
// Ctrl-C.
void RunPasses(void);
// The entries (bit i: entry i) that the erase passes erase should they all
// differ from the image.
uint32_t BlocksThePassesMayErase(void);
// The blocks the passes erased or wrote so far.
uint16_t BlocksProgrammed(void);
// The log's line for every block the passes left alone (kept, protected).
void LogBlocksLeftAlone(void);

// The dry run (/D): the plan the passes would carry out, block by block,
// printed; nothing erased or written.
struct Plan_T;
// The plan of the passes, for blocks that equal the image (Equal) and blocks
// whose image is all FFh (Blank), as the passes make it.
void PassPlan(Plan_T* plan, uint32_t Equal, uint32_t Blank);
// 1 when the flash of entry i holds the staged image's bytes (read only);
// display is called after each kilobyte read.
uint16_t EntryHoldsImage(uint16_t i, CallBackFn_T display);
void DryRun(void);

// The CMOS checksum destroyed (/C).
void DestroyCmosChecksum(void);

#endif
