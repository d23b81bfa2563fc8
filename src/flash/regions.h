// Which region of the flash a block belongs to, by its start address.
#ifndef TORLEK_REGIONS_H
#define TORLEK_REGIONS_H

#include <stdint.h>

#include "flash/plan.h"
#include "flash/romchecks.h"

uint16_t IsBlockNvram(uint32_t CurBlock);
uint16_t IsBlockBootBlock(uint32_t CurBlock);
uint16_t IsiFDBlock(uint32_t CurBlock);
uint16_t IsMEBlock(uint32_t CurBlock);
uint16_t IsNonCriticalBlock(uint32_t CurBlock);

// The BIOS's block table (NumBlocks as it says, at most PLAN_MAX_BLOCKS entries
// read) and the regions, as the plan takes them.
void ReadPlanTable(PlanTable_T* t);
void ReadPlanRegions(PlanRegions_T* r);
// What the options and the ME decision hand the staging: /Fd, /K, a new ME.
void ReadStageOptions(StageOptions_T* o);

#endif
