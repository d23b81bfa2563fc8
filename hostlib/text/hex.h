// Numbers as upper-case hexadecimal text, the way the reports, plans and maps
// of the host tools write addresses, sizes and bytes.
#ifndef TORLEK_HOSTLIB_TEXT_HEX_H
#define TORLEK_HOSTLIB_TEXT_HEX_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace torlek::text {

// `v` in at least `digits` digits, zeros in front: Hex(0x1F, 4) is "001F",
// Hex(0x12345, 2) is "12345".
inline std::string Hex(uint64_t v, int digits) {
    char b[24];
    std::snprintf(b, sizeof b, "%0*llX", digits, (unsigned long long)v);
    return b;
}

// The same after "0x": Hex0x(0x1F, 4) is "0x001F".
inline std::string Hex0x(uint64_t v, int digits) { return "0x" + Hex(v, digits); }

// An address or a double word, and a byte.
inline std::string Hex8(uint32_t v) { return Hex(v, 8); }
inline std::string Hex2(uint8_t v) { return Hex(v, 2); }

}  // namespace torlek::text

#endif
