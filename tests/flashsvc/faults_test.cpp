// Faults planned in the profile: statuses for chosen commands, bad read
// checksums, corrupted read-back, blocks that will not erase or program, the
// enable and disable answers, write protection and power loss.
#include "machine.h"

namespace flashsvc_test {
namespace {

// Board2M overlays keys at the top level, so the faults given here replace any list already in the
// profile. An entry's position in the list matters: the service names it in its report, as in
// "flash.faults[0]".
json WithFaults(json faults, json extra = json::object()) {
    extra["faults"] = std::move(faults);
    return Board2M(extra);
}

// The two vectors run in parallel and need the same length, since the statuses collected over all
// the reads are compared with the expected ones in one go.
struct StatusCase {
    const char* name;
    json fault;
    std::vector<uint32_t> reads;       // flash addresses read in turn after the enable
    std::vector<uint8_t> statuses;     // what each read answers
};

// In these cases "nth" counts the commands that match the entry's other fields, and an entry
// without it hits on every match. For nth_at_address the reads are 0x1000, 0x0, 0x1000, 0x1000:
// the read of 0x0 is not counted, so the third read is match 2 and gets status 3. The block case
// ends on both sides of a border: 0x1FC00 is the last KB of the 64 KB block at 0x10000, and
// 0x20000 is already outside it.
TEST(Faults, PlannedStatusHitsOnlyTheChosenCommands) {
    const StatusCase cases[] = {
        {"nth_read", {{"command", "read"}, {"nth", 3}, {"status", 9}}, {0x0, 0x400, 0x800, 0xC00, 0x1000}, {0, 0, 9, 0, 0}},
        {"address_every_time", {{"command", "read"}, {"address", "0x1000"}, {"status", 3}}, {0x0, 0x1000, 0x400, 0x1000}, {0, 3, 0, 3}},
        {"nth_at_address", {{"command", "read"}, {"address", "0x1000"}, {"nth", 2}, {"status", 3}}, {0x1000, 0x0, 0x1000, 0x1000}, {0, 0, 3, 0}},
        {"block", {{"command", "read"}, {"block", "0x10000"}, {"status", 4}}, {0x0, 0x10000, 0x1FC00, 0x20000}, {0, 4, 4, 0}},
        {"any_kind_nth", {{"nth", 4}, {"status", 7}}, {0x0, 0x400, 0x800, 0xC00}, {0, 0, 7, 0}},  // the enable is command 1
        {"other_kind_untouched", {{"command", "write"}, {"status", 7}}, {0x0, 0x400}, {0, 0}},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for each case starts the command count again. any_kind_nth depends on
        // that: the enable is 1, so command 4 is the third read.
        Machine m(WithFaults({c.fault}));
        ASSERT_EQ(m.Open(), 0);
        const std::vector<uint8_t> flash = m.svc.contents();
        std::vector<uint8_t> got;
        size_t planned = 0;
        for (uint32_t a : c.reads) {
            // Taken again before each read, because a successful read replaces the buffer and a
            // refused one must leave the previous contents there.
            std::vector<uint8_t> buf_before = m.Buffer();
            uint8_t s = m.Read(a);
            got.push_back(s);
            if (s != 0) {
                ++planned;
                EXPECT_EQ(m.Buffer(), buf_before);  // a refused read delivers nothing
            } else {
                EXPECT_EQ(m.Buffer(), m.Flash(a));
            }
        }
        EXPECT_EQ(got, c.statuses);
        EXPECT_TRUE(m.svc.contents() == flash);
        json failed = m.Report()["failed"];
        // Also covers the case with no hit, where the failed list must be empty. Being an ASSERT,
        // a mismatch leaves the whole test, so later cases do not run.
        ASSERT_EQ(failed.size(), planned);
        for (const json& f : failed) EXPECT_EQ(f["reason"], "planned fault flash.faults[0]");
    }
}

TEST(Faults, ReadChecksumAndCorruptedReadBack) {
    Machine m(WithFaults({{{"command", "read"}, {"nth", 2}, {"bad_checksum", true}},
                          {{"command", "read"}, {"block", "0x30000"}, {"corrupt", true}}}));
    m.Open();
    const std::vector<uint8_t> flash = m.svc.contents();
    // The second read: the right data, a wrong checksum, status 0.
    ASSERT_EQ(m.Read(0x0), 0);
    ASSERT_EQ(m.Read(0x400), 0);
    EXPECT_EQ(m.Buffer(), m.Flash(0x400));
    EXPECT_NE(m.ReadChecksum(), Checksum(m.Buffer().data()));
    // The planned checksum fault is used up by the second read, so the third has a matching
    // checksum again.
    ASSERT_EQ(m.Read(0x800), 0);
    EXPECT_EQ(m.ReadChecksum(), Checksum(m.Buffer().data()));
    // Inside the chosen block every read differs from the flash by one bit, with
    // a checksum that matches what arrived: only a comparison notices.
    for (uint32_t a : {0x30000u, 0x3FC00u}) {
        ASSERT_EQ(m.Read(a), 0);
        std::vector<uint8_t> got = m.Buffer(), want = m.Flash(a);
        EXPECT_EQ(m.ReadChecksum(), Checksum(got.data()));
        int bits = 0;
        // XOR leaves a 1 for each differing bit, so the sum over the KB is the number of flipped
        // bits. The reference comes from the service's contents, not through a read command, so
        // the fault does not touch it.
        for (size_t i = 0; i < got.size(); ++i) bits += __builtin_popcount(got[i] ^ want[i]);
        EXPECT_EQ(bits, 1);
    }
    EXPECT_TRUE(m.svc.contents() == flash);
    EXPECT_EQ(m.Report()["failed"], json::array());  // the BIOS reported success each time
}

TEST(Faults, BlocksThatWillNotEraseOrProgram) {
    Machine m(WithFaults({{{"command", "erase"}, {"block", "0x100000"}, {"status", 8}},
                          {{"command", "write"}, {"block", "0x110000"}, {"status", 9}}}));
    m.Open();
    const std::vector<uint8_t> old_100000 = m.Flash(0x100000, 0x10000);
    EXPECT_EQ(m.Erase(0x100000, 0x10000), 8);
    EXPECT_EQ(m.Flash(0x100000, 0x10000), old_100000);
    // The erase fault is tied to block 0x100000, so this one succeeds. It has to come before the
    // refused writes: with the block all FFh, any byte they stored would show.
    ASSERT_EQ(m.Erase(0x110000, 0x10000), 0);
    EXPECT_EQ(m.Write(0x110000, Pattern(1)), 9);
    EXPECT_EQ(m.Write(0x11FC00, Pattern(1)), 9);
    EXPECT_EQ(m.Flash(0x110000, 0x10000), std::vector<uint8_t>(0x10000, 0xFF));
    // Neighbours work.
    ASSERT_EQ(m.Erase(0x120000, 0x10000), 0);
    EXPECT_EQ(m.Write(0x120000, Pattern(1)), 0);
    json r = m.Report();
    EXPECT_EQ(r["erased"], json({"0x00110000", "0x00120000"}));
    // Keyed by the start of the 64 KB block, with the KB written there as the value. Refused
    // writes add nothing, so 0x00110000 does not appear.
    EXPECT_EQ(r["written_kb"], json({{"0x00120000", 1}}));
    // One refused erase and two refused writes.
    ASSERT_EQ(r["failed"].size(), 3u);
    EXPECT_EQ(r["failed"][0]["kind"], "erase");
    EXPECT_EQ(r["failed"][0]["address"], "0x00100000");
    EXPECT_EQ(r["failed"][0]["reason"], "planned fault flash.faults[0]");
}

TEST(Faults, EnableDisableAndWriteProtect) {
    {
        SCOPED_TRACE("enable refused");
        Machine m(Board2M(json{{"enable_status", 1}}));
        EXPECT_EQ(m.Open(), 1);
        EXPECT_FALSE(m.svc.enabled());
        // Status 2 here is the answer to a read while the interface is not enabled.
        EXPECT_EQ(m.Read(0x0), 2);
    }
    {
        SCOPED_TRACE("enable answers 2 and works");
        Machine m(Board2M(json{{"enable_status", 2}}));
        // Open passes on the enable's status. A 2 still leaves the flash usable and is not listed
        // as a failure.
        EXPECT_EQ(m.Open(), 2);
        EXPECT_EQ(m.Read(0x0), 0);
        EXPECT_EQ(m.Report()["failed"], json::array());
    }
    {
        SCOPED_TRACE("disable fails: the flash stays enabled");
        Machine m(WithFaults({{{"command", "disable"}, {"status", 1}}}));
        m.Open();
        EXPECT_EQ(m.Cmd(0x24), 1);
        EXPECT_TRUE(m.svc.enabled());
        EXPECT_EQ(m.Read(0x0), 0);
    }
    {
        SCOPED_TRACE("write-protect flag");
        Machine m(Board2M(json{{"write_protect", {{"flag", 1}}}}));
        int64_t fpv = FindInBios(m.mem, "$FPV");
        ASSERT_GE(fpv, 0);
        // The flag is the byte right after the four signature characters. FindInBios returns an
        // offset within F000h, hence the added base.
        EXPECT_EQ(m.mem[0xF0000 + fpv + 4], 1);
        m.Open();
        const std::vector<uint8_t> flash = m.svc.contents();
        EXPECT_EQ(m.Erase(0x0, 0x10000), 7);
        // Zeros, so that a write that got through would change the contents compared below.
        EXPECT_EQ(m.Write(0x0, std::vector<uint8_t>(1024, 0)), 7);
        EXPECT_EQ(m.Read(0x0), 0);
        EXPECT_TRUE(m.svc.contents() == flash);
    }
}

TEST(Faults, PowerLossAfterTheNthCommand) {
    // With no command named, every kind counts, the enable included.
    Machine m(WithFaults({{{"nth", 4}, {"power_loss", "after"}}}));
    m.Open();                                   // 1
    ASSERT_EQ(m.Erase(0x100000, 0x10000), 0);  // 2
    ASSERT_EQ(m.Write(0x100000, Pattern(1)), 0);  // 3
    EXPECT_FALSE(m.svc.power_lost());
    ASSERT_EQ(m.Write(0x100400, Pattern(2)), 0);  // 4: done, then the power goes
    EXPECT_TRUE(m.svc.power_lost());
    // Cmd returns whatever the status byte holds. The last write left 0 there, which would look
    // like success, so a marker is planted to show that nothing was stored.
    m.mem[m.rec + 16] = 0xEE;
    EXPECT_EQ(m.Write(0x100800, Pattern(3)), 0xEE);  // no answer any more
    EXPECT_EQ(m.Flash(0x100000), Pattern(1));
    EXPECT_EQ(m.Flash(0x100400), Pattern(2));
    EXPECT_EQ(m.Flash(0x100800), std::vector<uint8_t>(1024, 0xFF));
    json r = m.Report();
    // The write sent after the power went is not counted.
    EXPECT_EQ(r["total"], 4);
    EXPECT_TRUE(r["power_lost"]);
    EXPECT_EQ(r["power_loss"], json({{"seq", 4}, {"kind", "write"}, {"address", "0x00100400"}, {"when", "after"},
                                     {"fault", "flash.faults[0]"}}));
    EXPECT_EQ(r["written_kb"], json({{"0x00100000", 2}}));
}

TEST(Faults, PowerLossDuringAnEraseOrAWrite) {
    {
        SCOPED_TRACE("erase");
        Machine m(WithFaults({{{"command", "erase"}, {"power_loss", "during"}}}));
        m.Open();
        const std::vector<uint8_t> old = m.Flash(0x100000, 0x10000);
        m.mem[m.rec + 16] = 0xEE;
        EXPECT_EQ(m.Erase(0x100000, 0x10000), 0xEE);  // no status is written
        EXPECT_TRUE(m.svc.power_lost());
        // The erase stops halfway through the 64 KB: the first 0x8000 bytes are FFh and the rest
        // keep their old contents.
        EXPECT_EQ(m.Flash(0x100000, 0x8000), std::vector<uint8_t>(0x8000, 0xFF));
        EXPECT_EQ(m.Flash(0x108000, 0x8000), std::vector<uint8_t>(old.begin() + 0x8000, old.end()));
        // A half-done erase is not reported as an erased block.
        EXPECT_EQ(m.Report()["erased"], json::array());
    }
    {
        SCOPED_TRACE("write");
        // Here "nth" counts writes alone, so the enable and the erase do not matter and the write
        // to 0x100400 is the one cut short.
        Machine m(WithFaults({{{"command", "write"}, {"nth", 2}, {"power_loss", "during"}}}));
        m.Open();
        ASSERT_EQ(m.Erase(0x100000, 0x10000), 0);
        ASSERT_EQ(m.Write(0x100000, Pattern(1)), 0);
        m.Write(0x100400, Pattern(2));
        EXPECT_TRUE(m.svc.power_lost());
        std::vector<uint8_t> half = Pattern(2);
        // The first 512 bytes of the KB arrive. The rest stays FFh from the erase above, which is
        // why the block is erased first.
        std::fill(half.begin() + 512, half.end(), 0xFF);
        EXPECT_EQ(m.Flash(0x100400), half);
    }
}

}  // namespace
}  // namespace flashsvc_test
