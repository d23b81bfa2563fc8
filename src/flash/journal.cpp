// The update journal's file (see journal.h).
//
// Layout, all numbers little-endian:
//   head (64 bytes): "TLKJRNL1", the ROM ID (8 bytes), the image size, the
//       chunk size (4096), the number of block entries, the number of records,
//       the ROM file's size and sum, the options, the fingerprint, 12 bytes 0,
//       and the CRC-32 of the 60 bytes before it.
//   block entries (16 bytes each, one per entry of the BIOS's block table):
//       the start address, the size, the CRC-32 of those 8 bytes, and the state
//       as a word: "NONE", "WAIT", "ERAS" or "DONE". Any other word is damage.
//   records (4112 bytes each): "KREC", the image offset, the length, the CRC-32
//       of offset, length and data, then the data (4096 bytes, zero-padded).
// A record's data is written before its head, and the head of the journal,
// which counts the records, after both: the file is read only up to the count,
// and every counted record must be whole and sound. A file shorter than its
// count says is cut, never a shorter list.
#include "flash/journal.h"

#include "fileio.h"
#include "rt/rt.h"

namespace {

const uint32_t kHeadSize = 64;
const uint32_t kEntrySize = 16;
const uint32_t kRecHead = 16;
const uint32_t kRecordSize = kRecHead + JOURNAL_CHUNK;
const char kMagic[8] = {'T', 'L', 'K', 'J', 'R', 'N', 'L', '1'};
const char kRecMagic[4] = {'K', 'R', 'E', 'C'};
const char kStates[4][5] = {"NONE", "WAIT", "ERAS", "DONE"};

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint32_t RecordPos(uint16_t blocks, uint16_t rec) {
    return kHeadSize + kEntrySize * blocks + kRecordSize * rec;
}

void MakeHead(const JournalHead_T* h, uint8_t* p) {
    for (uint32_t i = 0; i < kHeadSize; ++i) p[i] = 0;
    for (int i = 0; i < 8; ++i) p[i] = (uint8_t)kMagic[i], p[8 + i] = (uint8_t)h->RomId[i];
    Put32(p + 16, h->ImageSize);
    Put32(p + 20, JOURNAL_CHUNK);
    Put32(p + 24, h->Blocks);
    Put32(p + 28, h->Records);
    Put32(p + 32, h->FileSize);
    Put32(p + 36, h->FileSum);
    Put32(p + 40, h->Options);
    Put32(p + 44, h->Fingerprint);
    Put32(p + 60, JournalCrc(0, p, 60));
}

// The bytes at pos of the open file into p (at most 64), through buf.
bool ReadAt(RtFile* f, uint32_t pos, uint8_t* p, uint16_t n, farptr_t buf) {
    if (FLASH_ReadFile(f, pos, n, buf) != n) return false;
    FarGet(p, buf, n);
    return true;
}

bool WriteAt(RtFile* f, uint32_t pos, const uint8_t* p, uint16_t n, farptr_t buf) {
    FarPut(buf, p, n);
    return FLASH_WriteFile(f, pos, n, buf) == n;
}

// The record at pos: whole and sound, with its offset and length.
bool ReadRecordAt(RtFile* f, uint32_t pos, uint32_t* off, uint32_t* len, farptr_t buf) {
    uint8_t head[kRecHead];
    if (!ReadAt(f, pos, head, kRecHead, buf)) return false;
    if (RtMemCmp(head, kRecMagic, 4) != 0) return false;
    *off = Get32(head + 4);
    *len = Get32(head + 8);
    if (*off % JOURNAL_CHUNK || *len == 0 || *len > JOURNAL_CHUNK) return false;
    if (FLASH_ReadFile(f, pos + kRecHead, JOURNAL_CHUNK, buf) != JOURNAL_CHUNK) return false;
    return JournalCrcFar(JournalCrc(0, head + 4, 8), buf, JOURNAL_CHUNK) == Get32(head + 12);
}

}  // namespace

uint32_t JournalCrc(uint32_t crc, const uint8_t* p, uint32_t n) {
    crc = ~crc;
    while (n--) {
        crc ^= *p++;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

uint32_t JournalCrcFar(uint32_t crc, farptr_t p, uint32_t n) {
    uint8_t piece[256];
    for (uint32_t done = 0; done < n;) {
        uint16_t m = (uint16_t)(n - done < sizeof piece ? n - done : sizeof piece);
        FarGet(piece, FarAdd(p, done), m);
        crc = JournalCrc(crc, piece, m);
        done += m;
    }
    return crc;
}

uint16_t JournalName(const char* rom, char* out, uint16_t size) {
    const char* tail = "\\TORLEK.JNL";
    uint16_t drive = rom[0] && rom[1] == ':' ? 2 : 0;
    uint16_t len = (uint16_t)RtStrLen(tail);
    if ((uint32_t)drive + len + 1 > size) return 0;
    for (uint16_t i = 0; i < drive; ++i) out[i] = rom[i];
    RtStrCopy(out + drive, tail, (size_t)(size - drive));
    return 1;
}

uint16_t JournalRead(const char* name, JournalHead_T* h, uint8_t* state, uint32_t* addr, uint32_t* size,
                     farptr_t index, uint32_t chunks, farptr_t buf) {
    RtFile* f = FLASH_OpenFile(name, 0);
    if (!f) return 0;
    uint16_t result = 2;
    uint8_t p[kHeadSize];
    if (!ReadAt(f, 0, p, (uint16_t)kHeadSize, buf)) goto done;
    if (RtMemCmp(p, kMagic, 8) != 0 || JournalCrc(0, p, 60) != Get32(p + 60)) goto done;
    if (Get32(p + 20) != JOURNAL_CHUNK || Get32(p + 24) > JOURNAL_MAX_BLOCKS || Get32(p + 28) > 0xFFFFu) goto done;
    for (int i = 0; i < 8; ++i) h->RomId[i] = (char)p[8 + i];
    h->ImageSize = Get32(p + 16);
    h->Blocks = (uint16_t)Get32(p + 24);
    h->Records = (uint16_t)Get32(p + 28);
    h->FileSize = Get32(p + 32);
    h->FileSum = Get32(p + 36);
    h->Options = Get32(p + 40);
    h->Fingerprint = Get32(p + 44);
    for (uint16_t i = 0; i < h->Blocks; ++i) {
        uint8_t e[kEntrySize];
        if (!ReadAt(f, kHeadSize + kEntrySize * i, e, (uint16_t)kEntrySize, buf)) goto done;
        if (JournalCrc(0, e, 8) != Get32(e + 8)) goto done;
        uint8_t s = 0xFF;
        for (uint8_t k = 0; k < 4; ++k)
            if (RtMemCmp(e + 12, kStates[k], 4) == 0) s = k;
        if (s == 0xFF) goto done;
        state[i] = s;
        addr[i] = Get32(e);
        size[i] = Get32(e + 4);
    }
    if (index != FAR_NULL) FarFill(index, 0, (uint16_t)(2 * chunks));
    for (uint16_t r = 0; r < h->Records; ++r) {
        uint32_t off, len;
        if (!ReadRecordAt(f, RecordPos(h->Blocks, r), &off, &len, buf)) goto done;
        if (off / JOURNAL_CHUNK >= chunks) goto done;
        if (index != FAR_NULL) FarWrite16(FarAdd(index, 2 * (off / JOURNAL_CHUNK)), (uint16_t)(r + 1));
    }
    result = 1;
done:
    FLASH_CloseFile(f);
    return result;
}

uint16_t JournalReadRecord(const char* name, uint16_t rec, uint32_t off, uint32_t len, farptr_t buf) {
    RtFile* f = FLASH_OpenFile(name, 0);
    if (!f) return 0;
    uint8_t p[kHeadSize];
    uint32_t roff = 0, rlen = 0;
    bool ok = ReadAt(f, 0, p, (uint16_t)kHeadSize, buf) &&
              ReadRecordAt(f, RecordPos((uint16_t)Get32(p + 24), rec), &roff, &rlen, buf) && roff == off &&
              rlen == len;
    FLASH_CloseFile(f);
    return ok;
}

uint16_t JournalCreate(const char* name, const JournalHead_T* h, const uint8_t* state, const uint32_t* addr,
                       const uint32_t* size, farptr_t buf) {
    RtFile* f = FLASH_CreateFile(name);
    if (!f) return 0;
    bool ok = true;
    for (uint16_t i = 0; ok && i < h->Blocks; ++i) {
        uint8_t e[kEntrySize];
        Put32(e, addr[i]);
        Put32(e + 4, size[i]);
        Put32(e + 8, JournalCrc(0, e, 8));
        for (int k = 0; k < 4; ++k) e[12 + k] = (uint8_t)kStates[state[i] & 3][k];
        ok = WriteAt(f, kHeadSize + kEntrySize * i, e, (uint16_t)kEntrySize, buf);
    }
    JournalHead_T empty = *h;
    empty.Records = 0;
    uint8_t p[kHeadSize];
    MakeHead(&empty, p);
    ok = ok && WriteAt(f, 0, p, (uint16_t)kHeadSize, buf);
    FLASH_CloseFile(f);
    return ok;
}

uint16_t JournalAppend(const char* name, uint16_t blocks, uint16_t rec, uint32_t off, uint32_t len, farptr_t buf) {
    RtFile* f = FLASH_OpenFile(name, 2);
    if (!f) return 0;
    uint32_t pos = RecordPos(blocks, rec);
    uint8_t head[kRecHead];
    for (int i = 0; i < 4; ++i) head[i] = (uint8_t)kRecMagic[i];
    Put32(head + 4, off);
    Put32(head + 8, len);
    Put32(head + 12, JournalCrcFar(JournalCrc(0, head + 4, 8), buf, JOURNAL_CHUNK));
    bool ok = FLASH_WriteFile(f, pos + kRecHead, JOURNAL_CHUNK, buf) == JOURNAL_CHUNK;
    ok = ok && WriteAt(f, pos, head, (uint16_t)kRecHead, buf);
    FLASH_CloseFile(f);
    return ok;
}

uint16_t JournalCommit(const char* name, const JournalHead_T* h, farptr_t buf) {
    RtFile* f = FLASH_OpenFile(name, 2);
    if (!f) return 0;
    uint8_t p[kHeadSize];
    MakeHead(h, p);
    bool ok = WriteAt(f, 0, p, (uint16_t)kHeadSize, buf);
    FLASH_CloseFile(f);
    return ok;
}

uint16_t JournalMark(const char* name, uint16_t i, uint8_t state, farptr_t buf) {
    RtFile* f = FLASH_OpenFile(name, 2);
    if (!f) return 0;
    uint8_t w[4];
    for (int k = 0; k < 4; ++k) w[k] = (uint8_t)kStates[state & 3][k];
    bool ok = WriteAt(f, kHeadSize + kEntrySize * i + 12, w, 4, buf);
    FLASH_CloseFile(f);
    return ok;
}
