// The checks of a ROM file and of its staged image against the running BIOS
// that do not depend on how the bytes are reached: where the ROM ID is looked
// for, the file's ME version records, the module sums of the staged image,
// and where each 4 KB chunk of the image is staged from. Plain values in,
// plain values out, like the plan (plan.h): the program, torlek-rom plan and
// torlek-rom info call the same rules.
#ifndef TORLEK_ROMCHECKS_H
#define TORLEK_ROMCHECKS_H

#include <stdint.h>

#include "flash/modchain.h"
#include "flash/plan.h"

// The range of the ROM file that must hold the ROM ID: the boot blocks, the
// last NumBootBlocks entries of the table, as file offset and size. A table
// that names more boot blocks than blocks has no boot-block range of its own:
// the range is the whole table. 0 when the table names no boot block (no ROM
// ID is looked for), else 1.
uint16_t RomIdRange(const PlanTable_T* t, uint32_t RomDisp, uint32_t* Offset, uint32_t* Size);

// Where the first five characters of the ROM ID (id; NULs for a BIOS without
// one) lie in that range of the source: the first offset from 0 to Size - 9,
// relative to Offset. ROMID_NOT_FOUND when at none, ROMID_UNREADABLE when the
// source fails a read first (pieces of at most 260 bytes).
#define ROMID_NOT_FOUND 0xFFFFFFFFu
#define ROMID_UNREADABLE 0xFFFFFFFEu
uint32_t RomIdFind(const ByteSource* src, uint32_t Offset, uint32_t Size, const uint8_t* id);

// The chunk size of the staging.
#define STAGE_CHUNK 0x1000u

// What the staging takes into the image at one file offset (regions are tested
// at the file offset).
#define STAGE_FILE 0u        // the file's bytes, the flash is not read
#define STAGE_FLASH 1u       // the flash's bytes: they stay as they are
#define STAGE_FLASH_FILE 2u  // the flash is read (it must be readable), the file's bytes staged
struct StageOptions_T {
    uint8_t IfdFromFile;  // /Fd: the descriptor (but for the ME region) from the file
    uint8_t NcFromFile;   // /K: the non-critical area from the file
    uint8_t MeFromFile;   // the file carries a new ME version: the ME region from the file
};
uint8_t StageSource(const PlanRegions_T* r, const StageOptions_T* o, uint32_t Offset);

// The ME version records of a ROM file: in each 4 KB chunk from file offset
// F0000h up, the first "MEINFO" at a position below FFAh of the chunk (all six
// bytes in the chunk); its version is the byte 7 past it, 0 past the end of
// the file. The last chunk that holds one gives the version; any of them
// that differs from the running version makes the ME region the file's.
// The file is read a chunk at a time: pieces of at most 64 bytes inside one
// chunk, then the version byte alone (which may lie in the next chunk). With a
// byte search (find) the chunk is searched for one letter of the signature and
// the six bytes around each read; a chunk where the search or that read fails
// is read in pieces.
#define ME_NONE 0xFFFFFFFFu
struct MeScan_T {
    uint32_t Offset;   // file offset of the last record; ME_NONE when none
    uint32_t Records;  // the chunks that hold one
    uint8_t Version;   // the last record's version
    uint8_t Changed;   // a record's version differs from the running one
};
// A source's byte search: true with *at the offset of the first byte c in
// [off, off + n), off + n when none is; false when those bytes cannot all be read.
typedef bool (*ByteFind)(void* ctx, uint32_t off, uint32_t n, uint8_t c, uint32_t* at);
void ScanMeVersions(const ByteSource* file, uint8_t Running, MeScan_T* s, ByteFind find = nullptr);

// The module sums of a staged image: the chain of modules behind the
// "KYRBIOSC" header (flash/modchain.h), each of whose dwords (header and
// data; of a split module the data of every piece and the last piece's
// header) must add up to 0. A length that is not a multiple of 4 takes in
// the whole last dword; bytes past the image count 0.
//
// A source that holds a window of the image may want to know of a long read
// before it begins: ahead(off, len) is called before one (the header search
// of a 64 KB piece, a sum), ahead(0, 0) after it. nullptr: not told.
typedef void (*ReadAhead)(uint32_t off, uint32_t len);
// The first "KYRBIOSC" that lies wholly inside a 64 KB piece of the image
// (whole pieces only; reads of at most 520 bytes); CHAIN_NONE when none.
uint32_t FindChainHeader(const ByteSource& img, ReadAhead ahead);
// The dword sum of len bytes at off; false when the span leaves the image.
bool SumImageSpan(const ByteSource& img, ReadAhead ahead, uint32_t off, uint32_t len, uint32_t* sum);
// 1 when the image has the header and every module of its chain sums to 0
// (or is not summed) and the chain ends at an end marker; else 0.
uint16_t ModuleSumsGood(const ByteSource& img, ReadAhead ahead);

#endif
