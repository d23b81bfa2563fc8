// Where the ROM ID is looked for, the ME version records, the module sums,
// and where each chunk is staged from.
#include "flash/romchecks.h"

#include <string.h>

// Answers questions about a ROM file or staged image from the plan's tables or from bytes read
// through a ByteSource, and changes neither. The ID range, staging and version rules stand alone.
// The module check is a chain of calls: ModuleSumsGood finds the header, walks the modules behind
// it and sums those not exempt through SumImageSpan, split ones by way of SumSplitModule. A failed
// read while summing makes the image bad. Each long read announced through Ahead is closed by
// ahead(0, 0), on failure too.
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

uint32_t RomIdFind(const ByteSource* src, uint32_t Offset, uint32_t Size, const uint8_t* id) {
    if (Size < 9) return ROMID_NOT_FOUND;
    const uint32_t last = Size - 9;  // the last position looked at
    uint8_t piece[256 + 4];
    for (uint32_t p = 0; p <= last; p += 256) {
        uint32_t n = last - p + 5 < sizeof piece ? last - p + 5 : (uint32_t)sizeof piece;
        if (!src->get(src->ctx, Offset + p, piece, n)) return ROMID_UNREADABLE;
        for (uint32_t i = 0; i + 5 <= n && i < 256; ++i) {
            uint32_t k = 0;
            while (k < 5 && piece[i + k] == id[k]) ++k;
            if (k == 5) return p + i;
        }
    }
    return ROMID_NOT_FOUND;
}

uint8_t StageSource(const PlanRegions_T* r, const StageOptions_T* o, uint32_t Offset) {
    if (PlanInRange(r->iFDStart, r->iFDEnd, Offset)) {
        // The ME test sits inside the descriptor test, so the ME range counts only where the
        // descriptor range covers it. The descriptor range also wins over a non-critical range
        // that overlaps it.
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
            uint16_t i = 0;
            while (i < n && matched < 6) {
                // With nothing matched only the first letter begins a record:
                // the bytes before the next one are passed over by memchr.
                if (matched == 0) {
                    const uint8_t* p = (const uint8_t*)memchr(piece + i, sig[0], n - i);
                    if (!p) {
                        i = n;
                        break;
                    }
                    i = (uint16_t)(p - piece);
                }
                uint8_t c = piece[i++];
                if (c != (uint8_t)sig[matched]) matched = 0;
                if (c == (uint8_t)sig[matched]) ++matched;
            }
            pos += i;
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

namespace {
__attribute__((noinline)) void Ahead(ReadAhead ahead, uint32_t off, uint32_t len) {
    if (ahead) ahead(off, len);
}
}  // namespace

uint32_t FindChainHeader(const ByteSource& img, ReadAhead ahead) {
    const char* sig = "KYRBIOSC";
    uint8_t buf[512 + 8];
    uint32_t found = CHAIN_NONE;
    for (uint32_t j = 0; j < (img.size >> 16) && found == CHAIN_NONE; ++j) {
        uint32_t base = j * 0x10000u;
        Ahead(ahead, base, 0x10000u);
        for (uint32_t o = 0; o <= 0xFFF7 && found == CHAIN_NONE; o += 512) {
            uint32_t n = 0x10000u - o < sizeof buf ? 0x10000u - o : (uint32_t)sizeof buf;
            if (!img.get(img.ctx, base + o, buf, n)) break;
            // Positions i below 512 with o + i <= FFF7h and i + 8 <= n, from
            // one first letter to the next.
            uint32_t lim = 0xFFF8u - o < 512 ? 0xFFF8u - o : 512;
            if (n < 8) lim = 0;
            else if (n - 7 < lim) lim = n - 7;
            for (uint32_t i = 0; i < lim; ++i) {
                const uint8_t* p = (const uint8_t*)memchr(buf + i, sig[0], lim - i);
                if (!p) break;
                i = (uint32_t)(p - buf);
                if (memcmp(p, sig, 8) == 0) {
                    found = base + o + i;
                    break;
                }
            }
        }
        Ahead(ahead, 0, 0);
    }
    return found;
}

bool SumImageSpan(const ByteSource& img, ReadAhead ahead, uint32_t off, uint32_t len, uint32_t* sum) {
    // Subtracting off from the size, not adding it to len, keeps a huge len from wrapping past the
    // check.
    if (off > img.size || len > img.size - off) return false;
    uint32_t s = 0, pos = off, end = off + ((len + 3) & ~3u);
    uint32_t words[64];
    bool ok = true;
    Ahead(ahead, off, end - off);
    // Every piece begins inside the image; only the last dword of the last
    // one may run past it.
    while (ok && pos < end) {
        uint32_t n = end - pos > sizeof words ? (uint32_t)sizeof words : end - pos;
        uint32_t in = img.size - pos < n ? img.size - pos : n;
        // Cleared before the read, which may fill it only in part: with 5 bytes left, n is 8, in
        // is 5, and the last 3 bytes add 0.
        words[n / 4 - 1] = 0;
        ok = img.get(img.ctx, pos, (uint8_t*)words, in);
        for (uint32_t i = 0; i < n / 4; ++i) s += words[i];
        pos += n;
    }
    Ahead(ahead, 0, 0);
    *sum = s;
    return ok;
}

namespace {

// The sum of the split module whose first piece is `first`: the data of every
// piece and the last piece's header. false for a broken piece chain.
__attribute__((noinline)) bool SumSplitModule(const ByteSource& img, ReadAhead ahead, const ModuleHeader& first, uint32_t* S) {
    ModuleHeader h = first;
    uint32_t total = h.size, sum = 0, piece;
    if (!SumImageSpan(img, ahead, h.P - 8 + MODULE_HEADER_BYTES, h.size, &piece)) return false;
    sum += piece;
    ChainGuard guard;
    ChainGuardStart(&guard);
    ChainGuardSeen(&guard, h.P);
    while (h.flags & MODULE_SPLIT) {
        if (!ChainNextPiece(img, h, &h, &guard) || h.size > img.size) return false;
        uint32_t own = h.size;
        // The last piece's size covers the whole module: after a first piece of 100 bytes, a last
        // size of 160 leaves 60 of its own. A size below the total would wrap the subtraction.
        if (!(h.flags & MODULE_SPLIT)) {
            if (h.size < total) return false;
            own = h.size - total;
        }
        if (!SumImageSpan(img, ahead, h.P - 8 + MODULE_HEADER_BYTES, own, &piece)) return false;
        sum += piece;
        total += own;
    }
    if (!SumImageSpan(img, ahead, h.P - 8, MODULE_HEADER_BYTES, &piece)) return false;
    *S = sum + piece;
    return true;
}

}  // namespace

uint16_t ModuleSumsGood(const ByteSource& img, ReadAhead ahead) {
    uint32_t hdr = FindChainHeader(img, ahead);
    if (hdr == CHAIN_NONE) return 0;
    ModuleChain chain;
    ChainStart(&chain, &img, hdr);
    ModuleHeader h;
    while (ChainNext(&chain, &h)) {
        // Stays 0 for an unsplit module flagged MODULE_NO_CHECKSUM, which therefore passes the
        // test below.
        uint32_t S = 0;
        if (h.size > img.size) return 0;
        if (h.flags & MODULE_SPLIT) {
            if (!SumSplitModule(img, ahead, h, &S)) return 0;
        } else if (!(h.flags & MODULE_NO_CHECKSUM)) {
            if (!SumImageSpan(img, ahead, h.P - 8, h.size + MODULE_HEADER_BYTES, &S)) return 0;
        }
        if (S != 0) return 0;
    }
    // ChainNext ends the loop on a broken chain too, so good sums up to that point are not enough.
    return chain.broken ? 0 : 1;
}
