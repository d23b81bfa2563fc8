// A source of bytes: what the pure core reads an image, a file, the BIOS's
// memory or a journal through, whatever holds the bytes (extended memory, a
// file on the disk, far memory, a host vector).
#ifndef TORLEK_BYTESOURCE_H
#define TORLEK_BYTESOURCE_H

#include <stdint.h>

// Copies n bytes (n at most 264; the module sums' header search of an image,
// flash/romchecks.h, reads 520) at off into dst; false when not all of them
// are there.
struct ByteSource {
    bool (*get)(void* ctx, uint32_t off, uint8_t* dst, uint32_t n);
    void* ctx;
    uint32_t size;
};

#endif
