// The SMI flash commands as the program issues them: the record, the transfer
// buffer, the checksum, and the strictness of the part.
#include <functional>

#include "machine.h"

namespace flashsvc_test {
namespace {

// Reads the last kilobyte of the part, 200000h - 400h = 1FFC00h, so the highest valid address is
// covered as well.
TEST(Smi, ReadFillsTheBufferWithTheChecksumAndChangesNothing) {
    Machine m(Board2M());  // 2 MB: flash address = offset
    ASSERT_EQ(m.Open(), 0);
    const std::vector<uint8_t> before = m.svc.contents();
    ASSERT_EQ(m.Read(0x1FFC00), 0);
    EXPECT_EQ(m.Buffer(), m.Flash(0x1FFC00));
    // The expected sum is computed from the buffer by the test itself, not taken from the service.
    EXPECT_EQ(m.ReadChecksum(), Checksum(m.Buffer().data()));
    EXPECT_EQ(m.svc.contents(), before);
    // The record keeps what the program put there.
    EXPECT_EQ(Rd32(m.mem, m.rec + 4), 0x1FFC00u);
    // The record holds the buffer address at +0, the flash address at +4, the size at +8 and the
    // checksum at +12. A read may change the checksum but must leave these three inputs alone.
    EXPECT_EQ(Rd32(m.mem, m.rec + 8), 1024u);
    EXPECT_EQ(Rd32(m.mem, m.rec + 0), Machine::kBuf);
}

TEST(Smi, ReadChecksumRule) {
    // The three values every implementation of the rule must give.
    struct Case { uint8_t fill; uint32_t first_word; uint32_t sum; };
    // The rows agree with the complement of the 32-bit sum of the 256 words. Zeros sum to 0 and
    // give FFFFFFFFh; a single 1 gives FFFFFFFEh; 256 times FFFFFFFFh wraps to FFFFFF00h, whose
    // complement is FFh.
    const Case cases[] = {{0x00, 0, 0xFFFFFFFFu}, {0xFF, 0xFFFFFFFFu, 0x000000FFu}, {0x00, 1, 0xFFFFFFFEu}};
    for (const Case& c : cases) {
        Machine m(Board2M());
        m.Open();
        // Programming can only clear bits, so the block must be erased before a chosen pattern can
        // be written there.
        ASSERT_EQ(m.Erase(0x0, 0x10000), 0);
        std::vector<uint8_t> kb(1024, c.fill);
        Wr32(kb, 0, c.first_word);
        // Erased flash already reads as FFh throughout, so that row needs no write.
        if (c.fill != 0xFF) {
            ASSERT_EQ(m.Write(0x0, kb), 0);
        }
        ASSERT_EQ(m.Read(0x0), 0);
        EXPECT_EQ(m.ReadChecksum(), c.sum) << (int)c.fill << " " << c.first_word;
    }
}

TEST(Smi, SmallPartSitsAtTheTopOfTheFirstMegabyte) {
    Machine m(LoadProfile("board-512k.json"));
    m.Open();
    // A part smaller than 1 MB ends at 100000h: 100000h - 80000h = 80000h is its first address.
    // Offset 0 of the contents is therefore read at 80000h, and the kilobyte just before it,
    // 7FC00h, belongs to no part.
    EXPECT_EQ(m.svc.flash_base(), 0x80000u);
    ASSERT_EQ(m.Read(0x80000), 0);
    EXPECT_EQ(m.Buffer(), std::vector<uint8_t>(m.svc.contents().begin(), m.svc.contents().begin() + 1024));
    EXPECT_EQ(m.Read(0x7FC00), 3);  // below the part
    EXPECT_EQ(m.Read(0xFFC00), 0);  // its last kilobyte
}

TEST(Smi, EraseWriteReadBackAndTheReportOfWhatWasTouched) {
    Machine m(Board2M());
    m.Open();
    // Kept to show that the erase stops at the block's end.
    const std::vector<uint8_t> next_block = m.Flash(0x190000, 0x10000);
    ASSERT_EQ(m.Erase(0x180000, 0x10000), 0);
    EXPECT_EQ(m.Flash(0x180000, 0x10000), std::vector<uint8_t>(0x10000, 0xFF));
    EXPECT_EQ(m.Flash(0x190000, 0x10000), next_block);
    // Each kilobyte gets its own pattern, so the read of 180400h below proves that the second one
    // landed there and not a neighbour.
    for (uint32_t k = 0; k < 3; ++k) ASSERT_EQ(m.Write(0x180000 + 1024 * k, Pattern((uint8_t)k)), 0);
    ASSERT_EQ(m.Read(0x180400), 0);
    EXPECT_EQ(m.Buffer(), Pattern(1));
    // Bits only go from 1 to 0: programming over programmed bytes works only
    // where it clears bits, and a kilobyte that needs any 0 to become 1 fails.
    std::vector<uint8_t> fewer = Pattern(2);
    // Masking with F0h clears low bits and sets none, so this write over programmed bytes is
    // allowed.
    for (auto& b : fewer) b &= 0xF0;
    ASSERT_EQ(m.Write(0x180800, fewer), 0);
    EXPECT_EQ(m.Flash(0x180800), fewer);
    EXPECT_EQ(m.Write(0x180800, Pattern(2)), 5);
    // A refused write is refused as a whole: not even the bytes that could have been programmed
    // change.
    EXPECT_EQ(m.Flash(0x180800), fewer);
    ASSERT_EQ(m.Cmd(0x24), 0);

    json r = m.Report();
    // Refused commands count too: three writes in the loop, one that clears bits and one that
    // fails make 5. Looking at the contents through Flash() is not a command, so there is one
    // read.
    EXPECT_EQ(r["commands"], json({{"enable", 1}, {"read", 1}, {"erase", 1}, {"write", 5}, {"disable", 1}, {"other", 0}}));
    EXPECT_EQ(r["total"], 9);
    EXPECT_EQ(r["erased"], json({"0x00180000"}));
    // Successful writes are counted, not distinct kilobytes: 180800h was written twice and counts
    // twice, while the failed attempt does not, hence 3 + 1 = 4.
    EXPECT_EQ(r["written_kb"], json({{"0x00180000", 4}}));
    ASSERT_EQ(r["failed"].size(), 1u);
    // Numbering starts at 1 with the enable: erase 2, writes 3 to 5, read 6, the clearing write 7,
    // the failing one 8, and the disable 9.
    EXPECT_EQ(r["failed"][0]["seq"], 8);
    EXPECT_EQ(r["failed"][0]["status"], 5);
    EXPECT_FALSE(r["enabled"]);
    EXPECT_FALSE(r["power_lost"]);
}

// Commands the part or the BIOS must refuse: each fails with its status,
// changes no flash byte and no memory, and is listed in the report.
struct Refused {
    const char* name;
    uint8_t status;
    // Runs before the snapshots are taken, so what it erases or disables is not held against the
    // command under test.
    std::function<void(Machine&)> setup;  // may be empty
    std::function<uint8_t(Machine&)> issue;
};

TEST(Smi, RefusedCommandsChangeNothing) {
    const std::vector<uint8_t> pat = Pattern(9);
    // Erasing the target first leaves one fault in the write cases that use it; otherwise status 5
    // for unerased flash could hide the status being tested.
    auto erase_block = [](Machine& m) { ASSERT_EQ(m.Erase(0x1C0000, 0x10000), 0); };
    // Fills the record by hand so that size and checksum can be wrong. A sum_xor of 0 keeps the
    // right checksum and 1 flips its lowest bit. The whole kilobyte is placed in the buffer even
    // when the size says 512.
    auto raw_write = [&](Machine& m, uint32_t size, uint32_t sum_xor) {
        std::memcpy(&m.mem[Machine::kBuf], pat.data(), 1024);
        m.Set(0x1C0000, size);
        Wr32(m.mem, m.rec + 12, Checksum(pat.data()) ^ sum_xor);
        return m.Cmd(0x23);
    };
    // Range checks concern the end of the transfer as well as its start: a read at 1FFE00h would
    // end at 200200h, past the 2 MB part, and a buffer at FFE00h would end at 100200h, past the
    // first megabyte.
    const Refused cases[] = {
        {"erase_not_block_start", 3, {}, [](Machine& m) { return m.Erase(0x1C0400, 0x10000); }},
        {"erase_short", 3, {}, [](Machine& m) { return m.Erase(0x1C0000, 0x8000); }},
        {"erase_two_blocks", 3, {}, [](Machine& m) { return m.Erase(0x1C0000, 0x20000); }},
        {"write_not_erased", 5, {}, [&](Machine& m) { return m.Write(0x100000, pat); }},
        {"write_misaligned", 3, erase_block, [&](Machine& m) { return m.Write(0x1C0200, pat); }},
        {"write_past_the_end", 3, {}, [&](Machine& m) { return m.Write(0x200000, pat); }},
        {"write_size_not_1k", 3, erase_block, [&](Machine& m) { return raw_write(m, 512, 0); }},
        {"write_wrong_checksum", 4, erase_block, [&](Machine& m) { return raw_write(m, 1024, 1); }},
        {"read_past_the_end", 3, {}, [](Machine& m) { return m.Read(0x1FFE00); }},
        {"read_size_not_1k", 3, {}, [](Machine& m) { m.Set(0x0, 4096); return m.Cmd(0x21); }},
        {"buffer_above_1mb", 6, {}, [](Machine& m) { Wr32(m.mem, m.rec, 0x100000); return m.Read(0x0); }},
        {"buffer_straddles_1mb", 6, {}, [](Machine& m) { Wr32(m.mem, m.rec, 0xFFE00); return m.Read(0x0); }},
        {"unknown_command", 0x80, {}, [](Machine& m) { return m.Cmd(0x25); }},
        {"disable_twice", 2, [](Machine& m) { m.Cmd(0x24); }, [](Machine& m) { return m.Cmd(0x24); }},
        {"read_after_disable", 2, [](Machine& m) { m.Cmd(0x24); }, [](Machine& m) { return m.Read(0x0); }},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        // A new board per row keeps one row's erase, disable or failure entry from reaching the
        // next.
        Machine m(Board2M());
        ASSERT_EQ(m.Open(), 0);
        if (c.setup) c.setup(m);
        // The write cases put this pattern into the buffer again.
        std::memcpy(&m.mem[Machine::kBuf], pat.data(), 1024);
        const std::vector<uint8_t> flash = m.svc.contents();
        std::vector<uint8_t> mem = m.mem;
        // The list is compared by growth, so the check holds whatever the setup left in it.
        const size_t failed_before = m.Report()["failed"].size();
        EXPECT_EQ(c.issue(m), c.status);
        EXPECT_TRUE(m.svc.contents() == flash);
        // Nothing lands in memory outside the record.
        std::copy(m.mem.begin() + m.rec, m.mem.begin() + m.rec + 17, mem.begin() + m.rec);
        EXPECT_TRUE(m.mem == mem);
        json failed = m.Report()["failed"];
        // Must hold before back() is used, since that is undefined on an empty array.
        ASSERT_EQ(failed.size(), failed_before + 1);
        EXPECT_EQ(failed.back()["status"], c.status);
        EXPECT_FALSE(failed.back()["reason"].get<std::string>().empty());
    }
}

TEST(Smi, NothingWorksBeforeTheEnable) {
    Machine m(Board2M());
    // A valid buffer address is set by hand because Open is not called; the missing enable is then
    // the one reason to refuse.
    Wr32(m.mem, m.rec, Machine::kBuf);
    EXPECT_EQ(m.Read(0x0), 2);
    EXPECT_EQ(m.Erase(0x0, 0x10000), 2);
    EXPECT_EQ(m.Write(0x0, std::vector<uint8_t>(1024, 0xFF)), 2);
    // Commands refused while disabled still take a sequence number and an entry, so the erase,
    // issued second, is number 2.
    json failed = m.Report()["failed"];
    ASSERT_EQ(failed.size(), 3u);
    EXPECT_EQ(failed[1], json({{"seq", 2}, {"kind", "erase"}, {"code", "0x22"}, {"address", "0x00000000"},
                               {"status", 2}, {"reason", "erase while the flash is not enabled"}}));
}

TEST(Smi, EachRunStartsDisabledWithAFreshReportAndKeepsTheFlash) {
    Machine m(Board2M());
    m.Open();
    // Leaves a mark in the flash that the next run can be checked for.
    ASSERT_EQ(m.Erase(0x100000, 0x10000), 0);
    m.Boot();  // the next run on the same board
    EXPECT_FALSE(m.svc.enabled());
    EXPECT_EQ(m.Report()["total"], 0);
    EXPECT_EQ(m.Report()["erased"], json::array());
    EXPECT_EQ(m.Flash(0x100000, 16), std::vector<uint8_t>(16, 0xFF));
    // The enable does not carry over: the same board answers 2 until it is opened again.
    EXPECT_EQ(m.Read(0x100000), 2);
}

TEST(Smi, FailedListIsBounded) {
    Machine m(Board2M());
    // An unknown command is counted under "other" even though the flash was never enabled.
    for (int i = 0; i < 300; ++i) m.Cmd(0x99);
    json r = m.Report();
    EXPECT_EQ(r["commands"]["other"], 300);
    EXPECT_EQ(r["failed"].size(), 256u);
    // The counter keeps the full number while the list stops at 256 entries: 300 - 256 = 44.
    EXPECT_EQ(r["failed_not_listed"], 44);
}

}  // namespace
}  // namespace flashsvc_test
