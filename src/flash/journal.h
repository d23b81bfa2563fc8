// The update journal: one file, TORLEK.JNL in the root folder of the drive
// that holds the ROM file, written before an update's first erase and removed
// when the update has finished. It names the board and the update (ROM ID,
// image size, the ROM file's size and sum, the options), records per block of
// the flash whether the update was to change it, has begun its erase or has
// written it, and keeps a copy of every kept 4 KB chunk (bytes of the board
// that are not the file's) before the block holding it is erased.
//
// This module is the file alone: its layout, reading it whole and checking
// every part of it, writing it. What a run does with it is keep.cpp's.
#ifndef TORLEK_FLASH_JOURNAL_H
#define TORLEK_FLASH_JOURNAL_H

#include <stdint.h>

#include "platform.h"

#define JOURNAL_CHUNK 0x1000u
#define JOURNAL_MAX_BLOCKS 32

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

struct JournalHead_T {
    char RomId[8];
    uint32_t ImageSize;
    uint32_t FileSize;     // the ROM file's size
    uint32_t FileSum;      // the sum of the ROM file's 32-bit words
    uint32_t Options;      // JOURNAL_OPT_*
    uint32_t Fingerprint;  // CRC-32 of the board's own kept bytes (keep.cpp)
    uint16_t Blocks;       // block entries (the BIOS's block table, at most 32)
    uint16_t Records;      // kept chunks
};

// The journal's name for a ROM file name: "D:\TORLEK.JNL" for a name that
// begins with a drive, else "\TORLEK.JNL" (the current drive). 0 when it does
// not fit `size`.
uint16_t JournalName(const char* rom, char* out, uint16_t size);

// Reads the journal `name`: its head, the state, address and size of each
// block (by entry, up to JOURNAL_MAX_BLOCKS) and, per 4 KB chunk of the image (`chunks` entries at
// `index`), 1 + the number of its record or 0. The index is filled only when
// `index` is not FAR_NULL. 0: there is no such file; 1: read whole and sound;
// 2: damaged (a bad CRC or field, a short read, the file cut short).
// `buf` is a 4 KB buffer.
uint16_t JournalRead(const char* name, JournalHead_T* h, uint8_t* state, uint32_t* addr, uint32_t* size,
                     farptr_t index, uint32_t chunks, farptr_t buf);

// Record `rec` (numbered from 0) of the journal into buf (4 KB, zero-padded),
// checked again: 1 when it is sound and holds chunk `off` of `len` bytes.
uint16_t JournalReadRecord(const char* name, uint16_t rec, uint32_t off, uint32_t len, farptr_t buf);

// A new journal: the head with Records = 0 and one entry per block, written
// over any file of that name. 0 when the file cannot be written.
uint16_t JournalCreate(const char* name, const JournalHead_T* h, const uint8_t* state, const uint32_t* addr,
                       const uint32_t* size, farptr_t buf);

// Writes the record of chunk `off` (`len` bytes; buf: the 4 KB of data, zero
// past `len`) as record number `rec` of a journal of `blocks` entries: the data
// first, then its head (through buf). The journal's head still counts the
// records before it until JournalCommit.
uint16_t JournalAppend(const char* name, uint16_t blocks, uint16_t rec, uint32_t off, uint32_t len, farptr_t buf);

// Writes the head again (the record count).
uint16_t JournalCommit(const char* name, const JournalHead_T* h, farptr_t buf);

// Sets the state of block entry i.
uint16_t JournalMark(const char* name, uint16_t i, uint8_t state, farptr_t buf);

// CRC-32 of n bytes (crc: the value so far, 0 to begin).
uint32_t JournalCrc(uint32_t crc, const uint8_t* p, uint32_t n);
uint32_t JournalCrcFar(uint32_t crc, farptr_t p, uint32_t n);

#endif
