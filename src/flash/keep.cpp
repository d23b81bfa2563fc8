// Kept bytes and the update journal (see keep.h; the file is journal.cpp's).
#include "flash/keep.h"

#include "biosinfo.h"
#include "cmdline.h"
#include "dos/memmgr.h"
#include "errcode.h"
#include "fileio.h"
#include "flash/flash.h"
#include "flash/journal.h"
#include "flash/phases.h"
#include "flash/regions.h"
#include "flash/romchecks.h"

namespace {

const uint32_t kChunk = JOURNAL_CHUNK;
// Chunks of the largest image (16 MB), one bit each.
const uint32_t kMaxChunks = 0x1000000u / JOURNAL_CHUNK;

char g_name[FILE_NAME_SIZE];

// The journal found at the start: an earlier update's.
bool g_old;
JournalHead_T g_oldHead;
uint8_t g_oldState[JOURNAL_MAX_BLOCKS];
farptr_t g_oldIndex = FAR_NULL;  // per chunk: 1 + its record number, 0 = none

// This run's journal.
bool g_mine;         // written by this run and on the disk
bool g_cannotWrite;  // the run could not write one and goes on without it
JournalHead_T g_head;
uint8_t g_state[JOURNAL_MAX_BLOCKS];
uint8_t g_inMine[kMaxChunks / 8];  // chunks with a record in it
uint32_t g_fingerprint;            // of this run's own kept bytes
uint32_t g_fileSum;

bool g_secured;  // every kept chunk of the image is in the journal
bool g_firstErase = true;
uint32_t g_mayErase;  // BlocksThePassesMayErase() of this run
bool g_left;          // a finished update whose journal could not be removed

uint32_t ChunkLen(uint32_t off) { return RomFileSize - off < kChunk ? RomFileSize - off : kChunk; }
uint32_t NumChunks() { return (RomFileSize + kChunk - 1) / kChunk; }
uint16_t Entries() { return NumBlocks() < JOURNAL_MAX_BLOCKS ? NumBlocks() : (uint16_t)JOURNAL_MAX_BLOCKS; }

uint32_t Options() {
    uint32_t o = 0;
    if (g_PROGRAM_MAIN_BIOS) o |= JOURNAL_OPT_P;
    if (g_PROGRAM_BOOT_BLOCK) o |= JOURNAL_OPT_B;
    if (g_PROGRAM_NVRAM) o |= JOURNAL_OPT_N;
    if (g_NONCRITICALBLOCK) o |= JOURNAL_OPT_K;
    if (g_PROGRAM_IFDBLOCK) o |= JOURNAL_OPT_FD;
    if (g_PROGRAM_ALL_BLOCK) o |= JOURNAL_OPT_A;
    if (g_MEReversionChange == 1) o |= JOURNAL_OPT_NEW_ME;
    return o;
}

// Whether an update with options `o` stages the chunk at image offset `off`
// from the current flash (the staging tests the regions at the file offset).
__attribute__((noinline)) bool FromFlash(uint32_t off, uint32_t o) {
    PlanRegions_T r;
    ReadPlanRegions(&r);
    return JournalChunkSource(&r, off, o) == STAGE_FLASH;
}

bool KeptChunk(uint32_t off) { return FromFlash(off, Options()); }
// The chunks whose own bytes name the board (JournalOwnChunk).
bool OwnChunk(uint32_t off, uint32_t o) { return FromFlash(off, JournalOwnOptions(o)); }

uint16_t OldRecord(uint32_t off) {
    return g_old && g_oldIndex != FAR_NULL ? FarRead16(FarAdd(g_oldIndex, 2 * (off / kChunk))) : 0;
}

bool InMine(uint32_t off) { return (g_inMine[off / kChunk / 8] >> (off / kChunk % 8)) & 1u; }

// A kept chunk that the journal on the disk holds.
bool InFile(uint32_t off) {
    if (g_secured) return true;
    return g_mine ? InMine(off) : OldRecord(off) != 0;
}

int16_t BlockIndex(uint32_t BlockAddr) {
    for (uint16_t i = 0; i < Entries(); ++i)
        if (BlockStart(i) == BlockAddr) return (int16_t)i;
    return -1;
}

// The chunks overlapping a block: image offsets [*first, *end).
__attribute__((noinline)) void BlockChunks(uint32_t BlockAddr, uint32_t BlockSize, uint32_t* first, uint32_t* end) {
    JournalBlockChunks(BlockAddr, BlockSize, g_RomDisp, RomFileSize, first, end);
}

[[noreturn]] void CannotKeep() {
    FatalError(ERROR_WRITE_FILE, "Unable to keep flash contents in %s\n", g_name);
}
[[noreturn]] void CannotWrite() {
    FatalError(ERROR_WRITE_FILE, "Unable to write the update journal %s\n", g_name);
}
[[noreturn]] void CannotRead() { FatalError(ERROR_READ_FILE, "Unable to read the update journal %s\n", g_name); }
[[noreturn]] void NotThisBoard() {
    FatalError(ERROR_JOURNAL_FOREIGN, "The update journal %s is another board's, or this board's kept bytes changed\n",
               g_name);
}

bool PassesMayErase(uint16_t i) { return (g_mayErase >> i) & 1u; }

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
// flash, not in the journal, in a block the passes may erase.
bool ToSecure(uint32_t off) { return KeptChunk(off) && !InFile(off) && ChunkMayBeErased(off); }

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

// The staged chunk at off into FlashChunkBuf, zero-padded, then appended to
// this run's journal.
void AppendChunk(uint32_t off) {
    FarFill(FlashChunkBuf, 0, (uint16_t)kChunk);
    FetchImage(FlashChunkBuf, off, ChunkLen(off));
    if (!JournalAppend(g_name, g_head.Blocks, g_head.Records, off, ChunkLen(off), FlashChunkBuf)) CannotKeep();
    ++g_head.Records;
    g_inMine[off / kChunk / 8] |= (uint8_t)(1u << (off / kChunk % 8));
}

// Every kept chunk to secure, read again and compared with the staged copy:
// 1 when there is one.
bool VerifyToSecure() {
    bool any = false;
    for (uint32_t off = 0; off < RomFileSize; off += kChunk) {
        if (!ToSecure(off)) continue;
        uint32_t n = ChunkLen(off);
        FetchImage(FlashChunkBuf, off, n);
        if (!VerifyBlk(off, n, FlashChunkBuf, nullptr))
            FatalError(ERROR_READ_FLASH, "Unable to read block: 0x%08lX\n", (unsigned long)off);
        any = true;
    }
    return any;
}

// Appends every kept chunk to secure (VerifyToSecure first) and counts them in
// the head.
void AppendSecured() {
    for (uint32_t off = 0; off < RomFileSize; off += kChunk)
        if (ToSecure(off)) AppendChunk(off);
    if (!JournalCommit(g_name, &g_head, FlashChunkBuf)) CannotKeep();
    g_secured = true;
}

// This run's journal, before its first erase: the blocks it may change (and
// those an earlier update left unfinished, which it finishes), the kept copies
// of the earlier journal that this run keeps, and, when `secure`, every kept
// chunk to secure now. Without a writable disk the run goes on without one
// unless it has kept bytes of its own to secure.
void BeginJournal(bool secure) {
    for (int i = 0; i < 8; ++i) g_head.RomId[i] = g_RomId[i];
    g_head.ImageSize = RomFileSize;
    g_head.FileSize = RomFileSize;
    g_head.FileSum = g_fileSum;
    g_head.Options = Options();
    g_head.Fingerprint = g_fingerprint;
    g_head.Blocks = Entries();
    g_head.Records = 0;
    uint32_t addr[JOURNAL_MAX_BLOCKS], size[JOURNAL_MAX_BLOCKS];
    for (uint16_t i = 0; i < g_head.Blocks; ++i) {
        addr[i] = BlockStart(i);
        size[i] = BlockSizeOf(i);
        g_state[i] = PassesMayErase(i) ? JOURNAL_WAIT : JOURNAL_NONE;
        if (g_old && g_oldState[i] == JOURNAL_ERASE) g_state[i] = JOURNAL_ERASE;
    }
    if (!JournalCreate(g_name, &g_head, g_state, addr, size, FlashChunkBuf)) {
        if (secure) CannotKeep();
        g_cannotWrite = true;
        return;
    }
    g_mine = true;
    for (uint32_t off = 0; off < RomFileSize; off += kChunk)
        if (KeptChunk(off) && OldRecord(off)) AppendChunk(off);
    if (secure) AppendSecured();
    else if (!JournalCommit(g_name, &g_head, FlashChunkBuf)) CannotKeep();
}

void Mark(uint16_t i, uint8_t state) {
    if (!g_mine || i >= g_head.Blocks) return;
    if (!JournalMark(g_name, i, state, FlashChunkBuf)) CannotWrite();
    g_state[i] = state;
}

// Entry i of the BIOS's block table: {StartAddr, Size}.
void BoardBlock(void*, uint16_t i, uint32_t* block) { FarGet(block, FarAdd(g_BlockInfo, 4 + 8u * i), 8); }

// How the flash chunk (FlashChunkBuf) stands to its record (TempRomFileBuf)
// (JournalAgainstFlash).
uint8_t Compare(uint32_t n) {
    uint8_t a[128], b[128];
    uint8_t v = 0;
    for (uint32_t done = 0; done < n && v < 2; done += sizeof a) {
        uint16_t m = (uint16_t)(n - done < sizeof a ? n - done : sizeof a);
        FarGet(a, FarAdd(FlashChunkBuf, done), m);
        FarGet(b, FarAdd(TempRomFileBuf, done), m);
        uint8_t piece = JournalAgainstFlash(a, b, m);
        if (piece > v) v = piece;
    }
    return v;
}

// What this run knows of a chunk (JournalBlockCovered).
uint8_t ChunkFacts(void*, uint32_t off) {
    return (uint8_t)((KeptChunk(off) ? JOURNAL_KEPT : 0) | (OldRecord(off) ? JOURNAL_HELD : 0));
}

}  // namespace

void KeepStart(void) {
    if (!JournalName(g_RomFileName, g_name, sizeof g_name)) g_name[0] = '\0';
    uint32_t chunks = NumChunks();
    if (!g_name[0]) return;
    RtFile* f = FLASH_OpenFile(g_name, 0);
    if (!f) return;
    FLASH_CloseFile(f);
    g_oldIndex = AllocMem(2 * chunks);
    if (g_oldIndex == FAR_NULL) FatalError(ERROR_MEM_ALLOC, "Out of memory\n");
    uint32_t addr[JOURNAL_MAX_BLOCKS], size[JOURNAL_MAX_BLOCKS];
    uint16_t r = JournalRead(g_name, &g_oldHead, g_oldState, addr, size, g_oldIndex, chunks, FlashChunkBuf);
    if (r == 0) return;
    if (r != 1) CannotRead();
    if (!JournalOfBoard(&g_oldHead, addr, size, g_RomId, RomFileSize, Entries(), BoardBlock, nullptr)) NotThisBoard();
    g_old = true;
    // The board's own kept bytes as the earlier update kept them, and every
    // record against the flash: a record is the board's only where the flash
    // shows its interruption.
    uint32_t crc = 0;
    for (uint32_t off = 0; off < RomFileSize; off += kChunk) {
        uint16_t rec = OldRecord(off);
        bool own = OwnChunk(off, g_oldHead.Options);
        if (!rec && !own) continue;
        uint32_t n = ChunkLen(off);
        // Read at the file offset, as the staging reads it.
        if (!ReadBlk(off, n, FlashChunkBuf, nullptr))
            FatalError(ERROR_READ_FLASH, "Unable to read block: 0x%08lX\n", (unsigned long)off);
        farptr_t bytes = FlashChunkBuf;
        if (rec) {
            if (!JournalReadRecord(g_name, g_oldHead.Blocks, (uint16_t)(rec - 1), off, n, TempRomFileBuf))
                CannotRead();
            if (Compare(n) == 2) NotThisBoard();
            bytes = TempRomFileBuf;
        }
        if (own) crc = JournalCrcFar(crc, bytes, n);
    }
    if (crc != g_oldHead.Fingerprint) NotThisBoard();
}

void KeepNoteFile(farptr_t buf, uint32_t n) {
    uint8_t piece[256];
    for (uint32_t done = 0; done + 4 <= n; done += sizeof piece) {
        uint16_t m = (uint16_t)(n - done < sizeof piece ? n - done : sizeof piece) & ~3u;
        FarGet(piece, FarAdd(buf, done), m);
        for (uint16_t i = 0; i < m; i += 4) g_fileSum += JournalGet32(piece + i);
    }
}

uint16_t KeepStageFromRecovery(uint32_t off, uint32_t size) {
    if (!KeptChunk(off)) return 0;
    uint16_t rec = OldRecord(off);
    if (rec == 0) return 0;
    if (!JournalReadRecord(g_name, g_oldHead.Blocks, (uint16_t)(rec - 1), off, size, FlashChunkBuf))
        CannotRead();
    StoreImage(off, FlashChunkBuf, size);
    return 1;
}

void KeepNoteOwn(uint32_t off, uint32_t size) {
    if (OwnChunk(off, Options())) g_fingerprint = JournalCrcFar(g_fingerprint, FlashChunkBuf, size);
}

void KeepCheckUnfinished(void) {
    if (!g_old) return;
    uint32_t may = BlocksThePassesMayErase();
    for (uint16_t i = 0; i < g_oldHead.Blocks; ++i) {
        if (g_oldState[i] != JOURNAL_ERASE) continue;
        // Finished by this run: a block it may erase, staged wholly from the
        // file or the journal's copies.
        uint32_t first, end;
        BlockChunks(BlockStart(i), BlockSizeOf(i), &first, &end);
        if (JournalBlockCovered(may, i, first, end, ChunkFacts, nullptr)) continue;
        char options[JOURNAL_OPT_TEXT];
        JournalOptionText(g_oldHead.Options, options, sizeof options);
        FatalError(ERROR_JOURNAL_UNFINISHED,
                   "Block 0x%08lX was left unfinished by an earlier update: finish it with TORLEK %s%s\n",
                   (unsigned long)BlockStart(i), g_RomFileName, options);
    }
}

void KeepBeforeErase(uint32_t BlockAddr, uint32_t BlockSize) {
    if (g_firstErase) {
        g_firstErase = false;
        g_mayErase = BlocksThePassesMayErase();
        bool secure = false;
        for (uint16_t i = 0; i < NumBlocks() && !secure; ++i)
            if (PassesMayErase(i) && ErasedWithUnsecuredKept(i)) secure = true;
        if (secure) secure = VerifyToSecure();
        BeginJournal(secure);
    }
    if (!g_secured) {
        uint32_t first, end;
        BlockChunks(BlockAddr, BlockSize, &first, &end);
        bool need = false;
        for (uint32_t off = first; off < end && !need; off += kChunk)
            if (KeptChunk(off) && !InFile(off)) need = true;
        if (need) {
            if (!g_mine) CannotKeep();
            if (VerifyToSecure()) AppendSecured();
            g_secured = true;
        }
    }
    int16_t i = BlockIndex(BlockAddr);
    if (i >= 0) Mark((uint16_t)i, JOURNAL_ERASE);
}

void KeepBlockFinished(uint32_t BlockAddr) {
    int16_t i = BlockIndex(BlockAddr);
    if (i >= 0 && g_mine && (uint16_t)i < g_head.Blocks && g_state[i] == JOURNAL_ERASE) Mark((uint16_t)i, JOURNAL_DONE);
}

void KeepAfterVerifiedFinish(void) {
    if (!g_mine && !g_old) return;
    // Every kept copy of the journal that this run keeps must be in the flash
    // again.
    for (uint32_t off = 0; off < RomFileSize; off += kChunk) {
        bool held = g_mine ? InMine(off) : (OldRecord(off) != 0 && KeptChunk(off));
        if (!held) continue;
        uint32_t n = ChunkLen(off);
        FetchImage(FlashChunkBuf, off, n);
        if (!VerifyBlk(off, n, FlashChunkBuf, nullptr))
            FatalError(ERROR_VERIFY_FLASH, "Block data does not match file: 0x%08lX\n", (unsigned long)off);
    }
    if (RtRemove(g_name) != 0) g_left = true;
}

void KeepEndOfRun(void) {
    if (!g_left) return;
    FatalError(ERROR_JOURNAL_LEFT, "The update is complete, but %s cannot be removed: delete it\n", g_name);
}
