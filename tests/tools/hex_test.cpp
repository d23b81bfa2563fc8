// Numbers as hexadecimal text (hostlib/text/hex.h): the digits every report,
// plan and map of the host tools writes addresses and bytes with.
#include <gtest/gtest.h>

#include "text/hex.h"

namespace {

using namespace torlek::text;

TEST(HexText, WidthsPrefixAndFullRange) {
    struct Case {
        std::string got, want;
    } cases[] = {
        {Hex8(0), "00000000"},
        {Hex8(0xFFFF0000u), "FFFF0000"},
        {Hex8(0xabcdef), "00ABCDEF"},  // upper case, zeros in front
        {Hex2(0x0A), "0A"},
        {Hex2(0xFF), "FF"},
        {Hex(0x1F, 4), "001F"},
        {Hex(0x12345, 2), "12345"},  // a width is the least, never a cut
        {Hex(0, 0), "0"},
        {Hex(0xFFFFFFFFFFFFFFFFull, 0), "FFFFFFFFFFFFFFFF"},  // all 64 bits
        {Hex(0x100000000ull, 8), "100000000"},
        {Hex0x(0x1F, 4), "0x001F"},
        {Hex0x(0xC0000, 0), "0xC0000"},
        {Hex0x(0xFFFFFFFFu, 8), "0xFFFFFFFF"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
