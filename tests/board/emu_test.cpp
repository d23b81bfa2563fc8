// torlek-emu: DOS programs loaded as DOS loads them and run under the CPU
// emulator on the board (the programs are in guest/).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/emu_run.h"
#include "util.h"

namespace board_test {
namespace {

using torlek::emu::EmuRequest;
using torlek::sim::EndKind;
using torlek::sim::RunResult;

std::string Guest(const char* name) { return std::string(BOARD_GUEST_DIR) + "/" + name; }

TEST(Emu, ProgramsEndAsTheyShould) {
    struct Case {
        const char* program;
        std::vector<std::string> words;
        std::string keys;
        nlohmann::json profile;
        EndKind end;
        int status;
        const char* out;
        const char* reason;  // part of it
    } cases[] = {
        {"HELLO.COM", {"A", "/B"}, "", nullptr, EndKind::kExit, 7, "hello\r\n A /B", ""},
        {"HELLO.COM", {}, "", nullptr, EndKind::kExit, 7, "hello\r\n", ""},
        {"MZ.EXE", {}, "", nullptr, EndKind::kExit, 0x5A, "from mz\r\n", ""},
        {"HOOK.COM", {}, "", nullptr, EndKind::kExit, 0x13, "chained\r\n", ""},
        {"KEY.COM", {}, "xy", nullptr, EndKind::kExit, 'y', "", ""},
        {"KEY.COM", {}, "x", nullptr, EndKind::kComplaint, 255, "", "program waits for a key"},
        {"SMSW.COM", {}, "", nullptr, EndKind::kExit, 0x10, "", ""},
        {"SMSW.COM", {}, "", {{"protected_mode", true}}, EndKind::kExit, 0x11, "", ""},
        {"LOOP.COM", {}, "", nullptr, EndKind::kComplaint, 255, "", "more than 100000 instructions"},
        {"UD.COM", {}, "", nullptr, EndKind::kFault, 255, "", "invalid instruction at"},
        {"HALT.COM", {}, "", nullptr, EndKind::kFault, 255, "", "(HLT) without the program ending"},
        {"FLAT.COM", {}, "", nullptr, EndKind::kFault, 255, "", "above 1 MB while the A20 gate is off"},
        // The flat-mode probe: a general-protection fault through INT 0Dh before
        // flat real mode, none after; a machine fault with no handler of the
        // program's, and for an access above 1 MB + 64 KB without flat mode.
        {"PROBE.COM", {}, "", nullptr, EndKind::kExit, 2, "", ""},
        {"PROBE.COM", {"N"}, "", nullptr, EndKind::kFault, 255, "", "general-protection fault at"},
        {"PROBE.COM", {"H"}, "", nullptr, EndKind::kFault, 255, "", "offset past FFFFh with the 64 KB segment limit"},
        // The XMS driver's entry, reached by a far call.
        {"XMS.COM", {}, "", {{"xms", true}}, EndKind::kExit, 0x13, "", ""},
        {"XMS.COM", {}, "", nullptr, EndKind::kExit, 0xFF, "", ""},
        // With the A20 gate off a read of FFFF:0210h wraps to 0000:0200h, a
        // write there faults; with DOS loaded high (the default with an XMS
        // driver) its next INT 21h call, or the return to it, faults too.
        {"GATE.COM", {}, "", nullptr, EndKind::kExit, 0x12, "", ""},
        {"GATE.COM", {"W"}, "", nullptr, EndKind::kFault, 255, "", "write of 2 bytes at 00100200h above 1 MB while the A20 gate is off"},
        {"GATE.COM", {}, "", {{"xms", true}}, EndKind::kFault, 255, "", "INT 21h AH=4Ch with the A20 gate off"},
        {"GATE.COM", {"E"}, "", {{"xms", true}}, EndKind::kFault, 255, "", "returned to DOS with the A20 gate off"},
        {"GATE.COM", {}, "", {{"xms", true}, {"dos_in_hma", false}}, EndKind::kExit, 0x12, "", ""},
        {"HELLO.COM", {}, "", {{"memory_kb", 1}}, EndKind::kComplaint, 255, "", "\"memory_kb\""},
        {"NOSUCH.COM", {}, "", nullptr, EndKind::kComplaint, 255, "", "cannot read the program"},
    };
    for (const Case& c : cases) {
        EmuRequest req;
        req.program = Guest(c.program);
        req.words = c.words;
        req.keys = c.keys;
        req.profile = c.profile;
        req.max_insns = 100000;
        RunResult r = torlek::emu::RunEmu(req);
        EXPECT_EQ(r.end, c.end) << c.program << ": " << r.reason;
        EXPECT_EQ(r.status, c.status) << c.program;
        EXPECT_EQ(r.out, c.out) << c.program;
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << c.program << ": " << r.reason;
    }
}

TEST(Emu, LoadingMatchesDos) {
    EmuRequest req;
    req.program = Guest("MZ.EXE");
    RunResult r = torlek::emu::RunEmu(req);
    ASSERT_EQ(r.end, EndKind::kExit) << r.reason;
    const nlohmann::json& rep = r.report;
    EXPECT_EQ(rep["cmos_changes"][0], (nlohmann::json{{"index", 0x10}, {"old", 0}, {"new", 0x5A}}));
    // The environment (3 paragraphs with "C:\MZ.EXE" in it) and the program's
    // block: PSP, the 50h-byte load module and the 20h paragraphs the header asks for.
    EXPECT_EQ(rep["memory"]["peak_conventional_paragraphs"], 3 + 0x10 + 5 + 0x20);
    EXPECT_GT(rep["instructions"].get<uint64_t>(), 10u);
    EXPECT_LT(rep["instructions"].get<uint64_t>(), 40u);
}

TEST(Emu, FlatRealModeIsTracked) {
    EmuRequest req;
    req.program = Guest("FLAT.COM");
    RunResult r = torlek::emu::RunEmu(req);
    EXPECT_EQ(r.report["final"]["flat_mode"], true);
    EXPECT_EQ(r.report["final"]["a20_enabled"], false);
    EXPECT_EQ(r.report["final"]["gdtr"].get<std::string>().substr(0, 4), "000F");
}

// TORLEK.EXE's flat copy moves dwords where it can; what it leaves is what a
// byte-by-byte upward copy leaves, also where the target overlaps its source.
TEST(Emu, FlatCopyLeavesWhatAByteCopyLeaves) {
    struct Case {
        int dst, src, n;
    };
    std::vector<Case> cases = {{8, 0, 13}, {20, 0, 17}, {10, 10, 8}, {1, 0, 9},  {2, 0, 9},  {3, 0, 10},
                               {4, 0, 11}, {5, 0, 17},  {0, 1, 9},   {0, 3, 12}, {0, 4, 16}};
    for (int n : {0, 1, 3, 4, 5, 7, 8}) cases.push_back({30, 2, n});
    std::string want;
    for (const Case& c : cases) {
        std::string buf(64, '\0');
        for (int i = 0; i < 64; ++i) buf[i] = (char)i;
        for (int i = 0; i < c.n; ++i) buf[c.dst + i] = buf[c.src + i];
        want += buf;
    }
    EmuRequest req;
    req.program = Guest("FLATCOPY.COM");
    RunResult r = torlek::emu::RunEmu(req);
    EXPECT_EQ(r.status, 0) << r.report["end"].dump();
    ASSERT_EQ(r.out.size(), want.size());
    for (size_t k = 0; k < cases.size(); ++k)
        EXPECT_EQ(r.out.substr(64 * k, 64), want.substr(64 * k, 64))
            << "copy of " << cases[k].n << " bytes from " << cases[k].src << " to " << cases[k].dst;
}

TEST(Emu, StateFolderKeepsWhatTheProgramWrote) {
    TempDir state;
    EmuRequest req;
    req.program = Guest("MZ.EXE");
    req.state_dir = state.path();
    EXPECT_EQ(torlek::emu::RunEmu(req).status, 0x5A);
    EXPECT_EQ((uint8_t)state.Read("cmos.bin").at(0x10), 0x5A);
    RunResult again = torlek::emu::RunEmu(req);
    EXPECT_EQ(again.report["cmos_changes"].size(), 0u);  // 5Ah was there already
}

}  // namespace
}  // namespace board_test
