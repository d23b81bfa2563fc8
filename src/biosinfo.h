// What the running BIOS publishes about its flash part, found by signature in
// its segment at F0000h, and the tables it leads to (read in place).
#ifndef TORLEK_BIOSINFO_H
#define TORLEK_BIOSINFO_H

#include "cmdline.h"
#include "errcode.h"
#include "platform.h"

#define BIOS_WINDOW_PHYS 0xF0000u
#define BIOS_WINDOW_SIZE 0xFFFFu
#define ROMID_SIZE 9
#define MAX_BLOCKS 32  // entries of the block table

extern farptr_t m_BIOSBuf;
extern farptr_t m_FlashInfoSeg;
extern farptr_t m_ASFHdr;
extern farptr_t m_IFDHdr;
extern farptr_t FlashFoundTable;
extern farptr_t FlashSupportTable;
extern farptr_t g_BlockInfo;  // BlockInfo_T
extern farptr_t g_MiscInfo;   // MiscInfo_T
extern uint32_t g_RomSize;
extern uint32_t g_RomDisp;
extern uint32_t d_NRamSize;
extern uint32_t d_BBlockSize;
extern char g_RomId[ROMID_SIZE];
extern uint8_t g_MEVER;
extern int16_t MEINFOSigFound;
extern int16_t IFDSigFound;
extern uint32_t g_BlockiFDStart, g_BlockiFDSize, g_BlockiFDEnd;
extern uint32_t g_BlockRealMEStart, g_BlockRealMESize, g_BlockRealMEEnd;
extern uint32_t g_NonCriticalBlockAddrStart, g_NonCriticalBlockAddrSize, g_NonCriticalBlockAddrEnd;
extern int16_t g_RomFileChoice;
// The boot-block count and the NVRAM start as the tables gave them, before
// the corrections (the capture writes the tables as found).
extern uint16_t g_FoundBootBlocks;
extern uint32_t g_FoundNvramStart;

// BlockInfo_T: NumBlocks, NumBootBlocks, then 32 Block_T {StartAddr, Size}.
// MiscInfo_T: NumBlocks, then 2 Block_T.
static inline uint16_t NumBlocks(void) { return FarRead16(g_BlockInfo); }
static inline uint16_t NumBootBlocks(void) { return FarRead16(FarAdd(g_BlockInfo, 2)); }
static inline uint32_t BlockStart(uint16_t i) { return FarRead32(FarAdd(g_BlockInfo, 4 + 8u * i)); }
static inline uint32_t BlockSizeOf(uint16_t i) { return FarRead32(FarAdd(g_BlockInfo, 8 + 8u * i)); }
static inline uint16_t MiscNumBlocks(void) { return FarRead16(g_MiscInfo); }
static inline uint32_t MiscStart(uint16_t i) { return FarRead32(FarAdd(g_MiscInfo, 2 + 8u * i)); }

ErrCode InitBIOSInfo(void);
ErrCode CleanBIOSInfo(void);

#endif
