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
#include "flash/refusal.h"
#include "flash/regions.h"
#include "flash/romchecks.h"

namespace {

const uint32_t kChunk = JOURNAL_CHUNK;
// Names tried for a new journal when its own is taken by another board's
// (or by a journal of no begun block: it stays until its board's next run).
const uint32_t kNameTries = 64;

// The journal this run reads and writes: "D:\\TKxxxxxx.JNL" at the most.
#define PATH_SIZE 16
char g_path[PATH_SIZE];

// The journal of this board found at the start: an earlier update's, read
// into g_head until this run's update takes its place there.
JournalHead_T g_head;
bool g_old;
uint8_t g_oldState[JOURNAL_MAX_BLOCKS];
farptr_t g_oldIndex = FAR_NULL;  // per chunk: the file position of its record's data, 0 = none

// This run's writing of it.
bool g_open;     // the journal is on the disk and this run writes it
bool g_created;  // this run made the file
bool g_lost;     // a write failed after the first erase: the run went on without it
bool g_begun;    // the first erase has been asked for
uint32_t g_end;  // where the next session goes
uint8_t g_state[JOURNAL_MAX_BLOCKS];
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

uint32_t OldRecord(uint32_t off) {
    return g_old ? FarRead32(FarAdd(g_oldIndex, 4 * (off / kChunk))) : 0;
}

// A kept chunk that the journal on the disk holds: once this run secured its
// kept chunks, every one; before, those of the earlier update.
bool InFile(uint32_t off) { return g_secured || OldRecord(off) != 0; }

int16_t BlockIndex(uint32_t BlockAddr) {
    for (uint16_t i = 0; i < Entries(); ++i)
        if (BlockStart(i) == BlockAddr) return (int16_t)i;
    return -1;
}

// The chunks overlapping a block: image offsets [*first, *end).
__attribute__((noinline)) void BlockChunks(uint32_t BlockAddr, uint32_t BlockSize, uint32_t* first, uint32_t* end) {
    JournalBlockChunks(BlockAddr, BlockSize, g_RomDisp, RomFileSize, first, end);
}

[[noreturn]] void CannotWrite() { FatalError(ERROR_WRITE_FILE, "Unable to write the update journal %s\n", g_path); }
[[noreturn]] void CannotRead(const char* path) {
    FatalError(REFUSAL(JOURNAL_UNREADABLE), path);
}

// A write of the journal failed. Before the first erase the run stops and
// takes back the file it made; from then on it goes on without the journal,
// so that no block is left erased, and says so at the end.
void Failed() {
    if (!g_begun) {
        if (g_created) RtRemove(g_path);
        CannotWrite();
    }
    g_lost = true;
}

bool Writing() { return g_open && !g_lost; }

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

// Every kept chunk to secure, read again and compared with the staged copy:
// 1 when there is one.
bool VerifyToSecure() {
    bool any = false;
    for (uint32_t off = 0; off < RomFileSize; off += kChunk) {
        if (!ToSecure(off)) continue;
        uint32_t n = ChunkLen(off);
        FetchImage(FlashChunkBuf, off, n);
        if (!VerifyBlk(off, n, FlashChunkBuf, nullptr))
            FatalError(REFUSAL(READ_FLASH), (unsigned long)off);
        any = true;
    }
    return any;
}

// A session of the journal: this run's update when `update`, then every kept
// chunk to secure (VerifyToSecure first) when `secure`.
void Session(bool update, bool secure) {
    RtFile* f = JournalOpen(g_path, g_end);
    if (!f) return Failed();
    g_open = true;
    uint16_t ok = !update || JournalPutUpdate(f, &g_end, &g_head, FlashChunkBuf);
    for (uint32_t off = 0; secure && ok && off < RomFileSize; off += kChunk) {
        if (!ToSecure(off)) continue;
        FarFill(FlashChunkBuf, 0, (uint16_t)kChunk);
        FetchImage(FlashChunkBuf, off, ChunkLen(off));
        ok = JournalPutRecord(f, &g_end, g_head.Salt, off, ChunkLen(off), FlashChunkBuf);
    }
    if (!JournalClose(f, &g_end, ok, FlashChunkBuf)) return Failed();
    if (secure) g_secured = true;
}

// A salt for a new journal: what the clock and the timer say now, with the
// board's own bytes and the file's, so that no other journal's frames pass
// its checks.
uint32_t Salt() {
    uint32_t v[5];
    MachRegs r = {};
    r.eax = 0x2C00;
    MachInt(0x21, &r);
    v[0] = r.ecx << 16 | (r.edx & 0xFFFF);
    r.eax = 0x2A00;
    MachInt(0x21, &r);
    v[1] = r.ecx << 16 | (r.edx & 0xFFFF);
    v[2] = FarRead32(MK_FP(0x40, 0x6C));
    v[3] = g_fingerprint;
    v[4] = g_fileSum;
    return JournalCrc(0, (const uint8_t*)v, sizeof v);
}

// Whether a file of that name is on the disk.
bool Exists(const char* path) {
    RtFile* f = FLASH_OpenFile(path, 0);
    FLASH_CloseFile(f);
    return f != nullptr;
}

// This run's journal, before its first erase: the earlier one of this board
// goes on, or a new file is made under the board's name. Then the update and,
// when `secure`, every kept chunk to secure now.
void BeginJournal(bool secure) {
    for (int i = 0; i < 8; ++i) g_head.RomId[i] = g_RomId[i];
    g_head.ImageSize = RomFileSize;
    g_head.Blocks = Entries();
    g_head.FileSize = RomFileSize;
    g_head.FileSum = g_fileSum;
    g_head.Options = Options();
    g_head.Fingerprint = g_fingerprint;
    g_head.Wait = g_mayErase;
    g_head.Zero = 0;
    FarFill(FlashChunkBuf, 0, sizeof g_head.RomFile);
    FarGet(g_head.RomFile, FlashChunkBuf, sizeof g_head.RomFile);
    RtStrCopy(g_head.RomFile, g_Facts.RomFileName, sizeof g_head.RomFile);
    for (uint16_t i = 0; i < g_head.Blocks; ++i) {
        g_state[i] = PassesMayErase(i) ? JOURNAL_WAIT : JOURNAL_NONE;
        if (g_old && g_oldState[i] == JOURNAL_ERASE) g_state[i] = JOURNAL_ERASE;
    }
    if (g_old) {
        g_end = g_head.End;
    } else {
        g_head.Salt = Salt();
        char name[13];
        uint32_t bump = 0;
        do {
            JournalFileName(g_fingerprint, bump, name);
            if (!JournalPath(g_Facts.RomFileName, name, g_path, sizeof g_path)) CannotWrite();
        } while (Exists(g_path) && ++bump < kNameTries);
        if (bump == kNameTries) CannotWrite();
        uint32_t addr[JOURNAL_MAX_BLOCKS], size[JOURNAL_MAX_BLOCKS];
        for (uint16_t i = 0; i < g_head.Blocks; ++i) {
            addr[i] = BlockStart(i);
            size[i] = BlockSizeOf(i);
        }
        g_created = true;
        if (!JournalCreate(g_path, &g_head, addr, size, FlashChunkBuf)) Failed();
        g_end = JournalPadded(JournalHeadSize(g_head.Blocks) + 4);
    }
    Session(true, secure);
}

void Mark(uint16_t i, uint8_t state) {
    if (!Writing() || i >= g_head.Blocks) return;
    if (!JournalMark(g_path, &g_end, g_head.Salt, i, state, FlashChunkBuf)) return Failed();
    g_state[i] = state;
}

// Entry i of the BIOS's block table: {StartAddr, Size}.
void BoardBlock(void*, uint16_t i, uint32_t* block) { FarGet(block, FarAdd(g_BlockInfo, 4 + 8u * i), 8); }

// The judgement's reads of a sound journal at `path` (JournalOwnership): the
// flash chunk into FlashChunkBuf, its record into TempRomFileBuf.
uint32_t OldRecordOf(void*, uint32_t off) { return OldRecord(off); }

uint8_t LoadChunk(void* path, uint32_t off, uint32_t n, uint32_t rec) {
    if (!ReadBlk(off, n, FlashChunkBuf, nullptr))
        FatalError(REFUSAL(READ_FLASH), (unsigned long)off);
    if (rec && !JournalReadRecord((const char*)path, g_head.Salt, rec, off, n, TempRomFileBuf))
        CannotRead((const char*)path);
    return 1;
}

// How the flash chunk (FlashChunkBuf) stands to its record (TempRomFileBuf)
// (JournalAgainstFlash).
uint8_t Compare(void*, uint32_t n) {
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

uint32_t ChunkCrc(void*, uint32_t crc, uint8_t record, uint32_t n) {
    return JournalCrcFar(crc, record ? TempRomFileBuf : FlashChunkBuf, n);
}

// What the sound journal just read (g_head, g_oldIndex) at `path` is to this
// board.
uint8_t OwnsJournal(const char* path) {
    g_old = true;  // for OldRecord
    PlanRegions_T r;
    ReadPlanRegions(&r);
    const JournalChunks_T io = {OldRecordOf, LoadChunk, Compare, ChunkCrc, (void*)path};
    uint8_t v = JournalOwnership(&g_head, &r, RomFileSize, &io);
    g_old = v == JOURNAL_OURS;
    return v;
}

// What this run knows of a chunk (JournalBlockCovered).
uint8_t ChunkFacts(void*, uint32_t off) {
    return (uint8_t)((KeptChunk(off) ? JOURNAL_KEPT : 0) | (OldRecord(off) ? JOURNAL_HELD : 0));
}

}  // namespace

void KeepStart(void) {
    // Every journal on the disk: the one that is this board's is the run's;
    // another board's is left alone.
    char pattern[PATH_SIZE], name[13], suspect[PATH_SIZE];
    uint8_t why = 0;
    if (!JournalPath(g_Facts.RomFileName, "TK*.JNL", pattern, sizeof pattern) || RtFindFirst(pattern, name) != 0) return;
    uint32_t chunks = NumChunks();
    g_oldIndex = AllocMem(4 * chunks);
    if (g_oldIndex == FAR_NULL) FatalError(REFUSAL(OUT_OF_MEMORY));
    // The pattern's room holds each name found: 4Fh goes on from the DTA.
    char* path = pattern;
    do {
        if (!JournalPath(g_Facts.RomFileName, name, path, sizeof pattern)) continue;
        uint32_t addr[JOURNAL_MAX_BLOCKS], size[JOURNAL_MAX_BLOCKS];
        uint8_t r = JournalRead(path, &g_head, g_oldState, addr, size, g_oldIndex, chunks, FlashChunkBuf);
        // A journal cut short in its first two sessions (no sound head, or
        // no update after it): nothing was begun under it and it keeps
        // nothing; it goes (not in a dry run, which writes nothing). A file
        // that does not begin as a journal stays as it is.
        if (r == JOURNAL_ABSENT || (r == JOURNAL_SOUND && !g_head.Updates)) {
            if (!g_DRY_RUN && (r == JOURNAL_SOUND || g_head.Cut)) RtRemove(path);
            continue;
        }
        bool model = g_head.Blocks != JOURNAL_NO_HEAD &&
                     JournalOfBoard(&g_head, addr, size, g_RomId, RomFileSize, Entries(), BoardBlock, nullptr);
        // Damage may hide this board's bytes, unless the head names another model.
        if (r == JOURNAL_DAMAGED && (model || g_head.Blocks == JOURNAL_NO_HEAD)) CannotRead(path);
        if (r != JOURNAL_SOUND || !model) continue;
        uint8_t v = OwnsJournal(path);
        if (v == JOURNAL_OURS) {
            RtStrCopy(g_path, path, sizeof g_path);
            return;
        }
        if (v != JOURNAL_OTHERS && !why) {
            why = v;
            RtStrCopy(suspect, path, sizeof suspect);
        }
    } while (RtFindNext(name) == 0);
    // None is this board's, but one shows a kept chunk of it cut short.
    if (why == JOURNAL_LOST) CannotRead(suspect);
    if (why == JOURNAL_CHANGED)
        FatalError(REFUSAL(JOURNAL_FOREIGN), suspect);
}

void KeepNoteFile(farptr_t buf, uint32_t n) {
    uint32_t words[64];
    // Summed in a register, four words a turn, and stored once.
    uint32_t sum = g_fileSum;
    for (uint32_t done = 0; done + 4 <= n; done += sizeof words) {
        uint16_t m = (uint16_t)(n - done < sizeof words ? n - done : sizeof words) & ~3u;
        FarGet(words, FarAdd(buf, done), m);
        const uint32_t *w = words, *e = words + m / 4;
        for (; e - w >= 4; w += 4) sum += w[0] + w[1] + w[2] + w[3];
        for (; w < e; ++w) sum += *w;
    }
    g_fileSum = sum;
}

uint16_t KeepStageFromRecovery(uint32_t off, uint32_t size) {
    if (!KeptChunk(off)) return 0;
    uint32_t rec = OldRecord(off);
    if (rec == 0) return 0;
    if (!JournalReadRecord(g_path, g_head.Salt, rec, off, size, FlashChunkBuf)) CannotRead(g_path);
    StoreImage(off, FlashChunkBuf, size);
    return 1;
}

void KeepNoteOwn(uint32_t off, uint32_t size) {
    if (OwnChunk(off, Options())) g_fingerprint = JournalCrcFar(g_fingerprint, FlashChunkBuf, size);
}

void KeepCheckUnfinished(void) {
    if (!g_old) return;
    uint32_t may = BlocksThePassesMayErase();
    for (uint16_t i = 0; i < g_head.Blocks; ++i) {
        if (g_oldState[i] != JOURNAL_ERASE) continue;
        // Finished by this run: a block it may erase, staged wholly from the
        // file or the journal's copies.
        uint32_t first, end;
        BlockChunks(BlockStart(i), BlockSizeOf(i), &first, &end);
        if (JournalBlockCovered(may, i, first, end, ChunkFacts, nullptr)) continue;
        char options[JOURNAL_OPT_TEXT];
        JournalOptionText(g_head.Options, options, sizeof options);
        FatalError(REFUSAL(JOURNAL_UNFINISHED), (unsigned long)BlockStart(i), g_head.RomFile, options);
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
    if (!g_secured && Writing()) {
        uint32_t first, end;
        BlockChunks(BlockAddr, BlockSize, &first, &end);
        bool need = false;
        for (uint32_t off = first; off < end && !need; off += kChunk)
            if (KeptChunk(off) && !InFile(off)) need = true;
        if (need && VerifyToSecure()) Session(false, true);
        if (need) g_secured = true;
    }
    int16_t i = BlockIndex(BlockAddr);
    if (i >= 0) Mark((uint16_t)i, JOURNAL_ERASE);
    g_begun = true;
}

void KeepBlockFinished(uint32_t BlockAddr) {
    int16_t i = BlockIndex(BlockAddr);
    if (i >= 0 && (uint16_t)i < g_head.Blocks && g_state[i] == JOURNAL_ERASE) Mark((uint16_t)i, JOURNAL_DONE);
}

void KeepAfterVerifiedFinish(void) {
    if (!g_open && !g_old) return;
    // Every kept copy of the journal that this run keeps must be in the flash
    // again: the earlier update's, and those this run secured (the kept
    // chunks of the blocks it may erase that the earlier one did not hold).
    for (uint32_t off = 0; off < RomFileSize; off += kChunk) {
        if (!KeptChunk(off) || !(OldRecord(off) || (g_secured && ChunkMayBeErased(off)))) continue;
        uint32_t n = ChunkLen(off);
        FetchImage(FlashChunkBuf, off, n);
        if (!VerifyBlk(off, n, FlashChunkBuf, nullptr))
            FatalError(ERROR_VERIFY_FLASH, "Block data does not match file: 0x%08lX\n", (unsigned long)off);
    }
    if (RtRemove(g_path) != 0) g_left = true;
}

void KeepEndOfRun(void) {
    if (g_left)
        FatalError(ERROR_JOURNAL_LEFT, "The update is complete, but %s cannot be removed: delete it\n", g_path);
    if (g_lost)
        FatalError(ERROR_JOURNAL_NOT_KEPT, "The update is complete, but the update journal %s could not be kept\n",
                   g_path);
}
