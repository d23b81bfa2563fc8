// The CMOS defaults request handed to the BIOS's SMI (/L1 to /L3).
#ifndef TORLEK_FLASH_LNREQ_H
#define TORLEK_FLASH_LNREQ_H

#include <stdint.h>

#include "platform.h"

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

#endif
