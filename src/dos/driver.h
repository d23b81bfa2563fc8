// The flash driver hooks and the port and CMOS accessors of the DOS platform.
#ifndef TORLEK_DRIVER_H
#define TORLEK_DRIVER_H

#include <stdint.h>

// Under DOS there is no driver to load: both succeed.
uint16_t FLASH_LoadDriver(void);
uint16_t FLASH_UnloadDriver(void);

void OutPortByte(uint16_t Port, uint8_t Value);
uint8_t InPortByte(uint16_t Port);
uint8_t ReadCmos(uint8_t Reg);
void WriteCmos(uint8_t Reg, uint8_t Value);

#endif
