// The fixed layout of the simulated PC's low memory, the same for both runners.
#ifndef TORLEK_SIM_LAYOUT_H
#define TORLEK_SIM_LAYOUT_H

#include <cstdint>

namespace torlek::sim::layout {

constexpr uint32_t kIvt = 0x00000;          // 256 far pointers
constexpr uint32_t kBiosData = 0x00400;     // BIOS data area
constexpr uint32_t kBdaMemoryKb = 0x00413;  // word: conventional memory in KB

// Board stubs: the code that interrupt vectors and resident entry points point
// at. The CPU emulator recognises these addresses; in the host build they are
// only addresses. All are reached as segment 0050h.
constexpr uint16_t kStubSegment = 0x0050;
constexpr uint32_t kStubBase = 0x00500;
constexpr uint32_t kDefaultIret = 0x00500;     // IRET: every vector nobody serves
// Where the program's handler returns to when the board called it (torlek-emu:
// INT 24h, INT 1Bh); an IRET.
constexpr uint32_t kGuestReturn = 0x00508;
constexpr uint32_t kVectorStubs = 0x00510;     // IRET per served vector, 2 bytes apart
constexpr uint32_t kVectorStubsEnd = 0x00550;
constexpr uint32_t kFarEntries = 0x00550;      // RETF per resident entry, 4 bytes apart
constexpr uint32_t kFarEntriesEnd = 0x00580;
constexpr uint32_t kDriverHeaders = 0x00580;   // 580h..5FFh: resident drivers' headers
constexpr uint32_t kEmsHeader = 0x00580;       // the expanded-memory manager's device header (0058:0000)
constexpr uint32_t kStubEnd = 0x00600;

// The host build's transfer area: program buffers that a DOS, BIOS or driver
// call reads or writes through a pointer are copied here for the call.
constexpr uint16_t kTransferSegment = 0x0060;
constexpr uint32_t kTransfer = 0x00600;
constexpr uint32_t kTransferSize = 0x1000;

// DOS memory arena: the first memory control block.
constexpr uint16_t kArenaStart = 0x0200;

// The BIOS segment.
constexpr uint16_t kBiosSegment = 0xF000;
constexpr uint32_t kBios = 0xF0000;
constexpr uint32_t kBiosSize = 0x10000;

constexpr uint8_t kIret = 0xCF;
constexpr uint8_t kRetf = 0xCB;

}  // namespace torlek::sim::layout

#endif
