// The flash contents of a board that has no state yet and names no image: a
// deterministic stand-in for a BIOS image, laid out as the BIOS's tables say.
#ifndef TORLEK_SIM_FLASH_CONTENT_H
#define TORLEK_SIM_FLASH_CONTENT_H

#include <cstdint>
#include <vector>

#include "flashsvc/profile.h"

namespace torlek::sim::flash {

// Code and data as noise from the profile's seed; the descriptor region with
// its signature, the ME region with its partition table marker, the
// non-critical and NVRAM areas mostly erased; in the boot-block range the ROM
// ID record, the ME version record and, at the very top, the reset vector and
// the BIOS date.
std::vector<uint8_t> GenerateContents(const FlashProfile& p);

}  // namespace torlek::sim::flash

#endif
