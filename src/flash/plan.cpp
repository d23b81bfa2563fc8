// The plan of the update passes. The rules, per pass and entry:
//   main erase:  stop at the first boot block when /B is given; skip NVRAM
//                (without /N), boot blocks (without /B) and descriptor blocks
//                (without a changed ME version); compare the rest, or erase
//                them unseen with /A.
//   main write:  the same entries, less those the comparison found equal.
//   main verify: the same entries as the erase: every block the passes
//                may write is read back, descriptor and ME blocks too.
//   boot erase:  every boot block, compared or (with /A) erased unseen.
//   boot write:  every boot block not found equal, compared once more just
//                before it is written.
//   boot verify: every boot block.
#include "flash/plan.h"

uint16_t PlanInRange(uint32_t Start, uint32_t End, uint32_t CurBlock) { return Start <= CurBlock && CurBlock < End; }

uint16_t PlanIsNvram(const PlanRegions_T* r, uint32_t CurBlock) {
    if (r->MiscNumBlocks < 1) return 0;
    return PlanInRange(r->NvramStart, r->NvramStart + r->NRamSize, CurBlock);
}

uint16_t PlanIsBootBlock(const PlanTable_T* t, uint32_t CurBlock) {
    uint16_t n = t->NumBlocks > PLAN_MAX_BLOCKS ? PLAN_MAX_BLOCKS : t->NumBlocks;
    for (uint16_t k = 0; k < t->NumBootBlocks && k < n; ++k)
        if (t->StartAddr[n - 1 - k] == CurBlock) return 1;
    return 0;
}

uint16_t PlanCorrectTables(PlanTable_T* t, PlanRegions_T* r, uint32_t RomDisp, uint32_t RomSize,
                           uint32_t BBlockSize) {
    uint16_t n = t->NumBlocks;
    if (n == 0 || n > PLAN_MAX_BLOCKS) return 0;
    for (uint16_t i = 0; i < n; ++i)
        if (t->Size[i] < 0x10000u) return 0;
    uint16_t fixed = 0;
    uint16_t boot = (uint16_t)(BBlockSize >> 16);
    if (t->NumBootBlocks != boot) {
        t->NumBootBlocks = boot;
        fixed |= PLAN_FIXED_BOOT_COUNT;
    }
    uint32_t top = RomDisp + RomSize;
    if (top - r->NvramStart - r->NRamSize != BBlockSize) {
        r->NvramStart = top - r->NRamSize - BBlockSize;
        fixed |= PLAN_FIXED_NVRAM_START;
    }
    return fixed;
}

uint16_t PlanTableUsable(const PlanTable_T* t, uint32_t RomDisp, uint32_t RomSize) {
    uint16_t n = t->NumBlocks;
    if (n == 0 || n > PLAN_MAX_BLOCKS || t->NumBootBlocks > n) return 0;
    // 64-bit ends: a start or size near 4 GB cannot wrap round.
    const uint64_t top = (uint64_t)RomDisp + RomSize;
    uint64_t next = RomDisp;
    for (uint16_t i = 0; i < n; ++i) {
        uint64_t start = t->StartAddr[i], size = t->Size[i];
        if (size == 0 || start < next || (i > 0 && start != next) || start + size > top) return 0;
        next = start + size;
    }
    return 1;
}

void MakePlan(const PlanTable_T* t, const PlanRegions_T* r, const PlanOptions_T* o, const PlanImage_T* img,
              Plan_T* plan) {
    *plan = Plan_T();
    if (t->NumBlocks > PLAN_MAX_BLOCKS) return;
    plan->Valid = 1;
    const uint16_t n = t->NumBlocks;
    const uint32_t all = o->AllBlock ? 0xFFFFFFFFu : 0;

    // Entries by kind (bit i: entry i).
    uint32_t boot = 0, nvram = 0, ifd = 0;
    uint16_t stop = n;
    for (uint16_t i = 0; i < n; ++i) {
        uint32_t a = t->StartAddr[i], bit = 1u << i;
        if (PlanIsBootBlock(t, a)) boot |= bit;
        if (PlanIsNvram(r, a)) nvram |= bit;
        if (PlanInRange(r->iFDStart, r->iFDEnd, a)) ifd |= bit;
        if (o->BootBlock && (boot & bit) && stop == n) stop = i;
    }
    const uint32_t visited = stop >= 32 ? 0xFFFFFFFFu : (1u << stop) - 1;

    uint32_t selected = visited;
    if (!o->Nvram) selected &= ~nvram;
    if (!o->BootBlock) selected &= ~boot;
    if (!o->MeBlock) selected &= ~ifd;
    // Every selected block is read back, whatever /Fd says: a descriptor or
    // ME block the passes erase and write is no less at risk than another.
    const uint32_t verified = selected;

    // The boot-block write pass looks for an entry among the first
    // NumBootBlocks that its erase pass found equal.
    uint32_t boot_same = 0;
    if (!o->AllBlock) {
        uint16_t stored = 0;
        for (uint16_t i = 0; i < n; ++i) {
            uint32_t bit = 1u << i;
            if (!(boot & bit) || !(img->Equal & bit)) continue;
            if (stored < t->NumBootBlocks) boot_same |= bit;
            ++stored;
        }
    }

    for (int p = 0; p < PLAN_PASSES; ++p) {
        PlanPass_T& pass = plan->Pass[p];
        bool is_main = p <= PLAN_VERIFY_MAIN;
        pass.Runs = is_main ? o->MainBios != 0 : o->BootBlock != 0;
        pass.Visited = is_main ? stop : n;
        for (uint16_t i = 0; i < pass.Visited; ++i) {
            uint32_t bit = 1u << i;
            const uint8_t erase = o->AllBlock ? PLAN_ERASE : PLAN_COMPARE_ERASE;
            uint8_t step = PLAN_SKIP;
            if (p == PLAN_ERASE_MAIN && (selected & bit)) step = erase;
            if (p == PLAN_WRITE_MAIN && (selected & bit) && !(img->Equal & ~all & bit)) step = PLAN_WRITE;
            if (p == PLAN_VERIFY_MAIN && (verified & bit)) step = PLAN_VERIFY;
            if (p == PLAN_ERASE_BOOT && (boot & bit)) step = erase;
            if (p == PLAN_WRITE_BOOT && (boot & bit) && !(boot_same & bit)) step = PLAN_COMPARE_WRITE;
            if (p == PLAN_VERIFY_BOOT && (boot & bit)) step = PLAN_VERIFY;
            pass.Step[i] = step;
        }
    }

    // What the steps come to.
    if (o->MainBios) {
        plan->Erase |= selected & (all | ~img->Equal);
        plan->Kept |= selected & ~all & img->Equal;
        plan->Write |= selected & (all | ~img->Equal);
        plan->Verify |= verified;
    }
    if (o->BootBlock) {
        uint32_t erased = boot & (all | ~img->Equal);
        plan->Erase |= erased;
        plan->Kept |= boot & ~all & img->Equal;
        // Erased, the block holds FFh: the comparison before the write finds
        // a blank image equal. A block left alone still equals the image.
        for (uint16_t i = 0; i < n; ++i)
            if (plan->Pass[PLAN_WRITE_BOOT].Step[i] == PLAN_COMPARE_WRITE && (erased & ~img->Blank & (1u << i)))
                plan->Write |= 1u << i;
        plan->Verify |= boot;
    }
}
