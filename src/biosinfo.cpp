// BIOS flash information: the signature scans of the BIOS segment, the flash
// part tables, the write-protect flag, the ROM ID and, for the current CMOS
// defaults, the request handed to the BIOS later. The host tools read the same
// tables by the same rules, in the same order, from a board's memory
// (flash/biostables.h): a change of a rule here is a change there.
#include "biosinfo.h"

#include "cmdline.h"
#include "dos/memmgr.h"
#include "errcode.h"
#include "flash/flash.h"
#include "flash/regions.h"
#include "flashifc.h"
#include "rt/rt.h"
#include "smiifc.h"

farptr_t m_BIOSBuf;
farptr_t m_FlashInfoSeg;
farptr_t m_ASFHdr;
farptr_t m_IFDHdr;
farptr_t FlashFoundTable;
farptr_t FlashSupportTable;
farptr_t g_BlockInfo;
farptr_t g_MiscInfo;
uint32_t g_RomSize;
uint32_t g_RomDisp;
uint32_t d_NRamSize;
uint32_t d_BBlockSize;
char g_RomId[ROMID_SIZE];
uint8_t g_MEVER;
int16_t MEINFOSigFound;
int16_t IFDSigFound;
uint32_t g_BlockiFDStart, g_BlockiFDSize, g_BlockiFDEnd;
uint32_t g_BlockRealMEStart, g_BlockRealMESize, g_BlockRealMEEnd;
uint32_t g_NonCriticalBlockAddrStart, g_NonCriticalBlockAddrSize, g_NonCriticalBlockAddrEnd;
int16_t g_RomFileChoice = 1;
uint16_t g_FoundBootBlocks;
uint32_t g_FoundNvramStart;

namespace {

const int32_t kNotFound = -1;

// The window is read in pieces into this buffer; a piece overlaps the next by
// the longest signature, so every start offset is tested once.
struct WindowScanner {
    uint8_t piece[512];
    uint32_t piece_start = 0xFFFFFFFFu;
    uint16_t piece_len = 0;

    // Bytes past the end of the window read as 0.
    uint8_t At(uint32_t off) {
        if (off >= BIOS_WINDOW_SIZE) return 0;
        if (off < piece_start || off >= piece_start + piece_len) {
            piece_start = off;
            uint32_t left = BIOS_WINDOW_SIZE - off;
            piece_len = (uint16_t)(left < sizeof piece ? left : sizeof piece);
            FarGet(piece, FarAdd(m_BIOSBuf, off), piece_len);
        }
        return piece[off - piece_start];
    }

    bool Matches(uint32_t off, const char* sig, uint16_t len) {
        for (uint16_t i = 0; i < len; ++i)
            if (At(off + i) != (uint8_t)sig[i]) return false;
        return true;
    }

    // First start offset >= from at which sig lies wholly below window offset
    // 0xFFFE.
    int32_t Find(const char* sig, uint16_t len, uint32_t from = 0) {
        for (uint32_t off = from; off + len < BIOS_WINDOW_SIZE; ++off)
            if (At(off) == (uint8_t)sig[0] && Matches(off, sig, len)) return (int32_t)off;
        return kNotFound;
    }
};

WindowScanner g_scan;

uint32_t WindowDword(uint32_t off) { return FarRead32(FarAdd(m_BIOSBuf, off)); }

// The table that follows a failsafe "$SDS" structure: past two lists of 16-bit
// words, each ended by a zero word. A structure whose lists or table would run
// past the end of the window cannot be used.
int32_t FailsafeTable(uint32_t sig) {
    uint32_t off = sig + 8;
    for (int list = 0; list < 2; ++list) {
        for (;;) {
            if (off + 2 > BIOS_WINDOW_SIZE) return kNotFound;
            uint16_t w = FarRead16(FarAdd(m_BIOSBuf, off));
            off += 2;
            if (w == 0) break;
        }
    }
    return off;
}

// Mode 0: the optimal table of the first "$SDSPOST". Mode 1: the failsafe
// table of the first "$SDS" not followed by "POST", with the checksum byte of
// the last "$SDSPOST" before it.
void FindCurrentDefaults(int16_t mode) {
    for (uint32_t off = 0; off + 4 < BIOS_WINDOW_SIZE; ++off) {
        if (g_scan.At(off) != '$') continue;
        if (off + 8 < BIOS_WINDOW_SIZE && g_scan.Matches(off, "$SDSPOST", 8)) {
            Checksum = g_scan.At(off + 0x0A);
            if (mode == 0) {
                if (off + 0x0B + CMOS_TABLE_SIZE + 1 > BIOS_WINDOW_SIZE) return;
                CMOSDataAddr = FarAdd(m_BIOSBuf, off + 0x0B);
                return;
            }
        } else if (mode == 1 && g_scan.Matches(off, "$SDS", 4)) {
            int32_t table = FailsafeTable(off);
            if (table == kNotFound || (uint32_t)table + CMOS_TABLE_SIZE + 1 > BIOS_WINDOW_SIZE)
                continue;
            CMOSDataAddr = FarAdd(m_BIOSBuf, (uint32_t)table);
            return;
        }
    }
}

// Vendor test: the latest "Dell Inc." of a run of matches no more than 17
// bytes apart; its selector byte, 11 bytes on, keeps ROM file choice 1 only
// when it is "1".
void ChooseRomFile() {
    int32_t last = kNotFound;
    for (uint32_t off = 0; off + 9 < BIOS_WINDOW_SIZE; ++off) {
        if (last != kNotFound && off > (uint32_t)last + 17) break;
        if (g_scan.Matches(off, "Dell Inc.", 9)) last = (int32_t)off;
    }
    uint32_t at = last == kNotFound ? 0 : (uint32_t)last;
    if (g_scan.At(at + 11) != '1') g_RomFileChoice = 2;
}

// When every block is at least 64 KB, the boot-block count and the NVRAM start
// are made to agree with the boot-block size at the top of the ROM; the
// corrections are written back into the BIOS's tables.
void CorrectTables() {
    PlanTable_T t;
    PlanRegions_T r;
    ReadPlanTable(&t);
    ReadPlanRegions(&r);
    g_FoundBootBlocks = t.NumBootBlocks;
    g_FoundNvramStart = r.NvramStart;
    uint16_t fixed = PlanCorrectTables(&t, &r, g_RomDisp, g_RomSize, d_BBlockSize);
    if (fixed & PLAN_FIXED_BOOT_COUNT) FarWrite16(FarAdd(g_BlockInfo, 2), t.NumBootBlocks);
    if (fixed & PLAN_FIXED_NVRAM_START) FarWrite32(FarAdd(g_MiscInfo, 2), r.NvramStart);
}

bool TableUsable() {
    PlanTable_T t;
    ReadPlanTable(&t);
    return PlanTableUsable(&t, g_RomDisp, g_RomSize) != 0;
}

}  // namespace

ErrCode InitBIOSInfo(void) {
    g_scan = WindowScanner();
    m_BIOSBuf = MapPhyMem(BIOS_WINDOW_PHYS, BIOS_WINDOW_SIZE);
    if (m_BIOSBuf == FAR_NULL) {
        RtPutS(" error mapping physical memory!\n");
        return ERROR_BIOS_MAPPING;
    }

    int32_t aaf = g_scan.Find("$AAF", 4);
    int32_t asf = g_scan.Find("$ASF", 4);
    int32_t hdr = aaf == kNotFound ? asf : (asf == kNotFound || aaf < asf ? aaf : asf);
    if (hdr != kNotFound) {
        m_ASFHdr = FarAdd(m_BIOSBuf, (uint32_t)hdr);
        g_ASFData = FarAdd(m_ASFHdr, g_scan.At((uint32_t)hdr + 4));
    }

    ChooseRomFile();

    int32_t me = g_scan.Find("MEINFO", 6);
    if (me != kNotFound) {
        MEINFOSigFound = 1;
        g_MEVER = g_scan.At((uint32_t)me + 7);
    }

    int32_t ifd = g_scan.Find("$iFD", 4);
    if (ifd != kNotFound) {
        IFDSigFound = 1;
        m_IFDHdr = FarAdd(m_BIOSBuf, (uint32_t)ifd);
        uint32_t o = (uint32_t)ifd;
        g_BlockiFDStart = WindowDword(o + 0x05);
        g_BlockiFDSize = WindowDword(o + 0x09);
        g_BlockRealMEStart = WindowDword(o + 0x0D);
        g_BlockRealMESize = WindowDword(o + 0x11);
        g_NonCriticalBlockAddrStart = WindowDword(o + 0x15);
        g_NonCriticalBlockAddrSize = WindowDword(o + 0x19);
        g_BlockiFDEnd = g_BlockiFDStart + g_BlockiFDSize;
        g_BlockRealMEEnd = g_BlockRealMEStart + g_BlockRealMESize;
        g_NonCriticalBlockAddrEnd = g_NonCriticalBlockAddrStart + g_NonCriticalBlockAddrSize;
        if (g_BlockiFDSize == 0) IFDSigFound = 0;
        if (g_BlockRealMESize == 0) MEINFOSigFound = 0;
    }

    if (g_LOAD_CMOS_DEFAULTS == 0 || g_LOAD_CMOS_DEFAULTS == 1) {
        FindCurrentDefaults(g_LOAD_CMOS_DEFAULTS);
        if (CMOSDataAddr != FAR_NULL) {
            uint8_t table[CMOS_TABLE_SIZE + 1];
            FarGet(table, CMOSDataAddr, sizeof table);
            BuildCmosDefaultsReq(table, Checksum);
        }
    }

    if (hdr == kNotFound) {
        RtPutS("ASF Signature not found\n");
        return ERROR_NO_BIOS_SUPPORT;
    }

    g_SmiPort = FarRead16(FarAdd(m_ASFHdr, 0x0C));
    ErrCode status = InitFlashIfc();
    if (status.Failed()) return status;

    uint16_t info_para = FarRead16(FarAdd(m_ASFHdr, 0x0A));
    m_FlashInfoSeg = MapPhyMem((uint32_t)info_para * 16u, BIOS_WINDOW_SIZE);
    if (m_FlashInfoSeg == FAR_NULL) {
        RtPrintf(" error mapping physical memory, %X!\n", info_para);
        return ERROR_BIOS_DATA_MAPPING;
    }
    FlashFoundTable = FarAdd(m_FlashInfoSeg, FarRead16(FarAdd(m_ASFHdr, 0x08)));

    for (int32_t fpv = g_scan.Find("$FPV", 4); fpv != kNotFound;
         fpv = g_scan.Find("$FPV", 4, (uint32_t)fpv + 1)) {
        if (g_scan.At((uint32_t)fpv + 4) != 0) {
            RtPutS("Flash write protect.\n");
            return ERROR_NO_BIOS_SUPPORT;
        }
    }

    d_NRamSize = FarRead32(FarAdd(FlashFoundTable, 4));
    d_BBlockSize = FarRead32(FarAdd(FlashFoundTable, 8));
    FlashSupportTable = FarAdd(m_FlashInfoSeg, FarRead16(FlashFoundTable));
    g_RomSize = (uint32_t)FarRead16(FarAdd(FlashSupportTable, 6)) * 1024u;
    g_RomDisp = g_RomSize <= 0x100000u ? 0x100000u - g_RomSize : 0;
    g_BlockInfo = FarAdd(m_FlashInfoSeg, FarRead16(FarAdd(FlashSupportTable, 10)));
    g_MiscInfo = FarAdd(m_FlashInfoSeg, FarRead16(FarAdd(FlashSupportTable, 12)));
    // A count above the table's 32 entries describes no part the program can
    // read: such a BIOS has no flash information to go by.
    if (NumBlocks() > MAX_BLOCKS) return ERROR_NO_BIOS_SUPPORT;
    CorrectTables();
    // Nor does a table, once corrected, whose blocks are out of order, overlap,
    // leave gaps, are empty or lie outside the part, or that names more boot
    // blocks than it has: the passes would erase one block twice, skip another
    // or step into the NVRAM. Refused before any further flash command.
    if (!TableUsable()) {
        RtPutS("Flash block table is not usable.\n");
        return ERROR_NO_BIOS_SUPPORT;
    }

    farptr_t scratch = AllocMem(1024);
    if (scratch == FAR_NULL) return ERROR_MEM_ALLOC;
    if (!ReadBlk(g_RomDisp + g_RomSize - 1024, 1024, scratch, nullptr)) return ERROR_READ_FLASH;

    int32_t tg = g_scan.Find("_TG_", 4);
    if (tg != kNotFound) {
        for (int i = 0; i < 8; ++i) g_RomId[i] = (char)g_scan.At((uint32_t)tg + 4 + i);
        g_RomId[8] = '\0';
    }

    if (!FreeMem(scratch)) return ERROR_MEM_FREE;
    return NO_FLASH_ERROR;
}

ErrCode CleanBIOSInfo(void) {
    if (m_BIOSBuf != FAR_NULL && !UnMapPhyMem(m_BIOSBuf, BIOS_WINDOW_SIZE)) return ERROR_BIOS_UNMAPPING;
    if (m_FlashInfoSeg != FAR_NULL && !UnMapPhyMem(m_FlashInfoSeg, BIOS_WINDOW_SIZE))
        return ERROR_BIOS_DATA_UNMAPPING;
    return NO_FLASH_ERROR;
}
