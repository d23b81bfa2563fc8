// libFuzzer target: the ROM tool's encoder and the program's decoder. Any
// bytes, compressed with settings taken from the first input byte, must
// decode back to themselves.
#include <cstdint>
#include <vector>

#include "lh5enc.h"
#include "sds/host/lh5mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    torlek::lh5enc::Options o;
    uint8_t s = data[0];
    o.lazy = (s & 1) != 0;
    o.max_chain = (s & 2) ? 4 : 256;
    o.block_codes = (s & 4) ? 1 + (s >> 4) * 50 : 16384;
    o.max_distance = (s & 8) ? 1 + (s >> 3) * 37 : 8192;
    std::vector<uint8_t> in(data + 1, data + size);
    std::vector<uint8_t> m = torlek::lh5enc::Compress(in.data(), in.size(), o);
    static lh5::HostDecoder dec;
    std::vector<uint8_t> out;
    if (dec.Decode(m.data(), m.size(), &out) != LH5_OK || out != in) __builtin_trap();
    return 0;
}
