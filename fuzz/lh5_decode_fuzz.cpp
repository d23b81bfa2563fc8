// libFuzzer target: the program's -lh5- decoder core on arbitrary module data.
// Checks what must hold for any input: no crash or overrun (the sanitizers),
// an end to every decode, never more than origsize bytes of output, exactly
// origsize when zero-filling, and the two modes agreeing on the good pieces.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "sds/host/lh5mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> m(data, data + size);
    // Keep the output small so that runs stay fast: origsize below 128 KB
    // (still 16 pieces).
    if (m.size() >= 8) m[6] &= 0x01, m[7] = 0;
    lh5::Header h;
    bool have = lh5::ReadHeader(m.data(), m.size(), &h);

    static lh5::HostDecoder dec;
    std::vector<uint8_t> stop, fill;
    uint16_t r1 = dec.Decode(m.data(), m.size(), &stop, true);
    uint16_t r2 = dec.Decode(m.data(), m.size(), &fill, false);
    if (r1 != r2) __builtin_trap();
    if (r1 > LH5_ERR_SHORT) __builtin_trap();
    size_t origsize = have ? h.origsize : 0;
    if (stop.size() > origsize) __builtin_trap();
    if (fill.size() != (r1 == LH5_ERR_HEADER && !have ? 0 : origsize)) __builtin_trap();
    if (r1 == LH5_OK && stop != fill) __builtin_trap();
    if (r1 != LH5_OK && stop.size() % 8192 != 0) __builtin_trap();
    if (!std::equal(stop.begin(), stop.end(), fill.begin())) __builtin_trap();
    return 0;
}
