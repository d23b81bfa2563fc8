// The update journal: one file per board and disk, \TKxxxxxx.JNL in the root
// folder of the drive that holds the ROM file, written before an update's
// first erase and removed when the update has finished. It names the board
// and each update run on it (ROM ID, image size, block table; the ROM file,
// its size and sum, the options), marks each block before its erase and after
// its write, and keeps a copy of every kept 4 KB chunk (bytes of the board
// that are not the file's) before the block holding it is erased. It is only
// ever appended to, one session from an open to its close at a time (its
// layout, and why, is flash/journalfmt.h's).
//
// This module is the file alone: finding, reading and writing it. What a run
// does with it is keep.cpp's.
#ifndef TORLEK_FLASH_JOURNAL_H
#define TORLEK_FLASH_JOURNAL_H

#include <stdint.h>

#include "flash/journalfmt.h"
#include "platform.h"
#include "rt/rt.h"

// The path of the journal file `name` (8.3) for a ROM file name: "D:\NAME"
// for a ROM file name that begins with a drive, else "\NAME" (the current
// drive). 0 when it does not fit `size`.
uint16_t JournalPath(const char* rom, const char* name, char* out, uint16_t size);

// Reads the journal at `path` (JournalParse): its head, the state, address
// and size of each block (by entry, up to JOURNAL_MAX_BLOCKS) and, per 4 KB
// chunk of the image (`chunks` 32-bit entries at `index`), the file position
// of its record's data, 0 for none. JOURNAL_ABSENT also when there is no such
// file. `buf` is a 4 KB buffer.
uint8_t JournalRead(const char* path, JournalHead_T* h, uint8_t* state, uint32_t* addr, uint32_t* size,
                    farptr_t index, uint32_t chunks, farptr_t buf);

// The record whose data lies at `pos` of a journal with salt `salt` into buf
// (4 KB, zero-padded), checked again: 1 when it is sound and holds chunk
// `off` of `len` bytes.
uint16_t JournalReadRecord(const char* path, uint32_t salt, uint32_t pos, uint32_t off, uint32_t len, farptr_t buf);

// A new journal: the file created and its head written in a session of its
// own. 0 when that cannot be done.
uint16_t JournalCreate(const char* path, const JournalHead_T* h, const uint32_t* addr, const uint32_t* size,
                       farptr_t buf);

// A session of the journal at `path`, at *pos (the end of its sound frames;
// whatever lies past it is cut off first). NULL when it cannot be opened.
RtFile* JournalOpen(const char* path, uint32_t pos);
// The frames of a session, each at *pos, which moves past it. 0 when the
// write failed. JournalPutRecord writes the 4 KB at buf (zero past `len`)
// as the record of chunk `off`; buf is any 4 KB buffer for the others.
uint16_t JournalPutUpdate(RtFile* f, uint32_t* pos, const JournalHead_T* h, farptr_t buf);
uint16_t JournalPutRecord(RtFile* f, uint32_t* pos, uint32_t salt, uint32_t off, uint32_t len, farptr_t buf);
// The session's end: zeros up to the next sector and the close. 1 when the
// file took all of it.
uint16_t JournalClose(RtFile* f, uint32_t* pos, uint16_t ok, farptr_t buf);

// A session of one mark: block i is to be erased (JOURNAL_ERASE) or is
// finished (JOURNAL_DONE).
uint16_t JournalMark(const char* path, uint32_t* pos, uint32_t salt, uint16_t i, uint8_t state, farptr_t buf);

// JournalCrc of n bytes of far memory.
uint32_t JournalCrcFar(uint32_t crc, farptr_t p, uint32_t n);

#endif
