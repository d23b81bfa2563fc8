// The fuzzer's bytes as a source for the program's readers: a read past them,
// or longer than any reader asks for (flash/modchain.h), fails.
#ifndef TORLEK_FUZZ_SOURCE_H
#define TORLEK_FUZZ_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "flash/modchain.h"

struct FuzzBytes {
    const uint8_t* data;
    size_t size;
};

inline bool FuzzGet(void* ctx, uint32_t off, uint8_t* dst, uint32_t n) {
    const FuzzBytes* b = static_cast<const FuzzBytes*>(ctx);
    if (n > 264 || off > b->size || b->size - off < n) return false;
    std::memcpy(dst, b->data + off, n);
    return true;
}

// `b` must outlive the source.
inline ByteSource FuzzSource(const FuzzBytes* b) { return ByteSource{FuzzGet, (void*)b, (uint32_t)b->size}; }

#endif
