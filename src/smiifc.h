// The SMI flash service of the running BIOS: its command port, the
// communication record in BIOS memory, and the commands.
#ifndef TORLEK_SMIIFC_H
#define TORLEK_SMIIFC_H

#include "platform.h"

extern uint16_t g_SmiPort;
// The communication record (ASFData_T), read and written in place.
extern farptr_t g_ASFData;

// Offsets of the record's fields.
enum {
    ASF_BUF_PHY_ADDR = 0,   // 32-bit physical address of the transfer buffer
    ASF_FLASH_ADDR = 4,     // 32-bit flash address of the operation
    ASF_DATA_SIZE = 8,      // 32-bit byte count
    ASF_DATA_CHKSUM = 12,   // 32-bit checksum of the transfer buffer
    ASF_STATUS = 16,        // 8-bit result, 0 = success
};

enum {
    SMI_CMD_ENABLE = 0x20,
    SMI_CMD_READ = 0x21,
    SMI_CMD_ERASE = 0x22,
    SMI_CMD_WRITE = 0x23,
    SMI_CMD_DISABLE = 0x24,
};

// Each writes its command byte to g_SmiPort and returns 1; the outcome is in
// the record's status.
uint16_t SMI_EnableFlash(void);
uint16_t SMI_ReadFlash(void);
uint16_t SMI_EraseFlash(void);
uint16_t SMI_WriteFlash(void);
uint16_t SMI_DisableFlash(void);

static inline farptr_t AsfField(uint16_t field) { return FarAdd(g_ASFData, field); }
static inline uint8_t AsfStatus(void) { return FarRead8(AsfField(ASF_STATUS)); }

#endif
