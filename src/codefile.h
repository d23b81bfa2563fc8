// Reading an error-code file (/U): text in, the renumbered codes out. The
// program reads its file through this, and torlek-rom plan reads the same
// file the same way.
#ifndef TORLEK_CODEFILE_H
#define TORLEK_CODEFILE_H

#include <stdint.h>

#include "errcode_list.h"

// The names of TORLEK_SETTABLE_CODES, in its order.
extern const char* const kCodeFileNames[TORLEK_SETTABLE_COUNT];

// Reads the file's bytes from GetC (the next byte, -1 at the end). Each round
// reads three words (a name, one passed over, the value; at most 79, 4 and 4
// characters kept, a longer word passed over whole, words may run over line
// ends); a name of kCodeFileNames[i] sets *codes[i] to the low byte of the
// value's leading hex digits; the rest of the line (at most 79 bytes) is
// passed over. At the end of the file the words keep their last contents, so
// a file that ends with a line end applies its last entry twice.
void ReadCodeFile(int (*GetC)(void* ctx), void* ctx, uint8_t* const* codes);

// The value of the hexadecimal digits (either case) at the start of `s`, at
// most 8 digits and at most 2 * size of them.
uint32_t CodeFileHex(const char* s, uint8_t size);

#endif
