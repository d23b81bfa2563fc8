// The update journal's file read and judged (see journalfmt.h).
#include "flash/journalfmt.h"

#include "flash/romchecks.h"

// Decodes a journal from a source of bytes and answers what a run needs to know about it, keeping
// no state between calls. Parsing goes from head to entries to counted records and stops at the
// first mismatch; the order matters, since the head's block count fixes where the records begin.
// The remaining functions weigh the parsed values against the board, its flash and the staging
// rules, with callbacks supplying what only the caller can read.
const char kJournalStates[4][5] = {"NONE", "WAIT", "ERAS", "DONE"};

namespace {

const uint32_t kRecordSize = JOURNAL_REC_HEAD + JOURNAL_CHUNK;

inline __attribute__((always_inline)) uint32_t Get32(const uint8_t* p) { return JournalGet32(p); }


}  // namespace

void JournalOptionText(uint32_t o, char* text, uint32_t size) {
    static const char* const kWords[] = {" /P", " /B", " /N", " /K", " /Fd", " /A"};
    uint32_t n = 0;
    text[0] = '\0';
    // Bit k selects word k, so the table must follow the order of the option bits. Bit 6 has no
    // word and adds nothing; options 0x11 give /P /Fd. All six words take 19 characters and the
    // terminator.
    for (int k = 0; k < 6; ++k)
        if (o & (1u << k))
            for (const char* w = kWords[k]; *w && n + 1 < size; ++w) text[n++] = *w, text[n] = '\0';
}

uint32_t JournalCrc(uint32_t crc, const uint8_t* p, uint32_t n) {
    // The inversion here undoes the one at the end of the previous call, which lets a CRC continue
    // across calls.
    crc = ~crc;
    while (n--) {
        crc ^= *p++;
        // The subtraction yields a mask of all ones when the low bit is set, else zero, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

uint32_t JournalRecordPos(uint16_t blocks, uint16_t rec) {
    // With 3 blocks, record 2 starts at 64 + 48 + 2 * 4112 = 8336.
    return JOURNAL_HEAD + JOURNAL_ENTRY * blocks + kRecordSize * rec;
}

bool JournalRecordAt(const ByteSource* file, uint32_t pos, uint32_t* off, uint32_t* len) {
    uint8_t head[JOURNAL_REC_HEAD];
    if (!file->get(file->ctx, pos, head, JOURNAL_REC_HEAD) || Get32(head) != JOURNAL_REC_MAGIC) return false;
    *off = Get32(head + 4);
    *len = Get32(head + 8);
    // The caller's off and len are already set by now, so they mean nothing when the result is
    // false.
    if (*off % JOURNAL_CHUNK || *len == 0 || *len > JOURNAL_CHUNK) return false;
    uint32_t crc = JournalCrc(0, head + 4, 8);
    uint8_t piece[256];
    // All 4096 bytes are read even for a shorter length, because the CRC includes the padding.
    for (uint32_t done = 0; done < JOURNAL_CHUNK; done += sizeof piece) {
        if (!file->get(file->ctx, pos + JOURNAL_REC_HEAD + done, piece, sizeof piece)) return false;
        crc = JournalCrc(crc, piece, sizeof piece);
    }
    return crc == Get32(head + 12);
}

bool JournalParse(const ByteSource* file, uint32_t chunks, JournalHead_T* h, uint8_t* state, uint32_t* addr,
                  uint32_t* size, JournalRecordFn record, void* ctx) {
    uint8_t p[JOURNAL_HEAD];
    if (!file->get(file->ctx, 0, p, JOURNAL_HEAD)) return false;
    if (Get32(p) != JOURNAL_MAGIC_LO || Get32(p + 4) != JOURNAL_MAGIC_HI || JournalCrc(0, p, 60) != Get32(p + 60))
        return false;
    // These limits come before the casts to 16 bits, which would otherwise hide a larger number,
    // and keep the entries within the caller's arrays.
    if (Get32(p + 20) != JOURNAL_CHUNK || Get32(p + 24) > JOURNAL_MAX_BLOCKS || Get32(p + 28) > 0xFFFFu)
        return false;
    for (int i = 0; i < 8; ++i) h->RomId[i] = (char)p[8 + i];
    h->ImageSize = Get32(p + 16);
    h->Blocks = (uint16_t)Get32(p + 24);
    h->Records = (uint16_t)Get32(p + 28);
    h->FileSize = Get32(p + 32);
    h->FileSum = Get32(p + 36);
    h->Options = Get32(p + 40);
    h->Fingerprint = Get32(p + 44);
    for (uint16_t i = 0; i < h->Blocks; ++i) {
        // The head's fields are already copied out, so its buffer can be reused.
        uint8_t* e = p;
        if (!file->get(file->ctx, JOURNAL_HEAD + JOURNAL_ENTRY * i, e, JOURNAL_ENTRY)) return false;
        if (JournalCrc(0, e, 8) != Get32(e + 8)) return false;
        // The state lies outside the entry's CRC, so an exact match with one of the four words is
        // its only check.
        uint8_t s = 0xFF;
        for (uint8_t k = 0; k < 4; ++k)
            if (Get32(e + 12) == Get32((const uint8_t*)kJournalStates[k])) s = k;
        if (s == 0xFF) return false;
        state[i] = s;
        addr[i] = Get32(e);
        size[i] = Get32(e + 4);
    }
    for (uint16_t r = 0; r < h->Records; ++r) {
        uint32_t off, len;
        if (!JournalRecordAt(file, JournalRecordPos(h->Blocks, r), &off, &len)) return false;
        // Keeps the callback from indexing past a table of one entry per chunk.
        if (off / JOURNAL_CHUNK >= chunks) return false;
        record(ctx, r, off / JOURNAL_CHUNK);
    }
    return true;
}

bool JournalOfBoard(const JournalHead_T* h, const uint32_t* addr, const uint32_t* size, const char* RomId,
                    uint32_t ImageSize, uint16_t blocks, JournalBlockFn board, void* ctx) {
    for (int i = 0; i < 8; ++i)
        if (h->RomId[i] != RomId[i]) return false;
    // Equal counts are required first, so the loop reads only entries the parser filled.
    if (h->ImageSize != ImageSize || h->Blocks != blocks) return false;
    for (uint16_t i = 0; i < blocks; ++i) {
        uint32_t b[2];
        board(ctx, i, b);
        if (addr[i] != b[0] || size[i] != b[1]) return false;
    }
    return true;
}

uint8_t JournalChunkSource(const PlanRegions_T* r, uint32_t off, uint32_t o) {
    StageOptions_T so;
    so.IfdFromFile = (o & JOURNAL_OPT_FD) != 0;
    so.NcFromFile = (o & JOURNAL_OPT_K) != 0;
    so.MeFromFile = (o & JOURNAL_OPT_NEW_ME) != 0;
    return StageSource(r, &so, off);
}

void JournalBlockChunks(uint32_t BlockAddr, uint32_t BlockSize, uint32_t RomDisp, uint32_t ImageSize,
                        uint32_t* first, uint32_t* end) {
    // For a block below RomDisp this wraps, and the test below discards it. With RomDisp 0x1000, a
    // block at 0x3800 of size 0x1000 gives first 0x2000 and end 0x3800: the start is rounded down
    // to a chunk, the end is not.
    uint32_t s = BlockAddr - RomDisp;
    uint32_t e = s + BlockSize;
    if (BlockAddr < RomDisp || s >= ImageSize) s = e = 0;
    if (e > ImageSize) e = ImageSize;
    *first = s / JOURNAL_CHUNK * JOURNAL_CHUNK;
    *end = e;
}

uint8_t JournalAgainstFlash(const uint8_t* flash, const uint8_t* rec, uint32_t n) {
    uint8_t v = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (flash[i] == rec[i]) continue;
        // FFh is what erased flash reads, so an interrupted erase or write explains it. For record
        // bytes 12 34, flash 12 FF gives 1 and flash 12 35 gives 2.
        if (flash[i] != 0xFF) return 2;
        v = 1;
    }
    return v;
}

bool JournalBlockCovered(uint32_t may, uint16_t i, uint32_t first, uint32_t end, JournalChunkFn chunk, void* ctx) {
    // i must be below 32 for the shift.
    if (!((may >> i) & 1u)) return false;
    for (uint32_t off = first; off < end; off += JOURNAL_CHUNK)
        if (chunk(ctx, off) == JOURNAL_KEPT) return false;
    return true;
}
