// Progress lines: what each call puts on the console.
#include <gtest/gtest.h>

#include "cmdline.h"
#include "flash/flash.h"
#include "harness.h"

using torlek::test::RunBody;

namespace {

TEST(Progress, OneLineRewrittenInPlace) {
    auto r = RunBody([](int, char**) {
        // The product with 100 overflows 32 bits: 0x12345678 * 100 leaves 477218528, and divided
        // by 0x100000 that is 455, not 29127.
        DisplayEraseProgress(0x12345678, 0x100000);  // before any start: InitLoc 0
        // At the start the second argument is the base address, not a size; the later calls here
        // measure from 0xF0000.
        DisplayReadProgress(PROGRESS_START, 0xF0000);
        DisplayReadProgress(0xF0000, 0x10000);
        DisplayReadProgress(0xF8000, 0x10000);
        DisplayReadProgress(0xFFC00, 0x10000);
        DisplayReadProgress(PROGRESS_END, 0x10000);
        DisplayWriteBBProgress(0xF0000, 0);  // a size of 0 shows 0 %
        // The base outlives PROGRESS_END and is shared between operations: 0xE0000 lies one whole
        // size below 0xF0000, hence -100%.
        DisplayVerifyProgress(0xE0000, 0x10000);  // below InitLoc: wraps
    });
    // The blanks after "done" overwrite the longer address text, as \r alone erases nothing.
    EXPECT_EQ(r.out,
              " Erasing flash ......... 0x12345678 (455%) \r"
              " Reading flash ......... \r"
              " Reading flash ......... 0x000F0000 (0%) \r"
              " Reading flash ......... 0x000F8000 (50%) \r"
              " Reading flash ......... 0x000FFC00 (98%) \r"
              " Reading flash ......... done              \r\n"
              " Writing BootBlock ..... 0x000F0000 (0%) \r"
              " Verifying flash ....... 0x000E0000 (-100%) \r");
}

TEST(Progress, QuietPrintsNothingAndKeepsTheBase) {
    auto r = RunBody([](int, char**) {
        g_SILENT = 1;
        DisplayReadFileProgress(PROGRESS_START, 0x500);
        DisplayReadFileProgress(0x1000, 0x2000);
        DisplayReadFileProgress(PROGRESS_END, 0x2000);
        g_SILENT = 0;
        DisplayReadFileProgress(0x1000, 0x2000);
    });
    // 0x1000 of 0x2000 is 50% from base 0; a base of 0x500 would give 34%.
    EXPECT_EQ(r.out, " Reading file .......... 0x00001000 (50%) \r");
}

}  // namespace
