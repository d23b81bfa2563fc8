// Errors and the end of a run: the pending error text, its report, and the
// single exit routine every run ends in.
#ifndef TORLEK_FLASH_EXIT_H
#define TORLEK_FLASH_EXIT_H

#include "errcode.h"

// The pending error text. Large enough for every message with a 127-character
// file name; longer texts are cut to it.
#define ERR_STR_SIZE 160
extern char m_ErrStr[ERR_STR_SIZE];
void SetErr(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void PrintErr(void);
// SetErr, PrintErr and KROExit in one.
[[noreturn]] void FatalError(ErrCode code, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Ends the run with the outcome given; the exit status is its code's value.
[[noreturn]] void KROExit(ErrCode exitcode);
ErrCode CleanAll(ErrCode exitcode);

#endif
