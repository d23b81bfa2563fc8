// Ctrl-C, Ctrl-Break and critical errors, from the program's start to its
// exit routine: the program holds INT 23h, 1Bh and 24h with its own handlers
// (platform.h), so that DOS never ends it half way.
//
// Before the first erase a Ctrl-C ends the run through the exit routine
// (ERROR_USER_BREAK); from the first erase on it is held off, said once, and
// the run goes on to its end, so that the flash is never left half
// programmed. A critical error is answered Fail: the DOS call returns an
// error and the caller's own error path runs.
#ifndef TORLEK_CTRLBREAK_H
#define TORLEK_CTRLBREAK_H

// The program's handlers into the three vectors; the old ones are kept.
void HookBreakVectors(void);
// The vectors as they were (nothing when they were not hooked); a key that
// arrives on the way is dropped. Called by the exit routine.
void RestoreBreakVectors(void);
// A point where the run may stop: a Ctrl-C or Ctrl-Break noted so far ends it
// here, unless breaks are held off (then it is said once).
void CheckBreak(void);
// From here to the end of the run a Ctrl-C no longer stops it.
void HoldOffBreak(void);

#endif
