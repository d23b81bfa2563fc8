// What the running BIOS publishes about its flash part, found by signature in
// its segment at F0000h, and the tables it leads to (read in place).
#ifndef TORLEK_BIOSINFO_H
#define TORLEK_BIOSINFO_H

#include "cmdline.h"
#include "errcode.h"
#include "flash/biostables.h"
#include "platform.h"

// The facts read from the BIOS's tables, and the descriptor's regions with the
// NVRAM size (the misc table itself is read in place: ReadPlanRegions).
extern BiosFacts_T g_Bios;
extern PlanRegions_T g_BiosRegions;

// Where the tables lie in the BIOS's memory.
extern farptr_t m_BIOSBuf;
extern farptr_t m_FlashInfoSeg;
extern farptr_t m_ASFHdr;
extern farptr_t FlashFoundTable;
extern farptr_t FlashSupportTable;
extern farptr_t g_BlockInfo;  // BlockInfo_T
extern farptr_t g_MiscInfo;   // MiscInfo_T

// Far memory as a byte source; ctx: the far pointer (farptr_t*) it begins at.
bool FarSourceGet(void* ctx, uint32_t off, uint8_t* dst, uint32_t n);

// The facts by the names the program uses.
#define g_RomSize (g_Bios.RomSize)
#define g_RomDisp (g_Bios.RomDisp)
#define d_BBlockSize (g_Bios.BBlockSize)
#define d_NRamSize (g_BiosRegions.NRamSize)
#define g_RomId (g_Bios.RomId)
#define g_MEVER (g_Bios.MeVer)
#define MEINFOSigFound (g_Bios.MeInfo)
#define g_RomFileChoice (g_Bios.RomFileChoice)
#define g_BlockiFDStart (g_BiosRegions.iFDStart)
#define g_BlockiFDEnd (g_BiosRegions.iFDEnd)
#define g_BlockiFDSize (g_BlockiFDEnd - g_BlockiFDStart)
#define g_BlockRealMEStart (g_BiosRegions.MEStart)
#define g_BlockRealMEEnd (g_BiosRegions.MEEnd)
#define g_BlockRealMESize (g_BlockRealMEEnd - g_BlockRealMEStart)
#define g_NonCriticalBlockAddrStart (g_BiosRegions.NonCriticalStart)
#define g_NonCriticalBlockAddrEnd (g_BiosRegions.NonCriticalEnd)
#define g_NonCriticalBlockAddrSize (g_NonCriticalBlockAddrEnd - g_NonCriticalBlockAddrStart)
// The boot-block count and the NVRAM start as the tables gave them, before
// the corrections (the capture writes the tables as found).
#define g_FoundBootBlocks (g_Bios.FoundBootBlocks)
#define g_FoundNvramStart (g_Bios.FoundNvramStart)

// BlockInfo_T: NumBlocks, NumBootBlocks, then 32 Block_T {StartAddr, Size}.
// MiscInfo_T: NumBlocks, then 2 Block_T. Inline but not static: TORLEK.EXE
// keeps one copy of each for all its modules.
inline uint16_t NumBlocks(void) { return FarRead16(g_BlockInfo); }
inline uint16_t NumBootBlocks(void) { return FarRead16(FarAdd(g_BlockInfo, 2)); }
inline uint32_t BlockStart(uint16_t i) { return FarRead32(FarAdd(g_BlockInfo, 4 + 8u * i)); }
inline uint32_t BlockSizeOf(uint16_t i) { return FarRead32(FarAdd(g_BlockInfo, 8 + 8u * i)); }
inline uint16_t MiscNumBlocks(void) { return FarRead16(g_MiscInfo); }
inline uint32_t MiscStart(uint16_t i) { return FarRead32(FarAdd(g_MiscInfo, 2 + 8u * i)); }

ErrCode InitBIOSInfo(void);
ErrCode CleanBIOSInfo(void);

#endif
