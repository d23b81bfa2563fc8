// The update journal: one file, TORLEK.JNL in the root folder of the drive
// that holds the ROM file, written before an update's first erase and removed
// when the update has finished. It names the board and the update (ROM ID,
// image size, the ROM file's size and sum, the options), records per block of
// the flash whether the update was to change it, has begun its erase or has
// written it, and keeps a copy of every kept 4 KB chunk (bytes of the board
// that are not the file's) before the block holding it is erased.
//
// This module is the file alone: writing it, and reading it through the
// checks of flash/journalfmt.h (its layout). What a run does with it is
// keep.cpp's.
#ifndef TORLEK_FLASH_JOURNAL_H
#define TORLEK_FLASH_JOURNAL_H

#include <stdint.h>

#include "flash/journalfmt.h"
#include "platform.h"

// The journal's name for a ROM file name: "D:\TORLEK.JNL" for a name that
// begins with a drive, else "\TORLEK.JNL" (the current drive). 0 when it does
// not fit `size`.
uint16_t JournalName(const char* rom, char* out, uint16_t size);

// Reads the journal `name` (JournalParse): its head, the state, address and
// size of each block (by entry, up to JOURNAL_MAX_BLOCKS) and, per 4 KB chunk
// of the image (`chunks` entries at `index`), 1 + the number of its record or
// 0. 0: there is no such file; 1: read whole and sound; 2: damaged (a bad CRC
// or field, a short read, the file cut short). `buf` is a 4 KB buffer.
uint16_t JournalRead(const char* name, JournalHead_T* h, uint8_t* state, uint32_t* addr, uint32_t* size,
                     farptr_t index, uint32_t chunks, farptr_t buf);

// Record `rec` (numbered from 0) of a journal of `blocks` entries into buf
// (4 KB, zero-padded), checked again: 1 when it is sound and holds chunk `off`
// of `len` bytes.
uint16_t JournalReadRecord(const char* name, uint16_t blocks, uint16_t rec, uint32_t off, uint32_t len, farptr_t buf);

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

// JournalCrc of n bytes of far memory.
uint32_t JournalCrcFar(uint32_t crc, farptr_t p, uint32_t n);

#endif
