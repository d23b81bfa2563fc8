// The size and layout of extended memory, from the BIOS or from a probe.
#ifndef TORLEK_MEMMAP_H
#define TORLEK_MEMMAP_H

#include "mem/linklist.h"

// The ACPI address range descriptor of INT 15h E820h.
struct E820Entry {
    uint64_t base;
    uint64_t length;
    uint32_t type;  // 1 = usable
} __attribute__((packed));

extern int16_t EMS_Present;
extern uint8_t gFlatModelEnabled;

uint16_t QuerySysMemMap(uint32_t cont, E820Entry* buf, uint32_t size, uint32_t* next);
uint32_t ConvertToKB(uint64_t bytes);
// The top of usable memory in KB (see the sources in memmap.cpp).
uint32_t Get_Ext_Mem_Size(void);
// The top of memory in bytes for a top in KB, held at 4 GB - 1 (the end of
// what 32-bit physical addresses reach) instead of wrapping past it.
uint32_t ExtMemTopBytes(uint32_t kb);
// Builds the hole list and the free list below TopBytes. A free region enters
// the list with at most 65,535 KB, the most its 16-bit KB count holds: a larger
// one is recorded as its lowest 65,535 KB.
void CreateMemoryHoleList(uint32_t TopBytes);

#endif
