// The update journal's file (see journal.h; its layout is journalfmt.h's).
#include "flash/journal.h"

#include "fileio.h"
#include "rt/rt.h"

namespace {

// Creates, patches and reads back one journal file, opening and closing it within each call that
// touches it, so no handle outlives a function. Bytes go to and from the disk through the caller's
// far buffer, whose contents the small writes overwrite. Reading wraps the open file as a source
// of bytes for the parser, which does the judging. A caller creates the journal, appends records,
// then commits the head with the new count; marking a block changes only its state word in place.
const uint32_t kHeadSize = JOURNAL_HEAD;
const uint32_t kEntrySize = JOURNAL_ENTRY;
const uint32_t kRecHead = JOURNAL_REC_HEAD;

// One store on a little-endian machine: always inlined.
inline __attribute__((always_inline)) void Put32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// The head of h, counting `records`.
void MakeHead(const JournalHead_T* h, uint16_t records, uint8_t* p) {
    // Bytes 48 to 59 belong to no field, but the CRC covers them, so they must be zero rather than
    // stack leftovers.
    for (uint32_t i = 0; i < kHeadSize; ++i) p[i] = 0;
    Put32(p, JOURNAL_MAGIC_LO);
    Put32(p + 4, JOURNAL_MAGIC_HI);
    for (int i = 0; i < 8; ++i) p[8 + i] = (uint8_t)h->RomId[i];
    Put32(p + 16, h->ImageSize);
    Put32(p + 20, JOURNAL_CHUNK);
    Put32(p + 24, h->Blocks);
    Put32(p + 28, records);
    Put32(p + 32, h->FileSize);
    Put32(p + 36, h->FileSum);
    Put32(p + 40, h->Options);
    Put32(p + 44, h->Fingerprint);
    Put32(p + 60, JournalCrc(0, p, 60));
}

// The open file as a source of bytes, read through a far buffer.
struct FileSource {
    RtFile* f;
    farptr_t buf;
};

bool FileGet(void* ctx, uint32_t off, uint8_t* dst, uint32_t n) {
    FileSource* s = (FileSource*)ctx;
    // A short read is a failure, which is how a file cut short ends up judged as damaged. n must
    // fit both the buffer and 16 bits.
    if (FLASH_ReadFile(s->f, off, n, s->buf) != n) return false;
    FarGet(dst, s->buf, (uint16_t)n);
    return true;
}

bool WriteAt(RtFile* f, uint32_t pos, const uint8_t* p, uint16_t n, farptr_t buf) {
    FarPut(buf, p, n);
    return FLASH_WriteFile(f, pos, n, buf) == n;
}

// Writes n bytes at pos of the journal `name`.
__attribute__((noinline)) uint16_t Patch(const char* name, uint32_t pos, const uint8_t* p, uint16_t n, farptr_t buf) {
    RtFile* f = FLASH_OpenFile(name, 2);
    if (!f) return 0;
    bool ok = WriteAt(f, pos, p, n, buf);
    FLASH_CloseFile(f);
    return ok;
}

}  // namespace

uint32_t JournalCrcFar(uint32_t crc, farptr_t p, uint32_t n) {
    uint8_t piece[256];
    // The running CRC carries over from piece to piece, so the split does not alter the result:
    // 600 bytes go as 256, 256 and 88.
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
    // For a name such as D:\X.ROM two characters are kept, and the result needs 2 + 11 + 1 = 14
    // bytes with its terminator.
    uint16_t drive = rom[0] && rom[1] == ':' ? 2 : 0;
    uint16_t len = (uint16_t)RtStrLen(tail);
    if ((uint32_t)drive + len + 1 > size) return 0;
    for (uint16_t i = 0; i < drive; ++i) out[i] = rom[i];
    RtStrCopy(out + drive, tail, (size_t)(size - drive));
    return 1;
}

namespace {

void NoteRecord(void* ctx, uint16_t rec, uint32_t chunk) {
    // Storing rec + 1 leaves 0 free to mean no record. The count is at most 65535, so the sum
    // cannot wrap; of two records for one chunk, the later wins.
    FarWrite16(FarAdd(*(farptr_t*)ctx, 2 * chunk), (uint16_t)(rec + 1));
}

}  // namespace

uint16_t JournalRead(const char* name, JournalHead_T* h, uint8_t* state, uint32_t* addr, uint32_t* size,
                     farptr_t index, uint32_t chunks, farptr_t buf) {
    FileSource fs = {FLASH_OpenFile(name, 0), buf};
    if (!fs.f) return 0;
    ByteSource src = {FileGet, &fs, 0};
    // The parser reports only chunks that have records, so the others depend on this fill.
    FarFill(index, 0, (uint16_t)(2 * chunks));
    bool ok = JournalParse(&src, chunks, h, state, addr, size, NoteRecord, &index);
    FLASH_CloseFile(fs.f);
    return ok ? 1 : 2;
}

uint16_t JournalReadRecord(const char* name, uint16_t blocks, uint16_t rec, uint32_t off, uint32_t len, farptr_t buf) {
    FileSource fs = {FLASH_OpenFile(name, 0), buf};
    if (!fs.f) return 0;
    uint32_t pos = JournalRecordPos(blocks, rec);
    ByteSource src = {FileGet, &fs, 0};
    uint32_t roff = 0, rlen = 0;
    // The check pulls the record through buf in small pieces, so the whole chunk has to be read
    // once more afterwards. Comparing offset and length catches a record number that belongs to
    // another chunk.
    bool ok = JournalRecordAt(&src, pos, &roff, &rlen) && roff == off && rlen == len &&
              FLASH_ReadFile(fs.f, pos + kRecHead, JOURNAL_CHUNK, buf) == JOURNAL_CHUNK;
    FLASH_CloseFile(fs.f);
    return ok;
}

uint16_t JournalCreate(const char* name, const JournalHead_T* h, const uint8_t* state, const uint32_t* addr,
                       const uint32_t* size, farptr_t buf) {
    RtFile* f = FLASH_CreateFile(name);
    if (!f) return 0;
    bool ok = true;
    // Entries go first and the head last, because the head's magic and CRC are what make a reader
    // accept the file.
    for (uint16_t i = 0; ok && i < h->Blocks; ++i) {
        uint8_t e[kEntrySize];
        Put32(e, addr[i]);
        Put32(e + 4, size[i]);
        // The CRC leaves out the state word, so a later mark can replace those four bytes alone.
        Put32(e + 8, JournalCrc(0, e, 8));
        for (int k = 0; k < 4; ++k) e[12 + k] = (uint8_t)kJournalStates[state[i] & 3][k];
        ok = WriteAt(f, kHeadSize + kEntrySize * i, e, (uint16_t)kEntrySize, buf);
    }
    uint8_t p[kHeadSize];
    MakeHead(h, 0, p);
    ok = ok && WriteAt(f, 0, p, (uint16_t)kHeadSize, buf);
    FLASH_CloseFile(f);
    return ok;
}

uint16_t JournalAppend(const char* name, uint16_t blocks, uint16_t rec, uint32_t off, uint32_t len, farptr_t buf) {
    RtFile* f = FLASH_OpenFile(name, 2);
    if (!f) return 0;
    uint32_t pos = JournalRecordPos(blocks, rec);
    uint8_t head[kRecHead];
    Put32(head, JOURNAL_REC_MAGIC);
    Put32(head + 4, off);
    Put32(head + 8, len);
    // Taken while buf still holds the data: it runs over offset and length, then the full 4096
    // bytes, padding included.
    Put32(head + 12, JournalCrcFar(JournalCrc(0, head + 4, 8), buf, JOURNAL_CHUNK));
    // The data must be written before the head also because WriteAt copies the head over the start
    // of buf.
    bool ok = FLASH_WriteFile(f, pos + kRecHead, JOURNAL_CHUNK, buf) == JOURNAL_CHUNK;
    ok = ok && WriteAt(f, pos, head, (uint16_t)kRecHead, buf);
    FLASH_CloseFile(f);
    return ok;
}

uint16_t JournalCommit(const char* name, const JournalHead_T* h, farptr_t buf) {
    uint8_t p[kHeadSize];
    // The head's CRC covers the count, so the whole head is built again; h must still carry the
    // values given at creation.
    MakeHead(h, h->Records, p);
    return Patch(name, 0, p, (uint16_t)kHeadSize, buf);
}

uint16_t JournalMark(const char* name, uint16_t i, uint8_t state, farptr_t buf) {
    // For entry 2 the word lies at 64 + 32 + 12 = 108. Its terminator is not written.
    return Patch(name, kHeadSize + kEntrySize * i + 12, (const uint8_t*)kJournalStates[state & 3], 4, buf);
}
