// libFuzzer target for the search of the CMOS defaults in a ROM file: the
// header, the module chain walk to the setup module, and the table search in a
// module, all on the fuzzer's bytes. None may read outside them, loop without
// end, or return an offset whose table would not fit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "flash/setupsearch.h"
#include "fuzz/fuzz_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x200000) return 0;
    FuzzBytes b{data, size};
    ByteSource src = FuzzSource(&b);
    uint32_t h = FindRomHeader(src);
    if (h != SETUP_NONE) {
        if (h + 12 > size || std::memcmp(data + h, "KYRBIOSC0800", 12) != 0) std::abort();
        uint32_t m = FindSetupModule(src, h);
        if (m != SETUP_NONE && (m < 8 || m + 6 >= size || data[m + 6] != 0x1B)) std::abort();
    }
    for (int16_t mode = 2; mode <= 3; ++mode) {
        uint8_t cks = 0;
        uint32_t t = FindDefaultsTable(src, mode, &cks);
        if (t != SETUP_NONE && (uint64_t)t + SETUP_TABLE_BYTES > size) std::abort();
    }
    return 0;
}
