// Starting a program as DOS's EXEC does: an environment block, the program's
// memory block with its PSP (command tail at 80h), both owned by the PSP.
#ifndef TORLEK_SIM_DOS_PROCESS_H
#define TORLEK_SIM_DOS_PROCESS_H

#include <cstdint>
#include <string>
#include <vector>

#include "sim/dos/dos_services.h"

namespace torlek::sim {

struct ProcessRequest {
    std::string name = "TORLEK";  // program name, without extension
    std::string extension = "EXE";
    std::vector<std::string> words;  // the command line after the program name
    // Paragraphs of the program's block, the PSP included: at least `min_paras`,
    // at most `max_paras` (0xFFFF: as much as there is).
    uint32_t min_paras = 0x10;
    uint32_t max_paras = 0x10;
};

struct Process {
    uint16_t psp = 0;
    uint16_t env = 0;
    uint16_t block_paras = 0;  // the program's block, PSP included
    std::string tail;          // the command tail at PSP:81h, without its CR
};

// The command tail DOS builds at PSP:80h: " word word" (each word preceded by a
// blank), at most 126 characters; "" with `error` set when the words do not fit
// or contain a blank, a tab or a CR (DOS could not pass them).
bool BuildCommandTail(const std::vector<std::string>& words, std::string* tail, std::string* error);

// The words a program's start-up code finds in a command tail: the runs of
// characters between blanks and tabs. An empty word cannot be passed: DOS's
// command tail has no quoting.
std::vector<std::string> SplitCommandTail(const std::string& tail);

// Creates the process in the DOS arena and makes it the current one. Fails
// (false, `error` set) when the words cannot be passed or memory is short.
bool CreateProcess(DosServices& dos, const ProcessRequest& req, Process* proc, std::string* error);

}  // namespace torlek::sim

#endif
