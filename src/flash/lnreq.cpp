// The CMOS defaults request: a complete image of CMOS registers 00h to E3h,
// with the checksums the BIOS keeps, handed to the BIOS by physical address.
#include "dos/memmgr.h"
#include "flash/flash.h"

farptr_t LnIntBuf;
uint32_t LnIntBufPhyAddr;
uint16_t g_LnSegment;
uint16_t g_LnOffset;
farptr_t CMOSDataAddr;
uint8_t Checksum;

void BuildCmosDefaultsReq(const uint8_t* table, uint8_t checksum) {
    uint32_t phys = 0;
    farptr_t buf = FAR_NULL;
    // Without the buffer there is no request: LnIntBufPhyAddr stays 0.
    if (!AllocPhyMem(CMOS_REQ_SIZE, &phys, &buf)) return;

    uint8_t rec[CMOS_REQ_SIZE] = {};
    rec[0] = 9;
    rec[2] = CMOS_TABLE_SIZE;
    uint32_t self = phys + 8;
    for (int i = 0; i < 4; ++i) rec[4 + i] = (uint8_t)(self >> (8 * i));
    for (int k = 0; k < CMOS_TABLE_SIZE; ++k) rec[24 + k] = table[k];
    // Sums over the table as found: registers 10h-2Dh, and 37h-E4h (the last
    // one is the byte after the table).
    uint32_t first = 0, second = 0;
    for (int k = 0; k <= 29; ++k) first += table[k];
    for (int k = 39; k <= CMOS_TABLE_SIZE; ++k) second += table[k];
    rec[54] = (uint8_t)(first >> 8);
    rec[55] = (uint8_t)first;
    rec[70] = (uint8_t)(second >> 8);
    rec[71] = (uint8_t)second;
    rec[104] = checksum;
    FarPut(buf, rec, CMOS_REQ_SIZE);

    LnIntBuf = buf;
    LnIntBufPhyAddr = phys;
    g_LnSegment = (uint16_t)(phys >> 16);
    g_LnOffset = (uint16_t)phys;
}
