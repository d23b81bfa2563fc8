// SMI commands: one byte to the command port; the handler runs before the
// port write returns.
#include "smiifc.h"

#include "dos/driver.h"

uint16_t g_SmiPort;
farptr_t g_ASFData;

uint16_t SMI_EnableFlash(void) { OutPortByte(g_SmiPort, SMI_CMD_ENABLE); return 1; }
uint16_t SMI_ReadFlash(void) { OutPortByte(g_SmiPort, SMI_CMD_READ); return 1; }
uint16_t SMI_EraseFlash(void) { OutPortByte(g_SmiPort, SMI_CMD_ERASE); return 1; }
uint16_t SMI_WriteFlash(void) { OutPortByte(g_SmiPort, SMI_CMD_WRITE); return 1; }
uint16_t SMI_DisableFlash(void) { OutPortByte(g_SmiPort, SMI_CMD_DISABLE); return 1; }
