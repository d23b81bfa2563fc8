// Discovery and the block table: a count the table has no room for is refused
// before any pass could walk past its end.
#include <gtest/gtest.h>

#include "biosinfo.h"
#include "dos/memmgr.h"
#include "harness.h"
#include "rt/rt.h"

using torlek::test::RunBody;

namespace {

TEST(BlockTable, CountBeyondTheTableIsRefused) {
    // The built-in board's block table: info segment E000h, offset A100h.
    struct Case {
        uint16_t count;
        std::string out;
    // 32 entries fit the table, but this board's 16 blocks are followed by
    // entries that describe no block: the table is then refused as well, with
    // the reason printed.
    } cases[] = {{16, "0 16"}, {32, "Flash block table is not usable.\nFD 32"}, {33, "FD 33"}, {0xFFFF, "FD 65535"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        uint16_t count = c.count;
        auto r = RunBody([count](int, char**) {
            InitMemMgr();
            FarWrite16(MK_FP(0xE000, 0xA100), count);
            ErrCode status = InitBIOSInfo();
            RtPrintf("%X %u", status.Status(), (unsigned)NumBlocks());
        });
        EXPECT_EQ(torlek::test::Lf(r.out), c.out);
    }
}

}  // namespace
