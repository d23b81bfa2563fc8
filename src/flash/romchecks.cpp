// Where the ROM ID is looked for, the ME version records, and where each
// chunk is staged from.
#include "flash/romchecks.h"

uint16_t RomIdRange(const PlanTable_T* t, uint32_t RomDisp, uint32_t* Offset, uint32_t* Size) {
    uint16_t boot = t->NumBootBlocks, n = t->NumBlocks;
    *Offset = *Size = 0;
    if (boot == 0) return 0;
    uint16_t first = boot <= n ? (uint16_t)(n - boot) : 0;
    uint32_t size = 0;
    for (uint16_t i = first; i < n; ++i) size += t->Size[i];
    *Offset = t->StartAddr[first] - RomDisp;
    *Size = size;
    return 1;
}

uint8_t StageSource(const PlanRegions_T* r, const StageOptions_T* o, uint32_t Offset) {
    if (PlanInRange(r->iFDStart, r->iFDEnd, Offset)) {
        if (PlanInRange(r->MEStart, r->MEEnd, Offset)) return o->MeFromFile ? STAGE_FLASH_FILE : STAGE_FLASH;
        return o->IfdFromFile ? STAGE_FLASH_FILE : STAGE_FLASH;
    }
    if (PlanInRange(r->NonCriticalStart, r->NonCriticalEnd, Offset))
        return o->NcFromFile ? STAGE_FLASH_FILE : STAGE_FLASH;
    return STAGE_FILE;
}

void ScanMeVersions(const ByteSource* file, uint8_t Running, MeScan_T* s) {
    // A record begins below FFAh: its last byte lies below FFFh.
    const uint16_t kEnd = 0xFFA + 5;
    const char* sig = "MEINFO";
    s->Offset = ME_NONE;
    s->Records = 0;
    s->Version = 0;
    s->Changed = 0;
    uint8_t piece[64];
    for (uint32_t off = 0xF0000u; off < file->size; off += STAGE_CHUNK) {
        uint32_t left = file->size - off;
        uint16_t end = left < kEnd ? (uint16_t)left : kEnd;
        // The bytes of the signature matched so far; its first letter occurs
        // in it once, so a mismatch starts again at that letter or before it.
        uint16_t matched = 0, pos = 0;
        while (pos < end && matched < 6) {
            uint16_t n = (uint16_t)(end - pos) < (uint16_t)sizeof piece ? (uint16_t)(end - pos) : (uint16_t)sizeof piece;
            if (!file->get(file->ctx, off + pos, piece, n)) break;
            for (uint16_t i = 0; i < n && matched < 6; ++i, ++pos) {
                if (piece[i] != (uint8_t)sig[matched]) matched = 0;
                if (piece[i] == (uint8_t)sig[matched]) ++matched;
            }
        }
        if (matched == 6) {
            uint32_t at = off + pos - 6;
            uint8_t v = 0;
            if (!file->get(file->ctx, at + 7, &v, 1)) v = 0;
            s->Offset = at;
            ++s->Records;
            s->Version = v;
            if (v != Running) s->Changed = 1;
        }
        if (left <= STAGE_CHUNK) break;
    }
}

