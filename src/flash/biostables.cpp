// The BIOS's flash tables, read from byte sources into one record of facts.
#include "flash/biostables.h"

namespace {

// A little-endian word or dword at off, read from the source itself (a field
// may lie past the end of the window: it is what the memory there holds).
// Bytes the source does not have read as 0.
uint32_t Field(const ByteSource* s, uint32_t off, uint8_t n) {
    uint8_t b[4] = {0, 0, 0, 0};
    if (!s->get(s->ctx, off, b, n)) return 0;
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

uint16_t Word(const ByteSource* s, uint32_t off) { return (uint16_t)Field(s, off, 2); }
uint32_t Dword(const ByteSource* s, uint32_t off) { return Field(s, off, 4); }

}  // namespace

void BiosWindowOpen(BiosWindow_T* w, const ByteSource* src) {
    w->src = src;
    w->piece_len = 0;
}

uint8_t BiosWindowAt(BiosWindow_T* w, uint32_t off) {
    if (off >= BIOS_WINDOW_SIZE) return 0;
    if (off < w->piece_start || off >= w->piece_start + w->piece_len) {
        w->piece_start = off;
        uint32_t left = BIOS_WINDOW_SIZE - off;
        w->piece_len = (uint16_t)(left < sizeof w->piece ? left : sizeof w->piece);
        if (!w->src->get(w->src->ctx, off, w->piece, w->piece_len))
            for (uint16_t i = 0; i < w->piece_len; ++i) w->piece[i] = 0;
    }
    return w->piece[off - w->piece_start];
}

bool BiosWindowMatches(BiosWindow_T* w, uint32_t off, const char* sig) {
    for (; *sig; ++sig, ++off)
        if (BiosWindowAt(w, off) != (uint8_t)*sig) return false;
    return true;
}

uint32_t BiosWindowFind(BiosWindow_T* w, const char* sig, uint32_t from) {
    uint32_t len = 0;
    while (sig[len]) ++len;
    for (uint32_t off = from; off + len < BIOS_WINDOW_SIZE; ++off)
        if (BiosWindowMatches(w, off, sig)) return off;
    return BIOS_NOT_FOUND;
}

void BiosScanWindow(BiosWindow_T* w, BiosFacts_T* f, PlanRegions_T* r) {
    const ByteSource* s = w->src;
    uint32_t aaf = BiosWindowFind(w, "$AAF", 0);
    uint32_t asf = BiosWindowFind(w, "$ASF", 0);
    uint32_t hdr = aaf < asf ? aaf : asf;  // BIOS_NOT_FOUND is above every offset
    f->Header = hdr;
    if (hdr != BIOS_NOT_FOUND) {
        f->HeaderData = BiosWindowAt(w, hdr + 4);
        f->SmiPort = Word(s, hdr + 0x0C);
    } else {
        f->Refusal = BIOS_NO_HEADER;
    }

    // The vendor's selector: the latest "Dell Inc." of a run of matches no more
    // than 17 bytes apart; its byte 11 keeps ROM file choice 1 only when it is
    // "1" (with no match, the byte at offset 11).
    uint32_t last = BIOS_NOT_FOUND;
    for (uint32_t m = BiosWindowFind(w, "Dell Inc.", 0); m != BIOS_NOT_FOUND && (last == BIOS_NOT_FOUND || m <= last + 17);
         m = BiosWindowFind(w, "Dell Inc.", m + 1))
        last = m;
    f->RomFileChoice = BiosWindowAt(w, (last == BIOS_NOT_FOUND ? 0 : last) + 11) == '1' ? 1 : 2;

    uint32_t me = BiosWindowFind(w, "MEINFO", 0);
    if (me != BIOS_NOT_FOUND) {
        f->MeInfo = 1;
        f->MeVer = BiosWindowAt(w, me + 7);
    }

    uint32_t ifd = BiosWindowFind(w, "$iFD", 0);
    f->IfdHeader = ifd;
    if (ifd != BIOS_NOT_FOUND) {
        // Start and size of the descriptor, the ME region, the non-critical one.
        uint32_t v[6];
        for (uint8_t i = 0; i < 6; ++i) v[i] = Dword(s, ifd + 5 + 4u * i);
        r->iFDStart = v[0], r->iFDEnd = v[0] + v[1];
        r->MEStart = v[2], r->MEEnd = v[2] + v[3];
        r->NonCriticalStart = v[4], r->NonCriticalEnd = v[4] + v[5];
        f->IfdFound = v[1] != 0;
        if (v[3] == 0) f->MeInfo = 0;
    }
}

uint8_t BiosScanFlashInfo(BiosWindow_T* w, BiosFacts_T* f) {
    f->FoundOff = Word(w->src, f->Header + 0x08);
    f->InfoPara = Word(w->src, f->Header + 0x0A);
    for (uint32_t fpv = BiosWindowFind(w, "$FPV", 0); fpv != BIOS_NOT_FOUND;
         fpv = BiosWindowFind(w, "$FPV", fpv + 1))
        if (BiosWindowAt(w, fpv + 4) != 0) return f->Refusal = BIOS_WRITE_PROTECT;
    return BIOS_TABLES_OK;
}

void BiosReadBlockTable(const ByteSource* s, uint32_t off, PlanTable_T* t) {
    *t = PlanTable_T();
    t->NumBlocks = Word(s, off);
    t->NumBootBlocks = Word(s, off + 2);
    for (uint16_t i = 0; i < t->NumBlocks && i < PLAN_MAX_BLOCKS; ++i) {
        t->StartAddr[i] = Dword(s, off + 4 + 8u * i);
        t->Size[i] = Dword(s, off + 8 + 8u * i);
    }
}

uint8_t BiosReadTables(const ByteSource* info, BiosFacts_T* f, PlanTable_T* t, PlanRegions_T* r) {
    uint16_t found = f->FoundOff;
    r->NRamSize = Dword(info, found + 4u);
    f->BBlockSize = Dword(info, found + 8u);
    f->SupportOff = Word(info, found);
    uint16_t support = f->SupportOff;
    f->RomSize = (uint32_t)Word(info, support + 6u) * 1024u;
    f->RomDisp = f->RomSize <= 0x100000u ? 0x100000u - f->RomSize : 0;
    f->BlockOff = Word(info, support + 10u);
    f->MiscOff = Word(info, support + 12u);

    // A count above the table's 32 entries describes no part that can be read:
    // such a BIOS has no flash information to go by.
    BiosReadBlockTable(info, f->BlockOff, t);
    if (t->NumBlocks > PLAN_MAX_BLOCKS) return f->Refusal = BIOS_TOO_MANY_BLOCKS;
    r->MiscNumBlocks = Word(info, f->MiscOff);
    r->NvramStart = Dword(info, f->MiscOff + 2u);

    f->FoundBootBlocks = t->NumBootBlocks;
    f->FoundNvramStart = r->NvramStart;
    f->Fixed = PlanCorrectTables(t, r, f->RomDisp, f->RomSize, f->BBlockSize);
    return BIOS_TABLES_OK;
}

uint8_t BiosReadRomId(BiosWindow_T* w, char* id) {
    uint32_t tg = BiosWindowFind(w, "_TG_", 0);
    if (tg == BIOS_NOT_FOUND) return 0;
    for (int i = 0; i < 8; ++i) id[i] = (char)BiosWindowAt(w, tg + 4 + i);
    id[8] = '\0';
    return 1;
}

namespace {

// Physical memory from a base address.
struct Span {
    const ByteSource* phys;
    uint32_t base;
};

bool SpanGet(void* ctx, uint32_t off, uint8_t* dst, uint32_t n) {
    const Span* s = (const Span*)ctx;
    return s->phys->get(s->phys->ctx, s->base + off, dst, n);
}

}  // namespace

uint8_t BiosReadAll(const ByteSource* phys, BiosTables_T* b) {
    *b = BiosTables_T();
    Span window_span = {phys, BIOS_WINDOW_PHYS};
    ByteSource window_src = {SpanGet, &window_span, BIOS_WINDOW_SIZE};
    BiosWindow_T w;
    BiosWindowOpen(&w, &window_src);
    BiosFacts_T* f = &b->facts;
    BiosScanWindow(&w, f, &b->regions);
    if (f->Refusal || BiosScanFlashInfo(&w, f)) return f->Refusal;
    Span info_span = {phys, (uint32_t)f->InfoPara * 16u};
    ByteSource info_src = {SpanGet, &info_span, BIOS_WINDOW_SIZE};
    if (BiosReadTables(&info_src, f, &b->table, &b->regions)) return f->Refusal;
    // Nor can a table be used that, once corrected, has blocks out of order,
    // overlapping, with gaps, empty or outside the part, or more boot blocks
    // than blocks.
    if (!PlanTableUsable(&b->table, f->RomDisp, f->RomSize)) return f->Refusal = BIOS_TABLE_UNUSABLE;
    f->RomIdFound = BiosReadRomId(&w, f->RomId);
    return BIOS_TABLES_OK;
}
