// The run log (/G<file>): one record of every run, appended to the named file
// and closed again after every line, so that a power loss leaves the log up to
// the last finished block. A log that cannot be written never stops or changes
// the run: the run says so at its end.
#ifndef TORLEK_RUNLOG_H
#define TORLEK_RUNLOG_H

#include <stdint.h>

#include "platform.h"

// The outcome of a run that ends without an error, for the log.
extern const char* g_RunOutcome;

// The date and time from DOS and the command line (nothing without /G).
void LogStart(int argc, char** argv);
// The ROM file's bytes, in the order they are read, for its CRC-32.
void LogNoteFile(farptr_t buf, uint32_t n);
// The ROM file's size and CRC-32, the board's ROM ID and flash size.
void LogRom(void);
// What was done to the block at addr: "equal", "erased", "written", ...
void LogBlock(uint32_t addr, const char* what);
// The outcome: exit status and message; a warning when the log failed.
void LogEnd(uint8_t status, const char* message);

#endif
