// What a run finds out on its way, apart from the options it was given
// (cmdline.h): the options say what the user asked for, the facts what the
// board and the file made of it.
#ifndef TORLEK_FLASH_FACTS_H
#define TORLEK_FLASH_FACTS_H

#include <stdint.h>

struct RunFacts_T {
    // The ROM file the run reads: the one the line names, or /J's when the
    // BIOS asks for its second choice.
    const char* RomFileName;
};
extern RunFacts_T g_Facts;

// The file's ME version differs from the running one (staging.cpp): the ME
// region is staged from the file and the descriptor blocks are programmed.
extern uint32_t g_MEReversionChange;

#endif
