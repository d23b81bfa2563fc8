// The board's chipset and BIOS: CMOS, PM1, reset control, keyboard controller,
// OEM notifications, INT 15h 25h, and what the state folder keeps.
#include <gtest/gtest.h>

#include "util.h"

namespace board_test {
namespace {

using torlek::sim::CpuRegs;
using torlek::sim::EndKind;
using torlek::sim::RunEnded;

// Drives a simulated board through port accesses and INT 15h calls, then checks what reads return,
// how the run ends and what the JSON report says. Out and In wrap the board's port calls; Out
// builds fresh registers for each write, so tests that look at the registers afterwards call
// PortOut themselves. Finish yields the report and comes after the accesses it should cover. Tests
// about lasting state build several machines on one temporary folder, one after the other.
void Out(TestMachine& t, uint16_t port, uint32_t v, unsigned size = 1) {
    CpuRegs r;
    r.eax = v;
    t.board().PortOut(port, size, v, r);
}
uint32_t In(TestMachine& t, uint16_t port, unsigned size = 1) { return t.board().PortIn(port, size); }

TEST(Cmos, IndexMaskNmiBitAndChangesInTheReport) {
    // Register numbers are text keys, in hex or decimal, and a value may be a number or text;
    // "200" is the register selected through 72h below.
    TestMachine t(".", {{"cmos", {{"0x2E", 0x12}, {"200", "0x34"}}}});
    Out(t, 0x70, 0x80 | 0x2E);  // NMI masked, index 2Eh
    EXPECT_EQ(In(t, 0x71), 0x12u);
    Out(t, 0x71, 0x99);
    Out(t, 0x71, 0x99);  // no change: not recorded again
    // C8h without bit 7 is 48h. Bit 7 is set again, so the NMI mask is still on when the report is
    // made.
    Out(t, 0x70, 0xC8);  // index 48h: only 7 bits reach 70h/71h
    EXPECT_EQ(In(t, 0x71), 0x00u);
    Out(t, 0x72, 200);   // the upper bank through 72h/73h
    EXPECT_EQ(In(t, 0x73), 0x34u);
    EXPECT_EQ(In(t, 0x70), 0xFFu);  // the index register is write-only
    nlohmann::json rep = t.m->Finish();
    ASSERT_EQ(rep["cmos_changes"].size(), 1u);
    EXPECT_EQ(rep["cmos_changes"][0], (nlohmann::json{{"index", 0x2E}, {"old", 0x12}, {"new", 0x99}}));
    EXPECT_EQ(rep["final"]["cmos_nmi_masked"], true);
    // The two identical writes of 99h to 71h are one entry with a count.
    ASSERT_EQ(rep["port_writes"].size(), 4u);
    // The four entries are 70h, the doubled 71h, 70h and 72h, in the order written, which puts the
    // pair at index 1.
    EXPECT_EQ(rep["port_writes"][1], (nlohmann::json{{"port", 0x71}, {"size", 1}, {"value", 0x99}, {"count", 2}}));
}

TEST(PowerMgmt, StatusIsWriteOneToClearEnableIsPlain) {
    TestMachine t(".", {{"pm1_status", "0x8101"}});
    EXPECT_EQ(In(t, 0x802, 2), 0x0100u);  // default: power button enabled
    Out(t, 0x802, 0x0000, 2);
    EXPECT_EQ(In(t, 0x802, 2), 0x0000u);
    // Writing a 1 clears that status bit: 8101h less 0100h leaves 8001h.
    Out(t, 0x800, 0x0100, 2);
    EXPECT_EQ(In(t, 0x800, 2), 0x8001u);
    Out(t, 0x800, 0xFFFF, 2);
    EXPECT_EQ(In(t, 0x800, 2), 0x0000u);
    Out(t, 0x803, 0x01);  // byte access to the enable register's high byte
    // The double word has status, now 0, in its low half and enable in its high half; 01h at 803h
    // makes enable 0100h, hence 01000000h.
    EXPECT_EQ(In(t, 0x800, 4), 0x01000000u);
}

TEST(ResetControl, ResetEndsTheRunAndIsCounted) {
    TempDir state;
    // Both runs share the state folder, so the second must report a count of 2.
    for (int run = 1; run <= 2; ++run) {
        TestMachine t(".", nullptr, "", state.path());
        Out(t, 0xCF9, 0x02);  // selects a hard reset, does not reset
        // Clearing enable first proves that the 0100h in the final report comes from the reset.
        Out(t, 0x802, 0x0000, 2);
        // 06h adds bit 2 to the 02h written before, and that bit triggers the reset.
        EXPECT_THROW(Out(t, 0xCF9, 0x06), RunEnded);
        EXPECT_EQ(t.board().outcome().kind, EndKind::kReset);
        EXPECT_EQ(t.board().outcome().ExitStatus(), 0);
        nlohmann::json rep = t.m->Finish();
        EXPECT_EQ(rep["end"]["kind"], "reset");
        EXPECT_EQ(rep["final"]["reset_count"], run);
        EXPECT_EQ(rep["final"]["pm1_enable"], 0x0100);  // the BIOS sets it up again
    }
}

TEST(KeyboardController, OutputPortDrivesA20AndReset) {
    TestMachine t;
    EXPECT_TRUE(t.board().mem().a20());
    EXPECT_EQ(In(t, 0x64) & 0x02, 0u);  // input buffer empty: the program's wait ends at once
    Out(t, 0x64, 0xD1);
    // D1h sends the next byte at 60h to the output port. DDh and DFh differ only in bit 1, the A20
    // gate.
    Out(t, 0x60, 0xDD);
    EXPECT_FALSE(t.board().mem().a20());
    // D0h asks for the output port; bit 0 of the status then says that a byte waits at 60h.
    Out(t, 0x64, 0xD0);
    EXPECT_EQ(In(t, 0x64) & 0x01, 1u);
    EXPECT_EQ(In(t, 0x60), 0xDDu);
    Out(t, 0x64, 0xD1);
    Out(t, 0x60, 0xDF);
    EXPECT_TRUE(t.board().mem().a20());
    EXPECT_THROW(Out(t, 0x64, 0xFE), RunEnded);
    EXPECT_EQ(t.board().outcome().kind, EndKind::kReset);
}

TEST(OemNotifications, RecordedAndD3AnsweredFromTheProfile) {
    // -1 means no answer in the profile, in which case AL keeps D3h.
    for (int answer : {-1, 1}) {
        nlohmann::json profile = nullptr;
        if (answer >= 0) profile = {{"oem_d3_answer", answer}};
        TestMachine t(".", profile);
        for (uint8_t cmd : {0xD4, 0xD3, 0xD5, 0x42}) {
            CpuRegs r;
            // The pattern above AL shows whether a notification disturbs the rest of EAX.
            r.eax = 0x12345600u | cmd;
            t.board().PortOut(0xB2, 1, cmd, r);
            if (cmd == 0xD3) EXPECT_EQ(r.al(), answer < 0 ? 0xD3 : answer);
            else EXPECT_EQ(r.al(), cmd);  // the others leave AL alone
            EXPECT_EQ(r.eax >> 8, 0x123456u);
        }
        nlohmann::json rep = t.m->Finish();
        // 42h is no notification, yet it counts among the four port writes.
        EXPECT_EQ(rep["oem_notifications"], (nlohmann::json{0xD4, 0xD3, 0xD5}));
        EXPECT_EQ(rep["port_writes"].size(), 4u);
    }
}

TEST(UnknownPorts, FloatHighAndWritesAreRecorded) {
    TestMachine t;
    EXPECT_EQ(In(t, 0x1234), 0xFFu);
    EXPECT_EQ(In(t, 0x1234, 2), 0xFFFFu);
    Out(t, 0x80, 0x55);
    nlohmann::json rep = t.m->Finish();
    // A write made once has no count field.
    EXPECT_EQ(rep["port_writes"][0], (nlohmann::json{{"port", 0x80}, {"size", 1}, {"value", 0x55}}));
}

TEST(OemUpdateBits, ReadSetAndKeptPerBoard) {
    TempDir state;
    {
        TestMachine t(".", {{"oem_update_bits", "0x0101"}}, "", state.path());
        CpuRegs r;
        r.eax = 0x2501;
        r = t.Int(0x15, r);
        EXPECT_FALSE(r.carry());
        EXPECT_EQ(r.cx(), 0x0101);
        r.eax = 0x2502;
        r.ecx = r.cx() | 0x36;
        r = t.Int(0x15, r);
        EXPECT_FALSE(r.carry());
        // An INT 15h function the board lacks returns carry with AH=86h, and must not appear among
        // the OEM bits calls.
        CpuRegs other;
        other.eax = 0xE820;
        other = t.Int(0x15, other);
        EXPECT_TRUE(other.carry());
        EXPECT_EQ(other.ah(), 0x86);
        nlohmann::json rep = t.m->Finish();
        EXPECT_EQ(rep["oem_bits_calls"],
                  (nlohmann::json{{{"ax", 0x2501}, {"cx", 0x0101}}, {{"ax", 0x2502}, {"cx", 0x0137}}}));
        // 0101h | 36h = 0137h: the caller merges the old bits in, then 2502h stores the result.
        EXPECT_EQ(rep["final"]["oem_update_bits"], 0x0137);
    }
    TestMachine next(".", {{"oem_update_bits", "0x0101"}}, "", state.path());
    CpuRegs r;
    r.eax = 0x2501;
    EXPECT_EQ(next.Int(0x15, r).cx(), 0x0137);  // the state folder wins over the profile
}

TEST(StateFolder, CmosSurvivesAndBadStateIsRefused) {
    TempDir state;
    {
        TestMachine t(".", nullptr, "", state.path());
        Out(t, 0x70, 0x40);
        Out(t, 0x71, 0xAB);
        t.m->Finish();
    }
    EXPECT_EQ(state.Read("cmos.bin").size(), 256u);
    {
        TestMachine t(".", nullptr, "", state.path());
        Out(t, 0x70, 0x40);
        EXPECT_EQ(In(t, 0x71), 0xABu);
    }
    state.Write("cmos.bin", "short");
    EXPECT_THROW(TestMachine(".", nullptr, "", state.path()), torlek::sim::SetupError);
    // A CMOS file of the right length is put back first, so that only board.json can cause the
    // next refusal.
    state.Write("cmos.bin", std::string(256, '\0'));
    state.Write("board.json", "{\"oem_update_bits\": \"lots\"}");
    try {
        TestMachine t(".", nullptr, "", state.path());
        FAIL() << "accepted a bad board.json";
    } catch (const torlek::sim::SetupError& e) {
        EXPECT_NE(std::string(e.what()).find("oem_update_bits"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace board_test
