// The BIOS's flash tables: the signatures of its segment at F0000h (the flash
// header "$AAF"/"$ASF", "MEINFO", "$iFD", "$FPV", "_TG_", the vendor's ROM
// file selector) and the tables of the flash information segment the header
// points to (found table, support table, block table, misc table), read into
// one record of facts, with the corrections and the usability check of the
// block table applied.
//
// Nothing here touches the machine: the window and the information segment
// are byte sources, plain values come out. The program (src/biosinfo.cpp)
// reads through far memory in steps between which it talks to the flash
// service, whose command record may lie in this memory: BiosScanWindow before
// the service is set up, BiosScanFlashInfo and BiosReadTables after it (the
// program then writes the corrections back into the BIOS's tables and checks
// the table as they hold it), BiosReadRomId after the first read of the flash.
// The host tools read it all at once from physical memory (BiosReadAll).
#ifndef TORLEK_BIOSTABLES_H
#define TORLEK_BIOSTABLES_H

#include <stdint.h>

#include "flash/bytesource.h"
#include "flash/plan.h"

#define BIOS_WINDOW_PHYS 0xF0000u
#define BIOS_WINDOW_SIZE 0xFFFFu
#define BIOS_NOT_FOUND 0xFFFFFFFFu
#define ROMID_SIZE 9

// Why the BIOS's tables cannot be used, in the order of the checks.
#define BIOS_TABLES_OK 0
#define BIOS_NO_HEADER 1        // neither "$AAF" nor "$ASF" in the window
#define BIOS_WRITE_PROTECT 2    // a "$FPV" whose flag byte is set
#define BIOS_TOO_MANY_BLOCKS 3  // a block count above the table's 32 entries
#define BIOS_TABLE_UNUSABLE 4   // the corrected table fails PlanTableUsable

// The window F0000h..FFFFEh, read in pieces through a byte source whose offset
// 0 is F0000h (the source is asked for up to 256 bytes at a time; it must stay
// while the window is in use). A piece overlaps the next by the longest
// signature, so every start offset is tested once. Bytes past the end of the
// window read as 0. Signatures are NUL-terminated.
struct BiosWindow_T {
    const ByteSource* src;
    uint32_t piece_start;
    uint16_t piece_len;
    uint8_t piece[256];
};
void BiosWindowOpen(BiosWindow_T* w, const ByteSource* src);
uint8_t BiosWindowAt(BiosWindow_T* w, uint32_t off);
bool BiosWindowMatches(BiosWindow_T* w, uint32_t off, const char* sig);
// First start offset >= from at which sig lies wholly below window offset
// FFFEh, or BIOS_NOT_FOUND.
uint32_t BiosWindowFind(BiosWindow_T* w, const char* sig, uint32_t from);

struct BiosFacts_T {
    // The window (BiosScanWindow).
    uint32_t Header;       // window offset of the first "$AAF" or "$ASF"; BIOS_NOT_FOUND
    uint8_t HeaderData;    // header byte 04h: where the header's data begins, from the header
    uint16_t SmiPort;      // header word 0Ch
    uint8_t RomFileChoice; // 1, or 2 when the vendor's selector is not "1"
    uint8_t MeInfo;        // "MEINFO" found (and the descriptor names an ME region)
    uint8_t MeVer;         // its version byte
    uint32_t IfdHeader;    // window offset of "$iFD"; BIOS_NOT_FOUND
    uint8_t IfdFound;      // "$iFD" found with a descriptor of some size
    // BiosScanFlashInfo.
    uint16_t FoundOff;     // header word 08h: the found table in the information segment
    uint16_t InfoPara;     // header word 0Ah: the paragraph of the information segment
    // The information segment (BiosReadTables).
    uint16_t SupportOff;   // found table word 00h
    uint16_t BlockOff;     // support table word 0Ah
    uint16_t MiscOff;      // support table word 0Ch
    uint32_t RomSize;      // support table word 06h, in KB, as bytes
    uint32_t RomDisp;      // where the ROM begins below 1 MB (0 above 1 MB)
    uint32_t BBlockSize;   // found table dword 08h
    // The boot-block count and the NVRAM start as the tables gave them, and
    // what the corrections changed (PLAN_FIXED_*).
    uint16_t FoundBootBlocks;
    uint32_t FoundNvramStart;
    uint16_t Fixed;
    // BiosReadAll: the ROM ID (BiosReadRomId), NULs when there is none.
    char RomId[ROMID_SIZE];
    uint8_t RomIdFound;
    uint8_t Refusal;  // BIOS_TABLES_OK or the check that failed
};

// The signatures of the window: the header, its data and SMI port, the
// vendor's selector, the ME version, the descriptor's regions (into *r: iFD,
// ME, non-critical). Sets Refusal to BIOS_NO_HEADER when there is no header.
// *f and *r start all zero.
void BiosScanWindow(BiosWindow_T* w, BiosFacts_T* f, PlanRegions_T* r);
// With a header: where the information segment and its found table are, and
// the write protection ("$FPV" with its flag byte set). Returns the refusal
// (BIOS_WRITE_PROTECT, also in f->Refusal).
uint8_t BiosScanFlashInfo(BiosWindow_T* w, BiosFacts_T* f);
// A block table at off in s: NumBlocks as it says, at most PLAN_MAX_BLOCKS
// entries read, the rest of *t zero.
void BiosReadBlockTable(const ByteSource* s, uint32_t off, PlanTable_T* t);
// The tables of the information segment (a source whose offset 0 is the
// paragraph f->InfoPara): the sizes, the block table into *t, the misc table
// into *r, then the corrections. Returns the refusal (also in f->Refusal):
// BIOS_TOO_MANY_BLOCKS, before any correction. The caller then checks the
// table as it stands with PlanTableUsable (BIOS_TABLE_UNUSABLE): the program
// checks the BIOS's tables after it wrote the corrections back into them,
// which the passes read from then on.
uint8_t BiosReadTables(const ByteSource* info, BiosFacts_T* f, PlanTable_T* t, PlanRegions_T* r);
// The ROM ID: the 8 characters after the first "_TG_" and a NUL into id
// (ROMID_SIZE bytes); 1 when there is one, else 0 and id is left as it is.
uint8_t BiosReadRomId(BiosWindow_T* w, char* id);

// Everything at once, over physical memory (offset = physical address, up to
// 10FFEFh): the window, the write protection refused before the tables, the
// tables, the ROM ID. Returns the refusal.
struct BiosTables_T {
    BiosFacts_T facts;
    PlanTable_T table;
    PlanRegions_T regions;
};
uint8_t BiosReadAll(const ByteSource* phys, BiosTables_T* b);

#endif
