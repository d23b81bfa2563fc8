// BIOS flash information: the BIOS's tables read in place through far memory
// by the rules of flash/biostables.h, in its steps, between which the program
// sets up the flash service and writes the corrections back into the tables;
// and, for the current CMOS defaults, the request handed to the BIOS later.
#include "biosinfo.h"

#include "cmdline.h"
#include "dos/memmgr.h"
#include "errcode.h"
#include "flash/flash.h"
#include "flash/refusal.h"
#include "flash/regions.h"
#include "flashifc.h"
#include "rt/rt.h"
#include "smiifc.h"

BiosFacts_T g_Bios;
PlanRegions_T g_BiosRegions;
farptr_t m_BIOSBuf;
farptr_t m_FlashInfoSeg;
farptr_t m_ASFHdr;
farptr_t FlashFoundTable;
farptr_t FlashSupportTable;
farptr_t g_BlockInfo;
farptr_t g_MiscInfo;

bool FarSourceGet(void* ctx, uint32_t off, uint8_t* dst, uint32_t n) {
    FarGet(dst, FarAdd(*(const farptr_t*)ctx, off), (uint16_t)n);
    return true;
}

namespace {

const ByteSource kWindow = {FarSourceGet, &m_BIOSBuf, BIOS_WINDOW_SIZE};
const ByteSource kFlashInfo = {FarSourceGet, &m_FlashInfoSeg, BIOS_WINDOW_SIZE};

// The window, read in pieces (the CMOS defaults are searched in it too).
BiosWindow_T g_scan;

// The table that follows a failsafe "$SDS" structure: past two lists of 16-bit
// words, each ended by a zero word. A structure whose lists or table would run
// past the end of the window cannot be used.
uint32_t FailsafeTable(uint32_t sig) {
    uint32_t off = sig + 8;
    for (uint8_t ends = 0; ends < 2; off += 2) {
        if (off + 2 > BIOS_WINDOW_SIZE) return BIOS_NOT_FOUND;
        if (FarRead16(FarAdd(m_BIOSBuf, off)) == 0) ++ends;
    }
    return off;
}

// Mode 0: the optimal table of the first "$SDSPOST". Mode 1: the failsafe
// table of the first "$SDS" not followed by "POST", with the checksum byte of
// the last "$SDSPOST" before it.
void FindCurrentDefaults(int16_t mode) {
    for (uint32_t off = 0; off + 4 < BIOS_WINDOW_SIZE; ++off) {
        if (!BiosWindowMatches(&g_scan, off, "$SDS")) continue;
        uint32_t table;
        if (off + 8 < BIOS_WINDOW_SIZE && BiosWindowMatches(&g_scan, off + 4, "POST")) {
            Checksum = BiosWindowAt(&g_scan, off + 0x0A);
            if (mode != 0) continue;
            table = off + 0x0B;
            if (table + CMOS_TABLE_SIZE + 1 > BIOS_WINDOW_SIZE) return;
        } else {
            if (mode == 0) continue;
            table = FailsafeTable(off);
            if (table == BIOS_NOT_FOUND || table + CMOS_TABLE_SIZE + 1 > BIOS_WINDOW_SIZE) continue;
        }
        CMOSDataAddr = FarAdd(m_BIOSBuf, table);
        return;
    }
}

}  // namespace

ErrCode InitBIOSInfo(void) {
    m_BIOSBuf = MapPhyMem(BIOS_WINDOW_PHYS, BIOS_WINDOW_SIZE);
    if (m_BIOSBuf == FAR_NULL) {
        RtPutS(" error mapping physical memory!\n");
        return ERROR_BIOS_MAPPING;
    }
    BiosWindowOpen(&g_scan, &kWindow);
    BiosScanWindow(&g_scan, &g_Bios, &g_BiosRegions);
    uint32_t hdr = g_Bios.Header;
    if (hdr != BIOS_NOT_FOUND) {
        m_ASFHdr = FarAdd(m_BIOSBuf, hdr);
        g_ASFData = FarAdd(m_ASFHdr, g_Bios.HeaderData);
    }

    if (g_LOAD_CMOS_DEFAULTS == 0 || g_LOAD_CMOS_DEFAULTS == 1) {
        FindCurrentDefaults(g_LOAD_CMOS_DEFAULTS);
        if (CMOSDataAddr != FAR_NULL) {
            uint8_t table[CMOS_TABLE_SIZE + 1];
            FarGet(table, CMOSDataAddr, sizeof table);
            BuildCmosDefaultsReq(table, Checksum);
        }
    }

    if (hdr == BIOS_NOT_FOUND) {
        RtPutS(REFUSAL_TEXT(NO_HEADER));
        return REFUSAL_CODE(NO_FLASH_INFO);
    }

    g_SmiPort = g_Bios.SmiPort;
    ErrCode status = InitFlashIfc();
    if (status.Failed()) return status;

    // The header's words as the service left them, and the write protection.
    uint8_t refused = BiosScanFlashInfo(&g_scan, &g_Bios);
    m_FlashInfoSeg = MapPhyMem((uint32_t)g_Bios.InfoPara * 16u, BIOS_WINDOW_SIZE);
    if (m_FlashInfoSeg == FAR_NULL) {
        RtPrintf(" error mapping physical memory, %X!\n", g_Bios.InfoPara);
        return ERROR_BIOS_DATA_MAPPING;
    }
    FlashFoundTable = FarAdd(m_FlashInfoSeg, g_Bios.FoundOff);
    if (refused) {
        RtPutS(REFUSAL_TEXT(WRITE_PROTECT));
        return REFUSAL_CODE(NO_FLASH_INFO);
    }

    PlanTable_T t;
    refused = BiosReadTables(&kFlashInfo, &g_Bios, &t, &g_BiosRegions);
    FlashSupportTable = FarAdd(m_FlashInfoSeg, g_Bios.SupportOff);
    g_BlockInfo = FarAdd(m_FlashInfoSeg, g_Bios.BlockOff);
    g_MiscInfo = FarAdd(m_FlashInfoSeg, g_Bios.MiscOff);
    if (refused) return REFUSAL_CODE(NO_FLASH_INFO);
    // The corrections go back into the BIOS's tables, which the program reads
    // from then on.
    if (g_Bios.Fixed & PLAN_FIXED_BOOT_COUNT) FarWrite16(FarAdd(g_BlockInfo, 2), t.NumBootBlocks);
    if (g_Bios.Fixed & PLAN_FIXED_NVRAM_START) FarWrite32(FarAdd(g_MiscInfo, 2), g_BiosRegions.NvramStart);
    // A table, once corrected, whose blocks are out of order, overlap, leave
    // gaps, are empty or lie outside the part, or that names more boot blocks
    // than it has describes no part the program can program: the passes would
    // erase one block twice, skip another or step into the NVRAM. Refused
    // before any further flash command.
    ReadPlanTable(&t);
    if (!PlanTableUsable(&t, g_RomDisp, g_RomSize)) {
        RtPutS(REFUSAL_TEXT(TABLE_UNUSABLE));
        return REFUSAL_CODE(NO_FLASH_INFO);
    }

    farptr_t scratch = AllocMem(1024);
    if (scratch == FAR_NULL) return ERROR_MEM_ALLOC;
    if (!ReadBlk(g_RomDisp + g_RomSize - 1024, 1024, scratch, nullptr)) return ERROR_READ_FLASH;

    BiosReadRomId(&g_scan, g_RomId);

    if (!FreeMem(scratch)) return ERROR_MEM_FREE;
    return NO_FLASH_ERROR;
}

ErrCode CleanBIOSInfo(void) {
    if (m_BIOSBuf != FAR_NULL && !UnMapPhyMem(m_BIOSBuf, BIOS_WINDOW_SIZE)) return ERROR_BIOS_UNMAPPING;
    if (m_FlashInfoSeg != FAR_NULL && !UnMapPhyMem(m_FlashInfoSeg, BIOS_WINDOW_SIZE))
        return ERROR_BIOS_DATA_UNMAPPING;
    return NO_FLASH_ERROR;
}
