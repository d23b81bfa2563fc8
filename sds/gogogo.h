// The entry of the compressed module decoder: flat 32-bit physical source and
// destination (flat real mode must be on).
#ifndef TORLEK_GOGOGO_H
#define TORLEK_GOGOGO_H

#include <stdint.h>

// Decodes the -lh5- data at `source` (8-byte header: compressed size with the
// header, original size) into `destination`, which has room for the original
// size. `length` is passed on and not used.
void Gogogo(uint32_t source, uint32_t length, uint32_t destination);

#endif
