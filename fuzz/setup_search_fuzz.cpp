// libFuzzer target for the search of the setup module and its CMOS defaults
// tables in a ROM file. Placeholder: it is filled in with the program's
// setup-module search; until then it accepts every input.
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)data;
    (void)size;
    return 0;
}
