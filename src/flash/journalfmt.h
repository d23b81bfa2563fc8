// The update journal's file read and judged: its layout checked over a source
// of bytes (flash/modchain.h), and the rules by which a run decides what a
// journal left by an earlier update means for this board. Plain values in and
// out; the program reads the file and the flash through adapters
// (flash/journal.cpp, flash/keep.cpp), torlek-rom plan from its vectors.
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
#ifndef TORLEK_FLASH_JOURNALFMT_H
#define TORLEK_FLASH_JOURNALFMT_H

#include <stdint.h>

#include "flash/modchain.h"
#include "flash/plan.h"
#include "flash/romchecks.h"

#define JOURNAL_CHUNK 0x1000u
#define JOURNAL_MAX_BLOCKS 32
#define JOURNAL_HEAD 64u
#define JOURNAL_ENTRY 16u
#define JOURNAL_REC_HEAD 16u
// "TLKJRNL1" and "KREC" as the file's little-endian words.
#define JOURNAL_MAGIC_LO 0x4A4B4C54u
#define JOURNAL_MAGIC_HI 0x314C4E52u
#define JOURNAL_REC_MAGIC 0x4345524Bu

// A block's state in the journal.
enum {
    JOURNAL_NONE = 0,  // not part of the update
    JOURNAL_WAIT = 1,  // the update was to change it and had not begun
    JOURNAL_ERASE = 2, // its erase has begun: erased, or written in part
    JOURNAL_DONE = 3,  // written whole after its erase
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
// how a message tells the technician to run an earlier update again.
#define JOURNAL_OPT_TEXT 24u  // room for all of them
void JournalOptionText(uint32_t o, char* text, uint32_t size);

struct JournalHead_T {
    char RomId[8];
    uint32_t ImageSize;
    uint32_t FileSize;     // the ROM file's size
    uint32_t FileSum;      // the sum of the ROM file's 32-bit words
    uint32_t Options;      // JOURNAL_OPT_*
    uint32_t Fingerprint;  // CRC-32 of the board's own kept bytes
    uint16_t Blocks;       // block entries (the BIOS's block table, at most 32)
    uint16_t Records;      // kept chunks
};

// The little-endian 32-bit word at p (one load on a little-endian machine).
static inline __attribute__((always_inline)) uint32_t JournalGet32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The four state words, by state.
extern const char kJournalStates[4][5];

// CRC-32 of n bytes (crc: the value so far, 0 to begin).
uint32_t JournalCrc(uint32_t crc, const uint8_t* p, uint32_t n);

// File position of record `rec` (numbered from 0) of a journal of `blocks`
// entries; its data follows JOURNAL_REC_HEAD bytes later.
uint32_t JournalRecordPos(uint16_t blocks, uint16_t rec);

// The record at file position pos: true when it is whole and sound (its data
// read in pieces for the CRC), with its image offset and length.
bool JournalRecordAt(const ByteSource* file, uint32_t pos, uint32_t* off, uint32_t* len);

// A sound record, numbered from 0, of the image's 4 KB chunk number `chunk`.
typedef void (*JournalRecordFn)(void* ctx, uint16_t rec, uint32_t chunk);

// The whole journal, checked: the head (magic, CRC, chunk size, at most
// JOURNAL_MAX_BLOCKS entries), each entry (CRC and state word) into state,
// addr and size (JOURNAL_MAX_BLOCKS each), and each counted record, whole,
// sound and inside an image of `chunks` 4 KB chunks, handed to `record` in
// turn. false: damaged (a bad CRC or field, a read that fails, the file cut
// short); what was handed out until then means nothing.
bool JournalParse(const ByteSource* file, uint32_t chunks, JournalHead_T* h, uint8_t* state, uint32_t* addr,
                  uint32_t* size, JournalRecordFn record, void* ctx);

// Entry i of the board's block table: its start address into block[0], its
// size into block[1].
typedef void (*JournalBlockFn)(void* ctx, uint16_t i, uint32_t* block);

// Whether a journal belongs to this board: its ROM ID (8 bytes), image size
// and block table (`blocks` entries, at most JOURNAL_MAX_BLOCKS, each entry's
// address and size).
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
// interruption (every byte FFh or the record's, not all equal), 2 anything
// else: live bytes that are not the record's. Over pieces, the largest
// verdict of its pieces.
uint8_t JournalAgainstFlash(const uint8_t* flash, const uint8_t* rec, uint32_t n);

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

#endif
