// Finding the CMOS defaults in a ROM file: the "KYRBIOSC0800" header, the
// setup module in the module chain, and the defaults table in the extracted
// module. Pure searches over a source of bytes, so that they are the same
// whether the bytes come from the ROM file, extended memory or a test.
#ifndef TORLEK_SETUPSEARCH_H
#define TORLEK_SETUPSEARCH_H

#include <stddef.h>
#include <stdint.h>

#include "flash/modchain.h"

#define SETUP_NONE 0xFFFFFFFFu
#define SETUP_PAGE 0x2000u          // the searches look at 8 KB pages
#define SETUP_TABLE_BYTES 213u      // a defaults table and the byte after it

// The offset of the first "KYRBIOSC0800" that lies wholly inside one 8 KB page.
uint32_t FindRomHeader(const ByteSource& file);
// The file offset a module pointer stored at `at` leads to, by the pointer
// rules of the module chain (flash/modchain.h); SETUP_NONE when it leads
// outside the file.
uint32_t RomPointerAt(const ByteSource& file, uint32_t at);
// The setup module (type 1Bh) of the chain behind the header at `header`: its
// pointer M (byte 8 of its header). The chain is the one the module checksums
// walk, for every image size; a chain that leaves the file or comes back to a
// module already visited has none.
uint32_t FindSetupModule(const ByteSource& file, uint32_t header);
// The defaults table of the extracted setup module for load mode 2 (optimal,
// "$SDSPOST") or 3 (failsafe, "$SDS"), as an offset in the module; *checksum
// receives the checksum byte of every "$SDSPOST" met on the way. A signature
// that straddles two pages is not found; a structure whose word lists or table
// run past the module cannot be used and the search goes on.
uint32_t FindDefaultsTable(const ByteSource& module, int16_t mode, uint8_t* checksum);

#endif
