// Formatted output of the runtime, and the console's line ends.
#include <gtest/gtest.h>

#include "harness.h"
#include "rt/rt.h"

using torlek::test::RunBody;

namespace {

TEST(Format, Conversions) {
    char buf[64];
    struct {
        std::string got, want;
    } cases[] = {
        {(RtSnprintf(buf, sizeof buf, "0x%08lX (%d%%) \r", 0xF0000ul, 99), buf), "0x000F0000 (99%) \r"},
        {(RtSnprintf(buf, sizeof buf, "%X!", 0xE00u), buf), "E00!"},
        {(RtSnprintf(buf, sizeof buf, "[%5d|%-5d|%05d]", -42, 7, -3), buf), "[  -42|7    |-0003]"},
        {(RtSnprintf(buf, sizeof buf, "%s=%c %u %x", "a", 'b', 4000000000u, 255u), buf), "a=b 4000000000 ff"},
        {(RtSnprintf(buf, sizeof buf, "%ld %hd", -2147483647l - 1, 70000), buf), "-2147483648 4464"},
        {(RtSnprintf(buf, sizeof buf, "%04x %lx", 0x1Fu, 0xFFFFFFFFul), buf), "001f ffffffff"},
        // Signed and unsigned conversions of one value, short and long.
        {(RtSnprintf(buf, sizeof buf, "%d %u %hd %hu %hx", -1, 4294967295u, 0xFFFF8000u, 0xFFFF8000u, 0x12345u), buf),
         "-1 4294967295 -32768 32768 2345"},
        {(RtSnprintf(buf, sizeof buf, "%i|%-6X|%6lu|%08ld", -7, 0xABu, 123ul, -45l), buf), "-7|AB    |   123|-0000045"},
        // Fill around strings and characters: spaces only, before or after.
        {(RtSnprintf(buf, sizeof buf, "[%-4s|%4s|%3c|%-3c|%05s]", "ab", "cd", 'x', 'y', "z"), buf), "[ab  |  cd|  x|y  |    z]"},
        {(RtSnprintf(buf, sizeof buf, "%s|%2s", (const char*)nullptr, "long"), buf), "(null)|long"},
        // "%%", an unknown conversion kept as it is, a lone '%' at the end.
        {(RtSnprintf(buf, sizeof buf, "100%% %q 5%"), buf), "100% %q 5"},
    };
    for (auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, CutToTheBuffer) {
    char buf[8];
    EXPECT_EQ(RtSnprintf(buf, sizeof buf, "Cannot open %s\n", "LONGNAME.ROM"), 25);
    EXPECT_STREQ(buf, "Cannot ");
}

TEST(Format, ConsoleLineEnds) {
    auto r = RunBody([](int, char**) {
        RtPrintf("a\nb\r%s", std::string(300, 'x').c_str());
        RtPutS("\n");
    });
    EXPECT_EQ(r.out, "a\r\nb\r" + std::string(300, 'x') + "\r\n");
}

}  // namespace

#include "flash/flash.h"

namespace {

// The pending error text holds every message with a file name of 127
// characters whole; anything longer is cut to its buffer, never past it.
TEST(ErrorText, LongFileNames) {
    auto r = RunBody([](int, char**) {
        std::string name(127, 'N');
        SetErr("Cannot open %s\n", name.c_str());
        RtPrintf("%d|", (int)RtStrLen(m_ErrStr));
        std::string longer(400, 'L');
        SetErr("Cannot open %s\n", longer.c_str());
        RtPrintf("%d", (int)RtStrLen(m_ErrStr));
    });
    EXPECT_EQ(r.out, std::to_string(12 + 127 + 1) + "|" + std::to_string(ERR_STR_SIZE - 1));
}

}  // namespace
