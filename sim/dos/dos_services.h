// The DOS the program runs on: INT 21h (console, keys, vectors, version, files
// and their search, memory blocks, exit), INT 20h, and an empty INT 2Fh multiplex. Calls follow
// DOS's register conventions and error codes (carry set, AX = error).
//
// Ctrl-C and Ctrl-Break reach the program as DOS delivers them: at console
// I/O, and at every INT 21h call while BREAK is on, DOS takes a Ctrl-C from
// the keyboard (or the mark its INT 1Bh handler left at a Ctrl-Break), echoes
// "^C" and calls INT 23h; when the handler returns, the call starts again.
// DOS's own INT 23h handler ends the program. A disk error goes to INT 24h,
// whose answer decides: Fail fails the call, Retry repeats it, Abort ends the
// program; COMMAND.COM's handler, the default one, prints its prompt and
// answers Abort.
#ifndef TORLEK_SIM_DOS_SERVICES_H
#define TORLEK_SIM_DOS_SERVICES_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "sim/board/device.h"
#include "sim/dos/dos_arena.h"
#include "sim/dos/dos_files.h"

namespace torlek::sim {

struct DosConfig {
    std::string dir = ".";  // the host folder DOS's files live in
    std::string keys;       // the bytes the keyboard delivers, in order
    // Receives every console byte (handles 0-2, functions 02h/06h/09h, echo).
    std::function<void(const uint8_t*, size_t)> console;
};

class DosServices : public Device {
public:
    explicit DosServices(DosConfig config);

    std::string Name() const override { return "dos"; }
    void Configure(const BoardProfile& profile, const nlohmann::json* section) override;
    void Install(Board& board) override;
    void Finish(Board& board, Report& report) override;

    DosArena& arena() { return *arena_; }
    PhysMem& mem();
    DosFiles& files() { return files_; }

    // The running program's PSP: the owner of the blocks it allocates.
    uint16_t current_psp() const { return psp_; }
    void set_current_psp(uint16_t psp, uint16_t program_block);
    // Brings the peak of conventional memory held by the program up to date.
    void UpdatePeak();

    void Int21(CpuRegs& r);

private:
    void Int20(CpuRegs& r);
    void Int21Once(CpuRegs& r);
    // True when DOS looks for Ctrl-C at this call.
    bool ChecksBreak(const CpuRegs& r) const;
    // Takes a Ctrl-C from the keyboard, or the mark of a Ctrl-Break.
    bool TakeBreak();
    // The disk error the file layer met: INT 24h is called; the error code to
    // fail the call with (Retry: the call is repeated).
    uint16_t DiskError(const CpuRegs& caller);
    // A file layer result: a disk error goes through INT 24h; a planned power
    // loss ends the run.
    uint16_t Checked(uint16_t err, const CpuRegs& caller);
    void DefaultCriticalHandler(CpuRegs& r);
    void Console(const uint8_t* p, size_t n);
    // The next key; ends the run when none is left.
    uint8_t TakeKey();
    void ConsoleRead(CpuRegs& r);
    // The ASCIIZ file name at DS:DX; false (and AX = error) when unterminated.
    bool FileName(CpuRegs& r, std::string* name);
    void FileRead(CpuRegs& r);
    void FileWrite(CpuRegs& r);
    void Find(CpuRegs& r);
    void Rename(CpuRegs& r);
    void Memory(CpuRegs& r);
    void Unsupported(CpuRegs& r);

    DosConfig config_;
    Board* board_ = nullptr;
    std::unique_ptr<DosArena> arena_;
    DosFiles files_;
    std::deque<uint8_t> keys_;
    std::string line_;  // console input not yet handed out
    uint8_t major_ = 7, minor_ = 10;
    bool in_hma_ = false;  // DOS loaded high: it needs the A20 gate on
    bool break_on_ = true;  // BREAK=ON
    bool break_mark_ = false;  // DOS's INT 1Bh handler saw a Ctrl-Break
    const char* break_key_ = "Ctrl-C";
    bool retry_ = false;   // INT 24h answered Retry: the call starts again
    uint16_t top_ = 0xA000;
    uint16_t psp_ = 0;
    uint16_t program_block_ = 0;
    uint16_t dta_seg_ = 0, dta_off_ = 0x80;  // the disk transfer area (4Eh, 4Fh)
    uint32_t peak_ = 0;
    uint64_t console_bytes_ = 0;
    // A file read or write of up to 64 KB passes through here.
    std::unique_ptr<uint8_t[]> io_buffer_{new uint8_t[0x10000]};
};

}  // namespace torlek::sim

#endif
