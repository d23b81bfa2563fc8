// The update journal's file (see journal.h; its layout is journalfmt.h's).
#include "flash/journal.h"

#include "fileio.h"
#include "rt/rt.h"

namespace {

// The open file as a source of bytes, read through a far buffer. A read
// that a DOS error cut short is damage; one the file's end cut short is not.
struct FileSource {
    RtFile* f;
    farptr_t buf;
    bool failed;
};

bool FileGet(void* ctx, uint32_t off, uint8_t* dst, uint32_t n) {
    FileSource* s = (FileSource*)ctx;
    if (FLASH_ReadFile(s->f, off, n, s->buf) != n) {
        if (RtFailed(s->f)) s->failed = true;
        return false;
    }
    FarGet(dst, s->buf, (uint16_t)n);
    return true;
}

bool WriteAt(RtFile* f, uint32_t pos, const uint8_t* p, uint16_t n, farptr_t buf) {
    FarPut(buf, p, n);
    return FLASH_WriteFile(f, pos, n, buf) == n;
}

// The frame at *pos: the payload of n bytes at buf, then its header through
// buf; *pos past both.
bool PutFrame(RtFile* f, uint32_t* pos, uint32_t salt, uint32_t kind, uint32_t a, uint32_t b, farptr_t buf, uint32_t n) {
    uint8_t head[JOURNAL_FRAME];
    JournalMakeFrame(head, kind, a, b, 0);
    JournalPut32(head + 12, JournalCrcFar(JournalFrameCrc(salt, head), buf, n));
    bool ok = FLASH_WriteFile(f, *pos + JOURNAL_FRAME, n, buf) == n;
    ok = WriteAt(f, *pos, head, JOURNAL_FRAME, buf) && ok;
    *pos += JOURNAL_FRAME + n;
    return ok;
}

void NoteRecord(void* ctx, uint16_t, uint32_t chunk, uint32_t data) {
    FarWrite32(FarAdd(*(farptr_t*)ctx, 4 * chunk), data);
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

uint16_t JournalPath(const char* rom, const char* name, char* out, uint16_t size) {
    uint16_t drive = rom[0] && rom[1] == ':' ? 2 : 0;
    uint16_t len = (uint16_t)RtStrLen(name);
    if ((uint32_t)drive + len + 2 > size) return 0;
    for (uint16_t i = 0; i < drive; ++i) out[i] = rom[i];
    out[drive] = '\\';
    RtStrCopy(out + drive + 1, name, (size_t)(size - drive - 1));
    return 1;
}

uint8_t JournalRead(const char* path, JournalHead_T* h, uint8_t* state, uint32_t* addr, uint32_t* size,
                    farptr_t index, uint32_t chunks, farptr_t buf) {
    FileSource fs = {FLASH_OpenFile(path, 0), buf, false};
    if (!fs.f) return JOURNAL_ABSENT;
    ByteSource src = {FileGet, &fs, FLASH_GetFileSize(fs.f)};
    for (uint32_t i = 0; i < chunks; ++i) FarWrite32(FarAdd(index, 4 * i), 0);
    uint8_t r = JournalParse(&src, &fs.failed, chunks, h, state, addr, size, NoteRecord, &index);
    FLASH_CloseFile(fs.f);
    return r;
}

uint16_t JournalReadRecord(const char* path, uint32_t salt, uint32_t pos, uint32_t off, uint32_t len, farptr_t buf) {
    RtFile* f = FLASH_OpenFile(path, 0);
    if (!f) return 0;
    uint8_t head[JOURNAL_FRAME];
    bool ok = FLASH_ReadFile(f, pos - JOURNAL_FRAME, JOURNAL_FRAME, buf) == JOURNAL_FRAME;
    FarGet(head, buf, JOURNAL_FRAME);
    ok = ok && FLASH_ReadFile(f, pos, JOURNAL_CHUNK, buf) == JOURNAL_CHUNK;
    FLASH_CloseFile(f);
    return ok && JournalGet32(head) == JOURNAL_KIND_RECORD && JournalGet32(head + 4) == off &&
           JournalGet32(head + 8) == len &&
           JournalCrcFar(JournalFrameCrc(salt, head), buf, JOURNAL_CHUNK) == JournalGet32(head + 12);
}

uint16_t JournalCreate(const char* path, const JournalHead_T* h, const uint32_t* addr, const uint32_t* size,
                       farptr_t buf) {
    RtFile* f = FLASH_CreateFile(path);
    if (!f) return 0;
    uint8_t p[JournalHeadSize(JOURNAL_MAX_BLOCKS) + 4];
    JournalMakeHead(h, addr, size, p);
    FarFill(buf, 0, JOURNAL_SECTOR);
    FarPut(buf, p, (uint16_t)(JournalHeadSize(h->Blocks) + 4));
    bool ok = FLASH_WriteFile(f, 0, JOURNAL_SECTOR, buf) == JOURNAL_SECTOR;
    return RtClose(f) == 0 && ok;
}

RtFile* JournalOpen(const char* path, uint32_t pos) {
    RtFile* f = FLASH_OpenFile(path, 2);
    if (f && (RtSeek(f, (int32_t)pos, RT_SEEK_SET) != 0 || RtTruncate(f) != 0)) {
        RtClose(f);
        f = nullptr;
    }
    return f;
}

uint16_t JournalPutUpdate(RtFile* f, uint32_t* pos, const JournalHead_T* h, farptr_t buf) {
    FarPut(buf, JournalUpdatePayload(h), JOURNAL_UPDATE_BYTES);
    return PutFrame(f, pos, h->Salt, JOURNAL_KIND_UPDATE, h->Options, h->Wait, buf, JOURNAL_UPDATE_BYTES);
}

uint16_t JournalPutRecord(RtFile* f, uint32_t* pos, uint32_t salt, uint32_t off, uint32_t len, farptr_t buf) {
    return PutFrame(f, pos, salt, JOURNAL_KIND_RECORD, off, len, buf, JOURNAL_CHUNK);
}

uint16_t JournalClose(RtFile* f, uint32_t* pos, uint16_t ok, farptr_t buf) {
    uint32_t pad = JournalPadded(*pos) - *pos;
    if (pad) {
        FarFill(buf, 0, (uint16_t)pad);
        ok = ok && FLASH_WriteFile(f, *pos, pad, buf) == pad;
        *pos += pad;
    }
    return RtClose(f) == 0 && ok;
}

uint16_t JournalMark(const char* path, uint32_t* pos, uint32_t salt, uint16_t i, uint8_t state, farptr_t buf) {
    // The file ends at *pos: this run wrote it so. One sector: the frame and
    // its padding.
    RtFile* f = FLASH_OpenFile(path, 2);
    if (!f) return 0;
    uint8_t head[JOURNAL_FRAME];
    JournalMakeFrame(head, JOURNAL_KIND_MARK, i, state == JOURNAL_ERASE ? JOURNAL_WORD_ERASE : JOURNAL_WORD_DONE, 0);
    JournalPut32(head + 12, JournalFrameCrc(salt, head));
    FarFill(buf, 0, JOURNAL_SECTOR);
    FarPut(buf, head, JOURNAL_FRAME);
    bool ok = FLASH_WriteFile(f, *pos, JOURNAL_SECTOR, buf) == JOURNAL_SECTOR;
    *pos += JOURNAL_SECTOR;
    return RtClose(f) == 0 && ok;
}
