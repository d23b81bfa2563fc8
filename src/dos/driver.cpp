// Driver hooks: nothing to load under DOS.
#include "dos/driver.h"

uint16_t FLASH_LoadDriver(void) { return 1; }
uint16_t FLASH_UnloadDriver(void) { return 1; }
