// DOS executables: the MZ format and the plain .COM image, parsed and loaded
// as DOS's EXEC loads them.
#ifndef TORLEK_EMU_DOS_EXE_H
#define TORLEK_EMU_DOS_EXE_H

#include <cstdint>
#include <string>
#include <vector>

#include "sim/cpu_regs.h"
#include "sim/dos_services.h"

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

// Parses `file`; false with `error` set for a file DOS would refuse.
bool ParseDosExe(const std::vector<uint8_t>& file, DosExe* exe, std::string* error);

// Creates the process for `exe` (named `name`.`ext`, with `words` in its
// command tail), loads the image, applies the relocations and returns the
// registers the program starts with. False with `error` set when it cannot be loaded.
bool LoadDosExe(sim::DosServices& dos, const DosExe& exe, const std::string& name, const std::string& ext,
                const std::vector<std::string>& words, sim::CpuRegs* start, std::string* error);

}  // namespace torlek::emu

#endif
