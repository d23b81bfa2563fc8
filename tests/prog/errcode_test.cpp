// The error-code file: which entries renumber which codes.
#include <gtest/gtest.h>

#include "errcode.h"
#include "harness.h"
#include "rt/rt.h"

using torlek::test::RunBody;
using torlek::test::TempDir;

namespace {

// Loads CODES.TXT and prints the loader's result and a few codes.
std::string Load(const std::string& contents) {
    // The folder is declared first so that it still exists while the child reads from it. A new
    // child for each text means that the codes start from their built-in values, 00 22 44 45 FC in
    // print order.
    TempDir dir;
    dir.Write("CODES.TXT", contents);
    torlek::sim::RunRequest req;
    req.dir = dir.str();
    return RunBody(
               [](int, char**) {
                   char name[] = "CODES.TXT";
                   // Loaded before the print statement, so that the codes printed are those left
                   // by the file.
                   uint16_t r = LoadErrorCodeFromFile(name);
                   RtPrintf("%d %02X %02X %02X %02X %02X", r, NO_FLASH_ERROR, ERROR_MEM_ALLOC, ERROR_WRITE_FLASH,
                            ERROR_VERIFY_FLASH, ERROR_BIOS_CHECKSUM);
               },
               req)
        .out;
}

TEST(ErrorCodeFile, Entries) {
    // Values are hexadecimal and a code keeps the low byte: 100 gives 00, and 123456 is cut to
    // 1234 and gives 34. Reading stops at the first character that is no hex digit, so 0x10 gives
    // 0 and 1G gives 1. Names are case-sensitive, the last of two entries for one name wins, and
    // the loader still returns 1 when an entry changes nothing.
    struct Case {
        std::string contents;
        const char* expect;
    } cases[] = {
        {"", "1 00 22 44 45 FC"},
        {"ERROR_MEM_ALLOC = 7f\n", "1 00 7F 44 45 FC"},
        {"ERROR_MEM_ALLOC = 7F", "1 00 7F 44 45 FC"},
        {"ERROR_MEM_ALLOC = 100\n", "1 00 00 44 45 FC"},
        {"ERROR_MEM_ALLOC = FF\r\n", "1 00 FF 44 45 FC"},
        {"ERROR_MEM_ALLOC = 0x10\n", "1 00 00 44 45 FC"},
        {"ERROR_MEM_ALLOC = 1G\n", "1 00 01 44 45 FC"},
        {"ERROR_VERIFY_FLASH = 11\nERROR_BIOS_CHECKSUM = 12\n", "1 00 22 44 45 FC"},
        {"error_mem_alloc = 7F\n", "1 00 22 44 45 FC"},
        {"ERROR_MEM_ALLOC = 10\nERROR_MEM_ALLOC = 20\n", "1 00 20 44 45 FC"},
        {"NO_FLASH_ERROR = 5\nERROR_WRITE_FLASH\t=\t9 trailing words\n", "1 05 22 09 45 FC"},
        // A value longer than its 4-character buffer keeps its first 4 digits.
        {"ERROR_MEM_ALLOC = 123456\n", "1 00 34 44 45 FC"},
        // A name longer than its buffer matches nothing; the next line still counts.
        {std::string(200, 'E') + " = 1\nERROR_WRITE_FLASH = 3\n", "1 00 22 03 45 FC"},
    };
    for (const Case& c : cases) EXPECT_EQ(Load(c.contents), c.expect) << c.contents;
}

// An empty file loads with result 1, so 0 tells a file that could not be opened from one without
// entries.
TEST(ErrorCodeFile, MissingFileIsRefused) {
    TempDir dir;
    torlek::sim::RunRequest req;
    req.dir = dir.str();
    auto r = RunBody([](int, char**) { char n[] = "NONE.TXT"; RtPrintf("%d", LoadErrorCodeFromFile(n)); }, req);
    EXPECT_EQ(r.out, "0");
}

// The second argument counts bytes of the result, two digits each: with 4, DEADBEEF99 stops after
// eight digits, and with 0 no digit is read. An empty string gives 0.
TEST(ErrorCodeFile, HexDigits) {
    auto r = RunBody([](int, char**) {
        char a[] = "7f", b[] = "DEADBEEF99", c[] = "", d[] = "12";
        RtPrintf("%lX %lX %lX %lX", (unsigned long)ConvertStringToDword(a, 4), (unsigned long)ConvertStringToDword(b, 4),
                 (unsigned long)ConvertStringToDword(c, 4), (unsigned long)ConvertStringToDword(d, 0));
    });
    EXPECT_EQ(r.out, "7F DEADBEEF 0 0");
}

}  // namespace
