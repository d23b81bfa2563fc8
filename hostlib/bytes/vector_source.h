// Bytes in host memory as a source for the program's readers (the core's
// ByteSource, flash/bytesource.h): a read past their end fails.
#ifndef TORLEK_HOST_VECTOR_SOURCE_H
#define TORLEK_HOST_VECTOR_SOURCE_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "flash/bytesource.h"

inline bool VectorSourceGet(void* ctx, uint32_t off, uint8_t* dst, uint32_t n) {
    const std::vector<uint8_t>& b = *static_cast<const std::vector<uint8_t>*>(ctx);
    if (off > b.size() || n > b.size() - off) return false;
    std::memcpy(dst, b.data() + off, n);
    return true;
}

// `b` must outlive the source.
inline ByteSource VectorSource(const std::vector<uint8_t>& b) {
    return ByteSource{VectorSourceGet, (void*)&b, (uint32_t)b.size()};
}

#endif
