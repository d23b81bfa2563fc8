// The work an update does on the flash part, counted from its plan: the SMI
// commands, the kilobytes read and written and the erase units, which a part's
// datasheet figures turn into time. Plain values in, plain values out, like
// the plan (plan.h): the dry run and torlek-rom plan count with the same rule.
#ifndef TORLEK_PLANTIME_H
#define TORLEK_PLANTIME_H

#include <stdint.h>

#include "flash/plan.h"
#include "flash/romchecks.h"

struct PlanWork_T {
    uint32_t Commands;    // SMI commands, the enable and the disable included
    uint32_t ReadKb;      // kilobytes read: the staging, the comparisons, the verify passes
    uint32_t WriteKb;     // kilobytes written
    uint32_t EraseUnits;  // block erases, in 64 KB units (at least one a block)
};

// Typical figures of a 25-series SPI part of 2008 with 256-byte pages, and of
// one SMI command's round trip, in microseconds.
#define PART_ERASE_US_PER_64K 700000u
#define PART_PROGRAM_US_PER_KB 5600u  // four page programs
#define PART_READ_US_PER_KB 250u
#define PART_SMI_US 100u

// Kilobytes of the flash the staging reads: every chunk not taken from the
// file alone.
uint32_t PlanStagingKb(const PlanRegions_T* r, const StageOptions_T* o, uint32_t RomSize);

// The passes' work. CompareKb[i]: the kilobytes a comparison of entry i with the
// image reads (up to the first kilobyte that differs; all of them when it is
// equal); BlankKb[i]: the same for the entry once erased (up to the first
// kilobyte of the image that is not all FFh). Only boot blocks need BlankKb.
void PlanCountWork(const PlanTable_T* t, const Plan_T* plan, const PlanImage_T* img, const uint16_t* CompareKb,
                   const uint16_t* BlankKb, uint32_t StagingKb, PlanWork_T* w);

#endif
