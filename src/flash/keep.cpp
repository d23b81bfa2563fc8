// Kept bytes and the recovery file (see keep.h).
//
// The recovery file: a 32-byte header, then records of 4112 bytes, one per
// kept 4 KB chunk of the image, appended in the order they were secured.
//   header: "TLKKEPT1", the board's ROM ID (8 bytes), the image size, the chunk
//           size (4096), 0, and the CRC-32 of the 28 bytes before it.
//   record: "KREC", the image offset, the length, the CRC-32 of offset, length
//           and data, then the data (4096 bytes, zero-padded).
// A record's data is written before its head, and a block is erased only after
// the file was closed: a record cut short by a power loss fails its CRC and ends
// the list, and its bytes are still in the flash.
#include "flash/keep.h"

#include "biosinfo.h"
#include "cmdline.h"
#include "dos/memmgr.h"
#include "errcode.h"
#include "fileio.h"
#include "flash/flash.h"
#include "flash/phases.h"
#include "flash/regions.h"

namespace {

const uint32_t kChunk = 0x1000;
const uint32_t kHeaderSize = 32;
const uint32_t kHeadSize = 16;
const uint32_t kRecordSize = kHeadSize + kChunk;
const char kMagic[8] = {'T', 'L', 'K', 'K', 'E', 'P', 'T', '1'};
const char kRecMagic[4] = {'K', 'R', 'E', 'C'};

enum FileState : uint8_t {
    kUnknown,  // not looked at yet
    kAbsent,   // no file, or one that is not a recovery file (written over)
    kValid,    // a recovery file of this board and image size
    kForeign,  // a recovery file of another board or size: never written over
    kNoName,   // the ROM file's name leaves no room for the recovery file's
};

FileState g_state = kUnknown;
char g_name[FILE_NAME_SIZE];
farptr_t g_index = FAR_NULL;  // per chunk: 1 + its record number, 0 = not in the file
uint32_t g_appendPos;         // the end of the last good record
uint16_t g_records;
bool g_secured;      // every kept chunk of the image is in the recovery file
bool g_written;      // this run wrote records
bool g_firstErase = true;
uint32_t g_mayErase;  // BlocksThePassesMayErase() of this run

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint32_t Crc(uint32_t crc, const uint8_t* p, uint32_t n) {
    crc = ~crc;
    while (n--) {
        crc ^= *p++;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

uint32_t CrcFar(uint32_t crc, farptr_t p, uint32_t n) {
    uint8_t piece[256];
    for (uint32_t done = 0; done < n;) {
        uint16_t m = (uint16_t)(n - done < sizeof piece ? n - done : sizeof piece);
        FarGet(piece, FarAdd(p, done), m);
        crc = Crc(crc, piece, m);
        done += m;
    }
    return crc;
}

uint32_t ChunkLen(uint32_t off) { return RomFileSize - off < kChunk ? RomFileSize - off : kChunk; }
uint32_t NumChunks() { return (RomFileSize + kChunk - 1) / kChunk; }

// Whether the staging took the chunk at image offset `off` from the current
// flash (the staging tests the regions at the file offset).
bool KeptChunk(uint32_t off) {
    if (IsiFDBlock(off)) {
        if (IsMEBlock(off)) return g_MEReversionChange != 1;
        return !g_PROGRAM_IFDBLOCK;
    }
    if (IsNonCriticalBlock(off)) return !g_NONCRITICALBLOCK;
    return false;
}

bool InFile(uint32_t off) {
    if (g_secured) return true;
    return g_state == kValid && FarRead16(FarAdd(g_index, 2 * (off / kChunk))) != 0;
}

// The head of the record at `pos` and its data into FlashChunkBuf; 1 when the
// record is whole and sound.
uint16_t ReadRecord(RtFile* f, uint32_t pos, uint32_t* off, uint32_t* len) {
    uint8_t head[kHeadSize];
    if (FLASH_ReadFile(f, pos, kHeadSize, FlashChunkBuf) != kHeadSize) return 0;
    FarGet(head, FlashChunkBuf, kHeadSize);
    if (RtMemCmp(head, kRecMagic, 4) != 0) return 0;
    *off = Get32(head + 4);
    *len = Get32(head + 8);
    if (*off % kChunk || *off >= RomFileSize || *len != ChunkLen(*off)) return 0;
    if (FLASH_ReadFile(f, pos + kHeadSize, kChunk, FlashChunkBuf) != kChunk) return 0;
    return CrcFar(Crc(0, head + 4, 8), FlashChunkBuf, kChunk) == Get32(head + 12);
}

void MakeHeader(uint8_t* h) {
    for (uint32_t i = 0; i < kHeaderSize; ++i) h[i] = 0;
    for (int i = 0; i < 8; ++i) h[i] = (uint8_t)kMagic[i], h[8 + i] = (uint8_t)g_RomId[i];
    Put32(h + 16, RomFileSize);
    Put32(h + 20, kChunk);
    Put32(h + 28, Crc(0, h, 28));
}

// Looks at the recovery file once per run: its state, and for a valid one the
// index of its records.
void Load() {
    if (g_state != kUnknown) return;
    if (!KeepFileName(g_RomFileName, g_name, sizeof g_name)) {
        g_state = kNoName;
        return;
    }
    g_state = kAbsent;
    RtFile* f = FLASH_OpenFile(g_name, 0);
    if (!f) return;
    uint8_t h[kHeaderSize], want[kHeaderSize];
    if (FLASH_ReadFile(f, 0, kHeaderSize, FlashChunkBuf) == kHeaderSize) {
        FarGet(h, FlashChunkBuf, kHeaderSize);
        MakeHeader(want);
        if (RtMemCmp(h, kMagic, 8) == 0 && Crc(0, h, 28) == Get32(h + 28))
            g_state = RtMemCmp(h, want, kHeaderSize) == 0 ? kValid : kForeign;
    }
    if (g_state == kValid) {
        g_index = AllocMem(2 * NumChunks());
        if (g_index == FAR_NULL) FatalError(ERROR_MEM_ALLOC, "Out of memory\n");
        FarFill(g_index, 0, (uint16_t)(2 * NumChunks()));
        uint32_t pos = kHeaderSize, off, len;
        while (g_records < 0xFFFF && ReadRecord(f, pos, &off, &len)) {
            FarWrite16(FarAdd(g_index, 2 * (off / kChunk)), (uint16_t)(g_records + 1));
            ++g_records;
            pos += kRecordSize;
        }
        g_appendPos = pos;
    }
    FLASH_CloseFile(f);
}

[[noreturn]] void CannotKeep() {
    FatalError(ERROR_WRITE_FILE, "Unable to keep flash contents in %s\n", g_name);
}

bool PassesMayErase(uint16_t i);

// Whether a block that the passes may erase overlaps the chunk at `off`.
bool ChunkMayBeErased(uint32_t off) {
    for (uint16_t i = 0; i < NumBlocks(); ++i) {
        uint32_t a = BlockStart(i);
        if (a < g_RomDisp) continue;
        uint32_t s = a - g_RomDisp;
        if (s < off + kChunk && off < s + BlockSizeOf(i) && PassesMayErase(i)) return true;
    }
    return false;
}

// A kept chunk that this run must secure before an erase: staged from the
// flash, not in the recovery file, in a block the passes may erase.
bool ToSecure(uint32_t off) { return KeptChunk(off) && !InFile(off) && ChunkMayBeErased(off); }

// Every kept chunk to secure: read again and compared with the staged copy,
// then appended to the recovery file. Nothing is erased before.
void SecureAllKept() {
    Load();
    if (g_state == kForeign || g_state == kNoName) CannotKeep();
    uint16_t count = 0;
    for (uint32_t off = 0; off < RomFileSize; off += kChunk) {
        if (!ToSecure(off)) continue;
        uint32_t n = ChunkLen(off);
        FetchImage(FlashChunkBuf, off, n);
        if (!VerifyBlk(off, n, FlashChunkBuf, nullptr))
            FatalError(ERROR_READ_FLASH, "Unable to read block: 0x%08lX\n", (unsigned long)off);
        ++count;
    }
    if (count) {
        RtFile* f = g_state == kValid ? FLASH_OpenFile(g_name, 2) : FLASH_CreateFile(g_name);
        if (!f) CannotKeep();
        uint32_t pos = g_appendPos;
        bool ok = true;
        if (g_state != kValid) {
            uint8_t h[kHeaderSize];
            MakeHeader(h);
            FarPut(FlashChunkBuf, h, kHeaderSize);
            ok = FLASH_WriteFile(f, 0, kHeaderSize, FlashChunkBuf) == kHeaderSize;
            pos = kHeaderSize;
        }
        for (uint32_t off = 0; ok && off < RomFileSize; off += kChunk) {
            if (!ToSecure(off)) continue;
            uint32_t n = ChunkLen(off);
            FarFill(FlashChunkBuf, 0, (uint16_t)kChunk);
            FetchImage(FlashChunkBuf, off, n);
            uint8_t head[kHeadSize];
            for (int i = 0; i < 4; ++i) head[i] = (uint8_t)kRecMagic[i];
            Put32(head + 4, off);
            Put32(head + 8, n);
            Put32(head + 12, CrcFar(Crc(0, head + 4, 8), FlashChunkBuf, kChunk));
            ok = FLASH_WriteFile(f, pos + kHeadSize, kChunk, FlashChunkBuf) == kChunk;
            FarPut(FlashChunkBuf, head, kHeadSize);
            ok = ok && FLASH_WriteFile(f, pos, kHeadSize, FlashChunkBuf) == kHeadSize;
            pos += kRecordSize;
        }
        FLASH_CloseFile(f);
        if (!ok) CannotKeep();
        g_written = true;
    }
    g_secured = true;
}

// Whether the passes of this run may erase block i (the comparison with the
// image decides the rest), by the plan the passes carry out; known from the
// first erase on.
bool PassesMayErase(uint16_t i) { return (g_mayErase >> i) & 1u; }

// The chunks overlapping a block: image offsets [*first, *end).
void BlockChunks(uint32_t BlockAddr, uint32_t BlockSize, uint32_t* first, uint32_t* end) {
    uint32_t s = BlockAddr - g_RomDisp;
    uint32_t e = s + BlockSize;
    if (BlockAddr < g_RomDisp || s >= RomFileSize) s = e = 0;
    if (e > RomFileSize) e = RomFileSize;
    *first = s / kChunk * kChunk;
    *end = e;
}

// A block holding kept chunks not yet secured, which the erase pass will erase
// whatever the comparison says: every block with /A, else a block that also
// holds bytes staged from elsewhere than its own flash.
bool ErasedWithUnsecuredKept(uint16_t i) {
    uint32_t first, end;
    BlockChunks(BlockStart(i), BlockSizeOf(i), &first, &end);
    bool unsecured = false, other = g_PROGRAM_ALL_BLOCK != 0;
    for (uint32_t off = first; off < end; off += kChunk) {
        if (!KeptChunk(off)) other = true;
        else if (InFile(off)) other = true;
        else unsecured = true;
    }
    return unsecured && other;
}

}  // namespace

uint16_t KeepFileName(const char* rom, char* out, uint16_t size) {
    uint16_t len = (uint16_t)RtStrLen(rom), dot = len;
    for (uint16_t i = 0; i < len; ++i) {
        if (rom[i] == '\\' || rom[i] == '/' || rom[i] == ':') dot = len;
        else if (rom[i] == '.') dot = i;
    }
    const char* ext = "KPT";
    if (len - dot == 4 && RtToUpper(rom[dot + 1]) == 'K' && RtToUpper(rom[dot + 2]) == 'P' &&
        RtToUpper(rom[dot + 3]) == 'T')
        ext = "KP_";
    if ((uint32_t)dot + 5 > size) return 0;
    for (uint16_t i = 0; i < dot; ++i) out[i] = rom[i];
    out[dot] = '.';
    for (int i = 0; i < 3; ++i) out[dot + 1 + i] = ext[i];
    out[dot + 4] = '\0';
    return 1;
}

uint16_t KeepStageFromRecovery(uint32_t off, uint32_t size) {
    if (!KeptChunk(off)) return 0;
    Load();
    if (g_state != kValid) return 0;
    uint16_t rec = FarRead16(FarAdd(g_index, 2 * (off / kChunk)));
    if (rec == 0) return 0;
    RtFile* f = FLASH_OpenFile(g_name, 0);
    uint32_t roff = 0, rlen = 0;
    bool ok = f && ReadRecord(f, kHeaderSize + (uint32_t)(rec - 1) * kRecordSize, &roff, &rlen) && roff == off &&
              rlen == size;
    if (f) FLASH_CloseFile(f);
    if (!ok) FatalError(ERROR_READ_FILE, "Unable to read from disk\n");
    StoreImage(off, FlashChunkBuf, size);
    return 1;
}

void KeepBeforeErase(uint32_t BlockAddr, uint32_t BlockSize) {
    if (g_secured) return;
    if (g_firstErase) {
        g_firstErase = false;
        g_mayErase = BlocksThePassesMayErase();
        for (uint16_t i = 0; i < NumBlocks() && !g_secured; ++i)
            if (PassesMayErase(i) && ErasedWithUnsecuredKept(i)) SecureAllKept();
    }
    if (g_secured) return;
    uint32_t first, end;
    BlockChunks(BlockAddr, BlockSize, &first, &end);
    for (uint32_t off = first; off < end && !g_secured; off += kChunk)
        if (KeptChunk(off) && !InFile(off)) SecureAllKept();
}

void KeepAfterVerifiedFinish(void) {
    if (g_state != kValid && !g_written) return;
    RtFile* f = FLASH_OpenFile(g_name, 0);
    if (!f) return;
    uint32_t off, len;
    for (uint32_t pos = kHeaderSize; ReadRecord(f, pos, &off, &len); pos += kRecordSize) {
        if (!VerifyBlk(off, len, FlashChunkBuf, nullptr)) {
            FLASH_CloseFile(f);
            return;
        }
    }
    FLASH_CloseFile(f);
    RtRemove(g_name);
}
