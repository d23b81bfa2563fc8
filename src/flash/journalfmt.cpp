// The update journal's file read and judged (see journalfmt.h).
#include "flash/journalfmt.h"

#include "flash/romchecks.h"

namespace {

inline __attribute__((always_inline)) uint32_t Get32(const uint8_t* p) { return JournalGet32(p); }

// The payload's size of a frame of kind k; 0xFFFFFFFF for no known kind.
uint32_t PayloadOf(uint32_t k) {
    if (k == JOURNAL_KIND_RECORD) return JOURNAL_CHUNK;
    if (k == JOURNAL_KIND_UPDATE) return JOURNAL_UPDATE_BYTES;
    if (k == JOURNAL_KIND_MARK) return 0;
    return 0xFFFFFFFFu;
}

}  // namespace

void JournalOptionText(uint32_t o, char* text, uint32_t size) {
    static const char* const kWords[] = {" /P", " /B", " /N", " /K", " /Fd", " /A"};
    // Without /B and /N the command line implies /P.
    if (!(o & (JOURNAL_OPT_B | JOURNAL_OPT_N))) o &= ~JOURNAL_OPT_P;
    uint32_t n = 0;
    text[0] = '\0';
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

void JournalMakeHead(const JournalHead_T* h, const uint32_t* addr, const uint32_t* size, uint8_t* p) {
    JournalPut32(p, JOURNAL_MAGIC_LO);
    JournalPut32(p + 4, JOURNAL_MAGIC_HI);
    for (int i = 0; i < 8; ++i) p[8 + i] = (uint8_t)h->RomId[i];
    JournalPut32(p + 16, h->ImageSize);
    JournalPut32(p + 20, JOURNAL_CHUNK);
    JournalPut32(p + 24, h->Blocks);
    JournalPut32(p + 28, h->Salt);
    uint32_t n = 32;
    for (uint16_t i = 0; i < h->Blocks; ++i, n += 8) {
        JournalPut32(p + n, addr[i]);
        JournalPut32(p + n + 4, size[i]);
    }
    JournalPut32(p + n, JournalCrc(0, p, n));
}

uint32_t JournalFrameCrc(uint32_t salt, const uint8_t* header12) { return JournalCrc(salt, header12, 12); }

void JournalMakeFrame(uint8_t* p, uint32_t kind, uint32_t a, uint32_t b, uint32_t crc) {
    JournalPut32(p, kind);
    JournalPut32(p + 4, a);
    JournalPut32(p + 8, b);
    JournalPut32(p + 12, crc);
}

namespace {

// The frame at pos: its header into f and its payload into p (at most 256
// bytes of it; a record's data is read in pieces for the CRC). The payload's
// size when the frame is whole and sound, else 0xFFFFFFFF.
uint32_t FrameAt(const ByteSource* file, uint32_t salt, uint32_t pos, uint8_t* f, uint8_t* p) {
    if (!file->get(file->ctx, pos, f, JOURNAL_FRAME)) return 0xFFFFFFFFu;
    uint32_t n = PayloadOf(Get32(f));
    if (n == 0xFFFFFFFFu) return n;
    uint32_t crc = JournalFrameCrc(salt, f);
    for (uint32_t done = 0; done < n; done += 256) {
        uint32_t m = n - done < 256 ? n - done : 256;
        if (!file->get(file->ctx, pos + JOURNAL_FRAME + done, p, m)) return 0xFFFFFFFFu;
        crc = JournalCrc(crc, p, m);
    }
    return crc == Get32(f + 12) ? n : 0xFFFFFFFFu;
}

}  // namespace

uint8_t JournalParse(const ByteSource* file, const bool* failed, uint32_t chunks, JournalHead_T* h, uint8_t* state,
                     uint32_t* addr, uint32_t* size, JournalRecordFn record, void* ctx) {
    // The head: its fixed part, then its blocks and CRC.
    uint8_t f[JOURNAL_FRAME + 20], p[256 + 4];
    uint32_t blocks = 0;
    bool magic = file->get(file->ctx, 0, f, 32) && Get32(f) == JOURNAL_MAGIC_LO && Get32(f + 4) == JOURNAL_MAGIC_HI;
    h->Cut = magic || file->size == 0;
    bool sound = magic && Get32(f + 20) == JOURNAL_CHUNK && (blocks = Get32(f + 24)) <= JOURNAL_MAX_BLOCKS &&
                 file->get(file->ctx, 32, p, 8 * blocks + 4) &&
                 JournalCrc(JournalCrc(0, f, 32), p, 8 * blocks) == Get32(p + 8 * blocks);
    h->Blocks = JOURNAL_NO_HEAD;
    if (*failed) return JOURNAL_DAMAGED;
    // A head that is not sound is the first session cut short, unless a later
    // session was written after it.
    if (!sound) return file->size > JOURNAL_SECTOR ? JOURNAL_DAMAGED : JOURNAL_ABSENT;
    for (int i = 0; i < 8; ++i) h->RomId[i] = (char)f[8 + i];
    h->ImageSize = Get32(f + 16);
    h->Blocks = (uint16_t)blocks;
    h->Salt = Get32(f + 28);
    for (uint32_t i = 0; i < blocks; ++i) {
        addr[i] = Get32(p + 8 * i);
        size[i] = Get32(p + 8 * i + 4);
        state[i] = JOURNAL_NONE;
    }
    h->Updates = h->Records = 0;
    h->Options = h->Wait = 0;
    h->RomFile[0] = '\0';
    h->Begun = 0;
    uint32_t pos = JournalPadded(JournalHeadSize(h->Blocks) + 4);
    for (;;) {
        if (file->get(file->ctx, pos, f, 4) && Get32(f) == 0 && pos % JOURNAL_SECTOR) {
            pos = JournalPadded(pos);  // a session's padding
            continue;
        }
        uint32_t n = FrameAt(file, h->Salt, pos, f, p);
        if (n == 0xFFFFFFFFu) break;
        uint32_t kind = Get32(f), a = Get32(f + 4), b = Get32(f + 8);
        // A sound frame: what it says must be possible.
        if (kind == JOURNAL_KIND_RECORD) {
            if (a % JOURNAL_CHUNK || a / JOURNAL_CHUNK >= chunks || b == 0 || b > JOURNAL_CHUNK) return JOURNAL_DAMAGED;
            record(ctx, h->Records++, a / JOURNAL_CHUNK, pos + JOURNAL_FRAME);
        } else if (kind == JOURNAL_KIND_MARK) {
            if (a >= blocks || (b != JOURNAL_WORD_ERASE && b != JOURNAL_WORD_DONE) || !h->Updates)
                return JOURNAL_DAMAGED;
            state[a] = b == JOURNAL_WORD_ERASE ? JOURNAL_ERASE : JOURNAL_DONE;
        } else {
            if (blocks < 32 && (b >> blocks)) return JOURNAL_DAMAGED;
            ++h->Updates;
            h->Options = a;
            h->Wait = b;
            __builtin_memcpy(&h->FileSize, p, JOURNAL_UPDATE_BYTES);
            h->RomFile[JOURNAL_FILE_NAME - 1] = '\0';
        }
        pos += JOURNAL_FRAME + n;
    }
    h->End = pos;
    // A sound update or mark at the start of a later sector was written in a
    // session after this one was closed: the frame that is not sound here is
    // damage, not a session cut short.
    for (uint32_t at = JournalPadded(pos + 1); !*failed && at < file->size; at += JOURNAL_SECTOR)
        if (FrameAt(file, h->Salt, at, f, p) != 0xFFFFFFFFu && Get32(f) != JOURNAL_KIND_RECORD) return JOURNAL_DAMAGED;
    if (*failed) return JOURNAL_DAMAGED;
    for (uint32_t i = 0; i < blocks; ++i) {
        if (state[i] == JOURNAL_ERASE) h->Begun |= 1u << i;
        else if (state[i] == JOURNAL_NONE && ((h->Wait >> i) & 1u)) state[i] = JOURNAL_WAIT;
    }
    return JOURNAL_SOUND;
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
        if ((flash[i] & rec[i]) != rec[i]) return 2;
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

void JournalFileName(uint32_t fp, uint32_t bump, char* out) {
    static const char kHex[] = "0123456789ABCDEF";
    uint32_t v = (fp + bump) & 0xFFFFFFu;
    out[0] = 'T';
    out[1] = 'K';
    for (int k = 0; k < 6; ++k) out[2 + k] = kHex[(v >> (20 - 4 * k)) & 15u];
    const char* ext = ".JNL";
    for (int k = 0; k < 5; ++k) out[8 + k] = ext[k];
}
