// Host side of the -lh5- decoder: runs the program's decoder core over host
// memory, for the ROM tool, the tests, the benchmarks and the fuzzers.
#ifndef TORLEK_SDS_HOST_LH5MEM_H
#define TORLEK_SDS_HOST_LH5MEM_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sds/lh5dec.h"

namespace lh5 {

// The two 32-bit fields of the 8-byte header.
struct Header {
    uint32_t compsize = 0;
    uint32_t origsize = 0;
};
// False when fewer than 8 bytes are given.
bool ReadHeader(const uint8_t* src, size_t len, Header* h);

// Receives each output piece.
using Sink = std::function<void(const uint8_t* piece, size_t n)>;

// A decoder state on the heap (it is too big for a thread's stack in some
// tests) that can decode any number of times.
class HostDecoder {
public:
    HostDecoder();
    // Decodes src[0 .. len): the header and the stream after it. Bytes that
    // the header's compsize claims beyond len are taken as missing data.
    uint16_t Decode(const uint8_t* src, size_t len, const Sink& sink, bool stop_on_error = true);
    uint16_t Decode(const uint8_t* src, size_t len, std::vector<uint8_t>* out, bool stop_on_error = true);
    // Stream bytes fetched from the source by the last decode.
    size_t bytes_fetched() const { return pos_ > 8 ? pos_ - 8 : 0; }
    Lh5State& state() { return *st_; }

private:
    static uint16_t ReadCb(uintptr_t ctx, uint8_t* dst, uint16_t n);
    static void WriteCb(uintptr_t ctx, const uint8_t* src, uint16_t n);
    std::unique_ptr<Lh5State> st_;
    const uint8_t* src_ = nullptr;
    size_t len_ = 0, pos_ = 0;
    const Sink* sink_ = nullptr;
};

// One-shot decode into a vector (cleared first).
uint16_t DecodeToVector(const uint8_t* src, size_t len, std::vector<uint8_t>* out, bool stop_on_error = true);

// A sentence that explains a result code.
const char* ResultText(uint16_t code);

}  // namespace lh5

#endif
