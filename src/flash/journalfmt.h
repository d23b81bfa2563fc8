// The update journal's file read and judged: its layout checked over a source
// of bytes (flash/bytesource.h), and the rules by which a run decides what a
// journal left by an earlier update means for this board. Plain values in and
// out; the program reads the file and the flash through adapters
// (flash/journal.cpp, flash/keep.cpp), torlek-rom plan from its vectors.
//
// The file is only ever appended to, in sessions: each session is written
// from one open to its close (DOS writes the file's size into the directory
// at the close) and ends with zeros up to a 512-byte sector boundary, so that
// no later write touches a sector of an earlier session. A power loss inside a
// session leaves that session's sectors missing, short or garbled and the
// earlier sessions whole: the reader takes the file up to its first frame that
// is not whole and sound, and everything past it as never written.
//
// Layout, all numbers little-endian:
//   head (its own session, 36 + 8 * blocks bytes): "TLKJRNL2", the ROM ID
//       (8 bytes), the image size, the chunk size (4096), the number of blocks
//       (the BIOS's block table, at most 32), the salt, then per block its
//       start address and size, then the CRC-32 of all the bytes before it.
//   frames, each a 16-byte header (kind word, two values, the CRC-32 of the
//       header's first 12 bytes and the payload, begun with the salt, so that
//       bytes of another journal left in a reused sector never pass) and a
//       payload:
//     "UPDT" an update begins: options, the blocks it may erase (bit i:
//            block i); payload 96 bytes: the ROM file's size, the sum of its
//            32-bit words, the fingerprint, 4 bytes 0, the ROM file's name as
//            given on the command line (80 bytes, NUL-padded).
//     "KREC" a kept chunk: its image offset and length; payload its 4096
//            bytes, zero-padded.
//     "MARK" a block's state: the block's number and "ERAS" (its erase is
//            about to begin) or "DONE" (written whole, or found equal); no
//            payload.
//   A zero kind word inside a sector is a session's padding: the reader goes
//   on at the next sector.
// A sound frame whose fields are impossible (a record outside the image, a
// mark of no block) is damage, since no interrupted write can make one; so is
// a head that does not read sound while the file holds more than the head's
// own session, or a disk error (not the end of the file) while reading.
#ifndef TORLEK_FLASH_JOURNALFMT_H
#define TORLEK_FLASH_JOURNALFMT_H

#include <stdint.h>

#include "flash/bytesource.h"
#include "flash/plan.h"
#include "flash/romchecks.h"

#define JOURNAL_CHUNK 0x1000u
#define JOURNAL_MAX_BLOCKS 32
#define JOURNAL_SECTOR 512u
#define JOURNAL_FRAME 16u
#define JOURNAL_UPDATE_BYTES 96u
#define JOURNAL_FILE_NAME 80u
#define JOURNAL_NO_HEAD 0xFFFFu
// "TLKJRNL2" as the file's little-endian words.
#define JOURNAL_MAGIC_LO 0x4A4B4C54u
#define JOURNAL_MAGIC_HI 0x324C4E52u
// The frames' kind words and the two mark states.
#define JOURNAL_KIND_UPDATE 0x54445055u  // "UPDT"
#define JOURNAL_KIND_RECORD 0x4345524Bu  // "KREC"
#define JOURNAL_KIND_MARK 0x4B52414Du    // "MARK"
#define JOURNAL_WORD_ERASE 0x53415245u   // "ERAS"
#define JOURNAL_WORD_DONE 0x454E4F44u    // "DONE"

// A block's state in the journal.
enum {
    JOURNAL_NONE = 0,  // not part of the update
    JOURNAL_WAIT = 1,  // the update was to change it and had not begun
    JOURNAL_ERASE = 2, // its erase has begun: erased, or written in part
    JOURNAL_DONE = 3,  // written whole after its erase
};

// What a read of the file found.
enum {
    JOURNAL_ABSENT = 0,  // no file, or no sound head in a file no longer than its first session
    JOURNAL_SOUND = 1,   // a sound head and whatever sound frames follow it
    JOURNAL_DAMAGED = 2, // bytes no interrupted write can explain
};

// The options of the update a journal belongs to.
#define JOURNAL_OPT_P 0x01u
#define JOURNAL_OPT_B 0x02u
#define JOURNAL_OPT_N 0x04u
#define JOURNAL_OPT_K 0x08u
#define JOURNAL_OPT_FD 0x10u
#define JOURNAL_OPT_A 0x20u
#define JOURNAL_OPT_NEW_ME 0x40u

// The command-line words of options `o` (/P /B /N /K /Fd /A), each after a
// blank, into text (`size` bytes, NUL-terminated, cut short when too small):
// how a message tells the technician to run an earlier update again. /P is
// left out where the command line implies it (without /B and /N).
#define JOURNAL_OPT_TEXT 24u  // room for all of them
void JournalOptionText(uint32_t o, char* text, uint32_t size);

struct JournalHead_T {
    char RomId[8];
    uint32_t ImageSize;
    uint32_t Salt;
    uint16_t Blocks;    // block entries (the BIOS's block table, at most 32); JOURNAL_NO_HEAD: none read
    uint16_t Updates;   // sound update frames
    uint16_t Records;   // sound record frames
    // JOURNAL_ABSENT: the file is empty or begins with the journal's magic
    // (its first session cut short), not some other file under the name.
    bool Cut;
    // The latest update: options, the blocks it may erase, then its frame's
    // payload as the file holds it (little-endian, as x86 and the hosts of
    // the tools are).
    uint32_t Options;      // JOURNAL_OPT_*
    uint32_t Wait;
    uint32_t FileSize;     // the ROM file's size
    uint32_t FileSum;      // the sum of the ROM file's 32-bit words
    uint32_t Fingerprint;  // CRC-32 of the board's own kept bytes
    uint32_t Zero;
    char RomFile[JOURNAL_FILE_NAME];
    // Over all frames:
    uint32_t Begun;  // blocks whose state is JOURNAL_ERASE (bit i: block i)
    uint32_t End;    // where the sound frames end: the next session begins here
};
static_assert(__builtin_offsetof(JournalHead_T, RomFile) + JOURNAL_FILE_NAME -
                      __builtin_offsetof(JournalHead_T, FileSize) == JOURNAL_UPDATE_BYTES,
              "an update frame's payload is the head's FileSize to RomFile");

// The little-endian 32-bit word at p, and a store of one (x86 and the hosts
// the tools run on are little-endian and load unaligned words).
static inline __attribute__((always_inline)) uint32_t JournalGet32(const uint8_t* p) {
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
}
static inline __attribute__((always_inline)) void JournalPut32(uint8_t* p, uint32_t v) { __builtin_memcpy(p, &v, 4); }

// CRC-32 of n bytes (crc: the value so far, 0 to begin).
uint32_t JournalCrc(uint32_t crc, const uint8_t* p, uint32_t n);

// The size of the head of a journal of `blocks` blocks, and of a session
// that ends at `pos` once padded.
static inline uint32_t JournalHeadSize(uint16_t blocks) { return 36u + 8u * blocks; }
static inline uint32_t JournalPadded(uint32_t pos) { return (pos + JOURNAL_SECTOR - 1) & ~(JOURNAL_SECTOR - 1); }

// The head of a journal into p (JournalHeadSize(h->Blocks) bytes): h's ROM ID,
// image size, block count and salt, and each block's address and size.
void JournalMakeHead(const JournalHead_T* h, const uint32_t* addr, const uint32_t* size, uint8_t* p);

// A frame's CRC begins with the salt over its header's first 12 bytes
// (JournalFrameCrc) and goes on over its payload (JournalCrc); the header
// (16 bytes: kind, the two values, that CRC) into p.
uint32_t JournalFrameCrc(uint32_t salt, const uint8_t* header12);
void JournalMakeFrame(uint8_t* p, uint32_t kind, uint32_t a, uint32_t b, uint32_t crc);

// The payload of an update frame of h's latest update: 96 bytes from
// &h->FileSize.
static inline const void* JournalUpdatePayload(const JournalHead_T* h) { return &h->FileSize; }

// A sound record frame, numbered from 0, of the image's 4 KB chunk number
// `chunk`, whose data lies at file position `data`.
typedef void (*JournalRecordFn)(void* ctx, uint16_t rec, uint32_t chunk, uint32_t data);

// The whole journal of `file` (its size the file's; a failed read inside it
// is damage), the head checked (magic, CRC, chunk size, at most
// JOURNAL_MAX_BLOCKS blocks), each block's address and size into addr and
// size, its state (over all marks; the latest update's blocks that are not
// begun WAIT) into state (JOURNAL_MAX_BLOCKS each), and each sound record
// inside an image of `chunks` 4 KB chunks handed to `record` in turn (a later
// record of a chunk after an earlier one). `failed`: set by the source when a
// read failed for another reason than the end of the file. JOURNAL_ABSENT,
// JOURNAL_SOUND or JOURNAL_DAMAGED (what was handed out then means nothing).
uint8_t JournalParse(const ByteSource* file, const bool* failed, uint32_t chunks, JournalHead_T* h, uint8_t* state,
                     uint32_t* addr, uint32_t* size, JournalRecordFn record, void* ctx);

// Entry i of the board's block table: its start address into block[0], its
// size into block[1].
typedef void (*JournalBlockFn)(void* ctx, uint16_t i, uint32_t* block);

// Whether a journal belongs to this board's model: its ROM ID (8 bytes),
// image size and block table (`blocks` entries, at most JOURNAL_MAX_BLOCKS,
// each entry's address and size).
bool JournalOfBoard(const JournalHead_T* h, const uint32_t* addr, const uint32_t* size, const char* RomId,
                    uint32_t ImageSize, uint16_t blocks, JournalBlockFn board, void* ctx);

// Where the staging of an update with options `o` (JOURNAL_OPT_*) takes the
// chunk at image offset `off` from (StageSource, flash/romchecks.h).
uint8_t JournalChunkSource(const PlanRegions_T* r, uint32_t off, uint32_t o);

// The chunks whose own bytes name the board: the descriptor and the
// non-critical area as an update with options `o` keeps them (the ME region
// changes under the ME firmware, and is left out): the chunks an update with
// options JournalOwnOptions(o) stages from the flash.
static inline uint32_t JournalOwnOptions(uint32_t o) { return o | JOURNAL_OPT_NEW_ME; }
static inline bool JournalOwnChunk(const PlanRegions_T* r, uint32_t off, uint32_t o) {
    return JournalChunkSource(r, off, JournalOwnOptions(o)) == STAGE_FLASH;
}

// The image chunks a block overlaps: offsets [*first, *end) of an image of
// `ImageSize` bytes placed at RomDisp; none when the block lies outside it.
void JournalBlockChunks(uint32_t BlockAddr, uint32_t BlockSize, uint32_t RomDisp, uint32_t ImageSize,
                        uint32_t* first, uint32_t* end);

// How n bytes of a flash chunk stand to its record: 0 equal, 1 the record's
// interruption (a flash part's erase only sets bits and its write only clears
// them, so an erase or a write of the record's bytes cut short leaves every
// bit that is set in the record set: erased bytes, bytes half erased or half
// written, not all equal), 2 anything else: live bytes that are not the
// record's. Over pieces, the largest verdict of its pieces.
uint8_t JournalAgainstFlash(const uint8_t* flash, const uint8_t* rec, uint32_t n);

// What a sound journal of this board's model is to this board, from what its
// records found on the flash (`seen`: the JournalAgainstFlash verdicts of
// its records, OR-ed: bit 0 a chunk cut short, bit 1 live bytes that are not
// the record's) and whether the board's own bytes (the record's where there
// is one) give its fingerprint.
enum {
    JOURNAL_OTHERS = 0,   // another board's: left alone
    JOURNAL_LOST = 1,     // fits the flash, shows a chunk cut short, yet the fingerprint differs: kept copies lost (31h)
    JOURNAL_CHANGED = 3,  // shows a chunk cut short, and other bytes differ: kept bytes changed since (35h)
    JOURNAL_OURS = 4,     // this board's
};
static inline uint8_t JournalJudge(uint8_t seen, bool fingerprint) {
    if (seen < 2 && fingerprint) return JOURNAL_OURS;
    return (seen & 1) ? seen : JOURNAL_OTHERS;
}

// How a run reaches a sound journal's chunks for its judgement: `record` the
// data position of the journal's record of the chunk at off (0 none); `load`
// the chunk's n bytes of the flash (read at the file offset, as the staging
// reads it) and, rec != 0, of its record at that position, 0 when a read
// failed; after a load, `against` the record's n bytes against the flash's
// (JournalAgainstFlash) and `crc` the sum going on over n bytes of the
// record (record != 0) or of the flash (JournalCrc).
struct JournalChunks_T {
    uint32_t (*record)(void* ctx, uint32_t off);
    uint8_t (*load)(void* ctx, uint32_t off, uint32_t n, uint32_t rec);
    uint8_t (*against)(void* ctx, uint32_t n);
    uint32_t (*crc)(void* ctx, uint32_t crc, uint8_t record, uint32_t n);
    void* ctx;
};

// The judgement (JournalJudge) of a sound journal of this board's model, of
// head h (its latest update's options and fingerprint), over an image of
// `size` bytes: every chunk that update kept on the flash that the
// journal holds a record of, against the flash, and the own chunks' bytes
// (JournalOwnChunk; the record's where there is one) summed as the
// fingerprint is. JOURNAL_UNLOADED when a chunk's load failed. Inline: the
// program's reads, its only caller there, become the loop's body.
#define JOURNAL_UNLOADED 0xFFu
__attribute__((always_inline)) inline uint8_t JournalOwnership(const JournalHead_T* h, const PlanRegions_T* r,
                                                               uint32_t size, const JournalChunks_T* io) {
    const uint32_t o = h->Options;
    uint32_t crc = 0;
    uint8_t seen = 0;
    for (uint32_t off = 0; off < size; off += JOURNAL_CHUNK) {
        if (JournalChunkSource(r, off, o) != STAGE_FLASH) continue;
        uint32_t rec = io->record(io->ctx, off);
        bool own = JournalOwnChunk(r, off, o);
        if (!rec && !own) continue;
        uint32_t n = size - off < JOURNAL_CHUNK ? size - off : JOURNAL_CHUNK;
        if (!io->load(io->ctx, off, n, rec)) return JOURNAL_UNLOADED;
        if (rec) seen |= io->against(io->ctx, n);
        if (own) crc = io->crc(io->ctx, crc, rec != 0, n);
    }
    return JournalJudge(seen, crc == h->Fingerprint);
}

// What a run knows of the chunk at image offset `off`: JOURNAL_KEPT when it
// stages the chunk from the flash, JOURNAL_HELD when the journal has a record
// of it.
#define JOURNAL_KEPT 1u
#define JOURNAL_HELD 2u
typedef uint8_t (*JournalChunkFn)(void* ctx, uint32_t off);

// Whether this run finishes block `i` that an earlier update left with its
// erase begun: a block the passes may erase (bit i of `may`) whose chunks
// [first, end) the staging takes wholly from the file or the journal's
// records (no chunk kept but not held).
bool JournalBlockCovered(uint32_t may, uint16_t i, uint32_t first, uint32_t end, JournalChunkFn chunk, void* ctx);

// The journal's file name for a board whose update has fingerprint `fp`:
// "TK" and six hexadecimal digits ("TK1A2B3C.JNL"), the digits `bump` further
// on (modulo 2^24) when that name is taken by another board's journal.
// `out` holds 13 bytes.
void JournalFileName(uint32_t fp, uint32_t bump, char* out);

#endif
