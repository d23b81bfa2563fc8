// The program driver: exit and error reports, progress lines, the CMOS
// defaults request, the ROM file, the save of the flash. The phases of an
// update (staging, checksums, the flash passes) are in phases.h.
#ifndef TORLEK_FLASH_H
#define TORLEK_FLASH_H

#include "cmdline.h"
#include "errcode.h"
#include "flashifc.h"
#include "platform.h"
#include "rt/rt.h"

// --- errors and exit ---------------------------------------------------------------
// The pending error text. Large enough for every message with a 127-character
// file name; longer texts are cut to it.
#define ERR_STR_SIZE 160
extern char m_ErrStr[ERR_STR_SIZE];
void SetErr(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void PrintErr(void);
// SetErr, PrintErr and KROExit in one.
[[noreturn]] void FatalError(ErrCode code, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Ends the run with the outcome given; the exit status is its code's value.
[[noreturn]] void KROExit(ErrCode exitcode);
ErrCode CleanAll(ErrCode exitcode);
uint8_t QUIB_Control(int8_t data);

// --- progress ----------------------------------------------------------------------
extern uint32_t InitLoc;
void DisplayCommonProgress(uint32_t CurLoc, uint32_t MaxSize, const char* str);
void DisplayReadFileProgress(uint32_t CurLoc, uint32_t MaxSize);
void DisplayReadProgress(uint32_t CurLoc, uint32_t MaxSize);
void DisplayWriteProgress(uint32_t CurLoc, uint32_t MaxSize);
void DisplayEraseProgress(uint32_t CurLoc, uint32_t MaxSize);
void DisplayVerifyProgress(uint32_t CurLoc, uint32_t MaxSize);
void DisplayVerifyBBProgress(uint32_t CurLoc, uint32_t MaxSize);
void DisplayWriteBBProgress(uint32_t CurLoc, uint32_t MaxSize);
void DisplayEraseBBProgress(uint32_t CurLoc, uint32_t MaxSize);

// --- the CMOS defaults request -----------------------------------------------------
#define CMOS_TABLE_SIZE 212
#define CMOS_REQ_SIZE 236
extern farptr_t LnIntBuf;
extern uint32_t LnIntBufPhyAddr;
extern uint16_t g_LnSegment;
extern uint16_t g_LnOffset;
extern farptr_t CMOSDataAddr;
extern uint8_t Checksum;
// Builds the request from a table of 212 bytes and the byte after it.
void BuildCmosDefaultsReq(const uint8_t* table, uint8_t checksum);

// --- the ROM file -------------------------------------------------------------------
extern RtFile* pRomFile;
extern uint32_t RomFileSize;
uint16_t OpenROMFile(void);
uint16_t CloseROMFile(void);
ErrCode ValidateRomFile(void);
uint16_t ValidateRomFileSize(void);
ErrCode ChecksumRomFileBootBlock(void);

// --- saving the flash ---------------------------------------------------------------
void SaveFlashToFile(void);

#endif
