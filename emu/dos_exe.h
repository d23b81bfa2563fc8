// DOS executables: the MZ format and the plain .COM image, parsed and loaded
// as DOS's EXEC loads them.
#ifndef TORLEK_EMU_DOS_EXE_H
#define TORLEK_EMU_DOS_EXE_H

#include <cstdint>
#include <string>
#include <vector>

#include "sim/board/cpu_regs.h"
#include "sim/dos/dos_services.h"

namespace torlek::emu {

struct DosExe {
    bool mz = false;
    std::vector<uint8_t> image;  // the load module
    struct Reloc {
        uint16_t off, seg;
    };
    std::vector<Reloc> relocs;
    uint16_t min_alloc = 0, max_alloc = 0xFFFF;  // paragraphs beyond the load module
    uint16_t ss = 0, sp = 0, cs = 0, ip = 0;     // relative to the load segment
};

// The memory below the initial stack pointer that the load left unwritten (the
// allocation beyond the load module, where the program's bss and stack lie),
// as linear addresses; `LoadDosExe` fills it with kStackMark.
struct StackArea {
    uint32_t lo = 0, top = 0;
};
constexpr uint8_t kStackMark = 0xA5;

// How far down from `top` the run wrote: the area's bytes are scanned upward
// for the first run of marks, whose end is the deepest byte the stack
// reached. The whole area when no mark is left (the stack ran into its bss).
uint32_t StackBytesUsed(sim::PhysMem& mem, const StackArea& area);

// Parses `file`; false with `error` set for a file DOS would refuse.
bool ParseDosExe(const std::vector<uint8_t>& file, DosExe* exe, std::string* error);

// Creates the process for `exe` (named `name`.`ext`, with `words` in its
// command tail), loads the image, applies the relocations and returns the
// registers the program starts with. False with `error` set when it cannot be loaded.
bool LoadDosExe(sim::DosServices& dos, const DosExe& exe, const std::string& name, const std::string& ext,
                const std::vector<std::string>& words, sim::CpuRegs* start, std::string* error,
                StackArea* stack = nullptr);

}  // namespace torlek::emu

#endif
