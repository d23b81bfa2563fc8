// DOS as the board serves it: memory blocks, files in the host folder, version,
// vectors, keys and exit.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "sim/dos/dos_arena.h"
#include "util.h"

namespace board_test {
namespace {

using torlek::sim::CpuRegs;
using torlek::sim::EndKind;
using torlek::sim::RunEnded;

CpuRegs Bx(uint16_t bx) {
    CpuRegs r;
    r.ebx = bx;
    return r;
}
CpuRegs Es(uint16_t es, uint16_t bx = 0) {
    CpuRegs r;
    r.es = es;
    r.ebx = bx;
    return r;
}

// --- memory blocks -------------------------------------------------------------------

TEST(DosMemory, FirstFitSplitsAndReusesFreedHoles) {
    TestMachine t;
    uint16_t top = 0xA000, first = torlek::sim::layout::kArenaStart;
    CpuRegs a = t.Dos(0x4800, Bx(0x100)), b = t.Dos(0x4800, Bx(0x200)), c = t.Dos(0x4800, Bx(0x100));
    ASSERT_FALSE(a.carry() || b.carry() || c.carry());
    EXPECT_EQ(a.ax(), first + 1);
    EXPECT_EQ(b.ax(), a.ax() + 0x101);
    EXPECT_EQ(c.ax(), b.ax() + 0x201);
    // Freeing the middle block leaves a hole of 200h: 180h goes there (first
    // fit); 100h does not fit the 7Fh left of the hole and comes after the last block.
    EXPECT_FALSE(t.Dos(0x4900, Es(b.ax())).carry());
    CpuRegs d = t.Dos(0x4800, Bx(0x180));
    EXPECT_EQ(d.ax(), b.ax());
    CpuRegs e = t.Dos(0x4800, Bx(0x100));
    EXPECT_EQ(e.ax(), c.ax() + 0x101);
    // Asking for everything fails with the largest block in BX.
    CpuRegs all = t.Dos(0x4800, Bx(0xFFFF));
    EXPECT_TRUE(all.carry());
    EXPECT_EQ(all.ax(), 8);
    EXPECT_EQ(all.bx(), top - (e.ax() + 0x100) - 1);
    std::vector<torlek::sim::DosArena::Block> chain;
    EXPECT_TRUE(t.m->dos().arena().Walk(&chain));
}

TEST(DosMemory, FreedNeighboursMergeForALargerBlock) {
    TestMachine t;
    CpuRegs a = t.Dos(0x4800, Bx(0x100)), b = t.Dos(0x4800, Bx(0x100));
    t.Dos(0x4800, Bx(0x10));  // keeps the two apart from the free tail
    t.Dos(0x4900, Es(a.ax()));
    t.Dos(0x4900, Es(b.ax()));
    CpuRegs big = t.Dos(0x4800, Bx(0x201));  // both blocks and b's control block
    ASSERT_FALSE(big.carry());
    EXPECT_EQ(big.ax(), a.ax());
}

TEST(DosMemory, FreeAndResizeRefuseWhatIsNotABlock) {
    TestMachine t;
    CpuRegs a = t.Dos(0x4800, Bx(0x100));
    for (uint16_t seg : {(uint16_t)(a.ax() + 1), (uint16_t)0x1234, (uint16_t)0xB800}) {
        CpuRegs f = t.Dos(0x4900, Es(seg));
        EXPECT_TRUE(f.carry()) << seg;
        EXPECT_EQ(f.ax(), 9) << seg;
        CpuRegs r = t.Dos(0x4A00, Es(seg, 0x10));
        EXPECT_TRUE(r.carry()) << seg;
        EXPECT_EQ(r.ax(), 9) << seg;
    }
}

TEST(DosMemory, ResizeGrowsShrinksAndOnFailureTakesAllItCan) {
    TestMachine t;
    CpuRegs a = t.Dos(0x4800, Bx(0x100));
    CpuRegs b = t.Dos(0x4800, Bx(0x100));
    t.Dos(0x4900, Es(b.ax()));
    CpuRegs grow = t.Dos(0x4A00, Es(a.ax(), 0x180));  // into the freed block behind it
    EXPECT_FALSE(grow.carry());
    CpuRegs shrink = t.Dos(0x4A00, Es(a.ax(), 0x80));
    EXPECT_FALSE(shrink.carry());
    CpuRegs next = t.Dos(0x4800, Bx(0x10));
    EXPECT_EQ(next.ax(), a.ax() + 0x81);  // the cut-off part is free again
    // Too large: carry, AX=8, BX = the most it can have, and it now has that.
    CpuRegs huge = t.Dos(0x4A00, Es(next.ax(), 0xFFFF));
    EXPECT_TRUE(huge.carry());
    EXPECT_EQ(huge.ax(), 8);
    EXPECT_EQ(huge.bx(), 0xA000 - next.ax());
    CpuRegs none = t.Dos(0x4800, Bx(1));
    EXPECT_TRUE(none.carry());
    EXPECT_EQ(none.bx(), 0);
}

TEST(DosMemory, DamagedChainIsReportedNotWalkedForever) {
    TestMachine t;
    CpuRegs a = t.Dos(0x4800, Bx(0x100));
    t.board().mem().Write8((uint32_t)(a.ax() - 1) * 16, 'X');  // the program overwrote the MCB
    CpuRegs r = t.Dos(0x4800, Bx(0x10));
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax(), 7);
    // A size that runs past the end of conventional memory.
    t.board().mem().Write8((uint32_t)(a.ax() - 1) * 16, 'M');
    t.board().mem().Write16((uint32_t)(a.ax() - 1) * 16 + 3, 0xFFFF);
    EXPECT_EQ(t.Dos(0x4800, Bx(0x10)).ax(), 7);
}

TEST(DosMemory, PeakCountsTheProgramsBlocksAtOnce) {
    TestMachine t;
    CpuRegs a = t.Dos(0x4800, Bx(0x300));
    t.Dos(0x4900, Es(a.ax()));
    t.Dos(0x4800, Bx(0x100));
    t.Dos(0x4800, Bx(0x100));
    nlohmann::json report = t.m->Finish();
    EXPECT_EQ(report["memory"]["peak_conventional_paragraphs"], 0x300);
}

// --- files ---------------------------------------------------------------------------

TEST(DosFiles, NamesFollowDosRules) {
    TempDir dir;
    dir.Write("lower.rom", "x");
    TestMachine t(dir.path());
    struct Case {
        const char* name;
        uint16_t open_error;  // 3Dh; 0 = opens
    } cases[] = {
        {"LOWER.ROM", 0},     {"lower.rom", 0},       {"LoWeR.RoM", 0},         {"MISSING.ROM", 2},
        {"TOOLONGNAME.ROM", 2}, {"NAME.LONG", 2},  // cut to TOOLONGN.ROM and NAME.LON: not there      {"A.B.C", 2},             {"", 2},
        {"BAD*.ROM", 2},      {"SUB\\LOWER.ROM", 3},  {"C:LOWER.ROM", 0},       {"../LOWER.ROM", 3},
    };
    for (const Case& c : cases) {
        CpuRegs r = t.Dos(0x3D00, c.name);
        EXPECT_EQ(r.carry() ? r.ax() : 0, c.open_error) << c.name;
        if (!r.carry()) t.Dos(0x3E00, Bx(r.ax()));
    }
    // Created files get the upper-case name; an existing name keeps its host spelling.
    CpuRegs c = t.Dos(0x3C00, "new.bin");
    ASSERT_FALSE(c.carry());
    t.Dos(0x3E00, Bx(c.ax()));
    EXPECT_TRUE(dir.Exists("NEW.BIN"));
    c = t.Dos(0x3C00, "LOWER.ROM");
    ASSERT_FALSE(c.carry());
    t.Dos(0x3E00, Bx(c.ax()));
    EXPECT_TRUE(dir.Exists("lower.rom"));
    EXPECT_FALSE(dir.Exists("LOWER.ROM"));
    EXPECT_EQ(dir.Read("lower.rom"), "");  // truncated
    EXPECT_EQ(t.Dos(0x3C00, "BAD?.ROM").ax(), 3);
}

// The folder is the root of drive C:, the program's current folder; folders
// below it are DOS folders, and nothing above it can be reached.
TEST(DosFiles, PathsStayOnDriveC) {
    TempDir top;
    std::string root = top.File("c");
    std::filesystem::create_directories(root + "/SUB");
    std::filesystem::create_directories(root + "/roms");
    std::filesystem::create_directories(root + "/BIOSROMS");
    std::filesystem::create_directories(root + "/LongFolderName");
    top.Write("OUTSIDE.ROM", "above the root");
    top.Write("c/ROOT.ROM", "root");
    top.Write("c/SUB/IN.ROM", "sub");
    top.Write("c/roms/new.rom", "roms");
    top.Write("c/BIOSROMS/NEW.ROM", "biosroms");
    top.Write("c/VERYLONG.ROM", "cut");
    top.Write("c/LongFolderName/X.ROM", "hidden");
    TestMachine t(root);
    struct Case {
        const char* name;
        uint16_t open_error;  // 3Dh; 0 = opens
        const char* contents;
    } cases[] = {
        {"SUB\\IN.ROM", 0, "sub"},
        {"sub/in.rom", 0, "sub"},
        {"C:\\ROMS\\NEW.ROM", 0, "roms"},
        {"c:\\roms\\New.Rom", 0, "roms"},
        {"C:ROOT.ROM", 0, "root"},
        {"\\ROOT.ROM", 0, "root"},
        {"C:\\SUB\\..\\ROOT.ROM", 0, "root"},
        {".\\SUB\\.\\IN.ROM", 0, "sub"},
        {"VERYLONGNAME.ROMX", 0, "cut"},
        {"BIOSROMSX\\NEW.ROM", 0, "biosroms"},
        {"SUB\\NUL", 0, ""},
        {"SUB\\MISSING.ROM", 2, nullptr},
        {"SUB\\", 2, nullptr},
        {"NOSUCH\\IN.ROM", 3, nullptr},
        {"NOSUCH\\BAD*.ROM", 3, nullptr},
        {"NOSUCH\\NUL", 3, nullptr},
        {"ROOT.ROM\\IN.ROM", 3, nullptr},
        {"LongFolderName\\X.ROM", 3, nullptr},
        {"SUB\\\\IN.ROM", 3, nullptr},
        {"D:\\ROOT.ROM", 3, nullptr},
        {"..\\OUTSIDE.ROM", 3, nullptr},
        {"C:\\..\\OUTSIDE.ROM", 3, nullptr},
        {"SUB\\..\\..\\OUTSIDE.ROM", 3, nullptr},
        {"SUB", 5, nullptr},
    };
    for (const Case& c : cases) {
        CpuRegs r = t.Dos(0x3D00, c.name);
        EXPECT_EQ(r.carry() ? r.ax() : 0, c.open_error) << c.name;
        if (r.carry()) continue;
        uint16_t h = r.ax();
        CpuRegs rd;
        rd.ebx = h;
        rd.ecx = 64;
        rd.ds = torlek::sim::layout::kTransferSegment;
        rd.edx = 0;
        rd = t.Dos(0x3F00, rd);
        std::string got(rd.ax(), '\0');
        t.board().mem().Read(torlek::sim::layout::kTransfer, got.data(), got.size());
        EXPECT_EQ(got, c.contents) << c.name;
        t.Dos(0x3E00, Bx(h));
    }
    // Creating: in a folder, cut to 8.3; never above the root or in a missing folder.
    struct Made {
        const char* name;
        uint16_t error;
        const char* host;  // where the file appears
    } made[] = {
        {"SUB\\OUT.BIN", 0, "c/SUB/OUT.BIN"},
        {"C:\\ROMS\\SAVED.BIN", 0, "c/roms/SAVED.BIN"},
        {"SAVEDFLASH.BINARY", 0, "c/SAVEDFLA.BIN"},
        {"NOSUCH\\OUT.BIN", 3, nullptr},
        {"..\\OUT.BIN", 3, nullptr},
        {"SUB\\..\\..\\OUT.BIN", 3, nullptr},
    };
    for (const Made& m : made) {
        CpuRegs r = t.Dos(0x3C00, m.name);
        EXPECT_EQ(r.carry() ? r.ax() : 0, m.error) << m.name;
        if (!r.carry()) t.Dos(0x3E00, Bx(r.ax()));
        if (m.host) EXPECT_TRUE(top.Exists(m.host)) << m.name;
    }
    EXPECT_FALSE(top.Exists("OUT.BIN"));
    // Delete and the attributes take paths too.
    EXPECT_FALSE(t.Dos(0x4300, "SUB\\IN.ROM").carry());
    EXPECT_EQ(t.Dos(0x4300, "..\\OUTSIDE.ROM").ax(), 3);
    EXPECT_EQ(t.Dos(0x4100, "..\\OUTSIDE.ROM").ax(), 3);
    EXPECT_FALSE(t.Dos(0x4100, "SUB\\OUT.BIN").carry());
    EXPECT_FALSE(top.Exists("c/SUB/OUT.BIN"));
    EXPECT_TRUE(top.Exists("OUTSIDE.ROM"));
}

TEST(DosFiles, ReadOnlyAttributeHoldsEvenForRoot) {
    TempDir dir;
    dir.Write("RO.BIN", "keep");
    chmod(dir.File("RO.BIN").c_str(), 0444);
    TestMachine t(dir.path());
    for (uint16_t ax : {0x3D01, 0x3D02, 0x3C00, 0x4100}) {
        CpuRegs r = t.Dos(ax, "RO.BIN");
        EXPECT_TRUE(r.carry()) << std::hex << ax;
        EXPECT_EQ(r.ax(), 5) << std::hex << ax;
    }
    CpuRegs attr = t.Dos(0x4300, "RO.BIN");
    EXPECT_EQ(attr.cx() & 0x01, 0x01);
    CpuRegs rd = t.Dos(0x3D00, "RO.BIN");
    ASSERT_FALSE(rd.carry());
    CpuRegs w = t.Dos(0x4000, Bx(rd.ax()));
    EXPECT_EQ(w.ax(), 5);  // a handle opened for reading does not write
    EXPECT_EQ(dir.Read("RO.BIN"), "keep");
    // Clearing the attribute makes it writable again.
    CpuRegs clr;
    clr.ecx = 0x20;
    EXPECT_FALSE(t.Dos(0x4301, "RO.BIN", clr).carry());
    EXPECT_FALSE(t.Dos(0x4100, "RO.BIN").carry());
}

TEST(DosFiles, ReadWriteSeekAndTruncate) {
    TempDir dir;
    TestMachine t(dir.path());
    auto& mem = t.board().mem();
    CpuRegs c = t.Dos(0x3C00, "DATA.BIN");
    uint16_t h = c.ax();
    mem.Write(0x20000, "0123456789", 10);
    CpuRegs w = Bx(h);
    w.ecx = 10;
    w.ds = 0x2000;
    w.edx = 0;
    EXPECT_EQ(t.Dos(0x4000, w).ax(), 10);
    struct Seek {
        uint8_t origin;
        uint32_t offset;  // CX:DX
        uint32_t pos;     // DX:AX after
    } seeks[] = {{0, 3, 3}, {1, 2, 5}, {1, 0xFFFFFFFF, 4}, {2, 0, 10}, {2, 0xFFFFFFFE, 8}, {0, 100, 100}};
    for (const Seek& s : seeks) {
        CpuRegs r = Bx(h);
        r.ecx = s.offset >> 16;
        r.edx = s.offset & 0xFFFF;
        r = t.Dos((uint16_t)(0x4200 | s.origin), r);
        EXPECT_FALSE(r.carry());
        EXPECT_EQ((uint32_t)r.dx() << 16 | r.ax(), s.pos) << (int)s.origin << " " << s.offset;
    }
    EXPECT_EQ(t.Dos(0x4203, Bx(h)).ax(), 1);  // no such origin
    // Back to 4, read 4 bytes into memory.
    CpuRegs r = Bx(h);
    r.edx = 4;
    t.Dos(0x4200, r);
    r = Bx(h);
    r.ecx = 100;
    r.ds = 0x3000;
    r.edx = 0;
    EXPECT_EQ(t.Dos(0x3F00, r).ax(), 6);  // up to the end only
    char got[7] = {};
    mem.Read(0x30000, got, 6);
    EXPECT_STREQ(got, "456789");
    // A write of 0 bytes cuts the file at the position.
    r = Bx(h);
    r.edx = 7;
    t.Dos(0x4200, r);
    r = Bx(h);
    r.ecx = 0;
    t.Dos(0x4000, r);
    t.Dos(0x3E00, Bx(h));
    EXPECT_EQ(dir.Read("DATA.BIN"), "0123456");
    EXPECT_EQ(t.Dos(0x3E00, Bx(h)).ax(), 6);  // closed already
}

// INT 21h 36h of a planned disk: clusters as a FAT disk of that size has them,
// used up by a write that grows a file (which takes what fits once the disk is
// full) and given back by a delete; drives other than C: are unknown.
TEST(DosFiles, FreeSpaceOfAPlannedDisk) {
    TempDir dir;
    TestMachine t(dir.path(), {{"dos_files", {{"free_bytes", 1457664}}}});
    auto space = [&](uint8_t drive) {
        CpuRegs r;
        r.edx = drive;
        return t.Dos(0x3600, r);
    };
    for (uint8_t drive : {0, 3}) {
        CpuRegs a = space(drive);
        EXPECT_EQ(a.ax(), 1);  // sectors per cluster
        EXPECT_EQ(a.bx(), 2847);
        EXPECT_EQ(a.cx(), 512);
        EXPECT_EQ(a.dx(), 2847);
    }
    EXPECT_EQ(space(1).ax(), 0xFFFF);
    uint16_t h = t.Dos(0x3C00, "BIG.BIN").ax();
    auto write = [&](uint16_t n) {
        CpuRegs w = Bx(h);
        w.ecx = n;
        w.ds = 0x2000;
        return t.Dos(0x4000, w).ax();
    };
    EXPECT_EQ(write(1000), 1000);  // two clusters
    EXPECT_EQ(space(0).bx(), 2845);
    for (int i = 0; i < 22; ++i) write(0xFC00);  // 63 KB at a time: 2772 more clusters
    EXPECT_EQ(space(0).bx(), 2845 - 22 * 126);
    EXPECT_EQ(write(0xFC00), 1457664 - (1000 + 22 * 64512));  // the disk fills: what fits
    EXPECT_EQ(space(0).bx(), 0);
    EXPECT_EQ(write(10), 0);
    t.Dos(0x3E00, Bx(h));
    EXPECT_FALSE(t.Dos(0x4100, "BIG.BIN").carry());
    EXPECT_EQ(space(0).bx(), 2847);
}

TEST(DosFiles, HandlesRunOutAtTwenty) {
    TempDir dir;
    dir.Write("F.BIN", "");
    TestMachine t(dir.path());
    int opened = 0;
    for (;;) {
        CpuRegs r = t.Dos(0x3D00, "F.BIN");
        if (r.carry()) {
            EXPECT_EQ(r.ax(), 4);
            break;
        }
        ++opened;
    }
    EXPECT_EQ(opened, 15);  // 20 less the five standard handles
    EXPECT_EQ(t.Dos(0x3C00, "G.BIN").ax(), 4);
    EXPECT_FALSE(dir.Exists("G.BIN"));  // nothing is created without a handle for it
}

TEST(DosFiles, ConsoleAndDevices) {
    TempDir dir;
    TestMachine t(dir.path());
    t.board().mem().Write(0x20000, "hi\r\n", 4);
    for (uint16_t h : {1, 2}) {
        CpuRegs r = Bx(h);
        r.ecx = 4;
        r.ds = 0x2000;
        EXPECT_EQ(t.Dos(0x4000, r).ax(), 4);
    }
    CpuRegs nul = t.Dos(0x3D01, "NUL");
    ASSERT_FALSE(nul.carry());
    CpuRegs r = Bx(nul.ax());
    r.ecx = 4;
    r.ds = 0x2000;
    EXPECT_EQ(t.Dos(0x4000, r).ax(), 4);
    EXPECT_EQ(t.console, "hi\r\nhi\r\n");
    EXPECT_FALSE(dir.Exists("NUL"));
}

// --- version, vectors, keys, exit ------------------------------------------------------

TEST(DosMisc, VersionFromTheProfile) {
    TestMachine t(".", {{"dos_version", "6.22"}});
    CpuRegs v = t.Dos(0x3000);
    EXPECT_EQ(v.al(), 6);
    EXPECT_EQ(v.ah(), 22);
    CpuRegs tv = t.Dos(0x3306);
    EXPECT_EQ(tv.bl(), 6);
    EXPECT_EQ(tv.bh(), 22);
    TestMachine def;
    EXPECT_EQ(def.Dos(0x3306).bx(), 0x0A07);  // 7.10
    TestMachine old(".", {{"dos_version", "4.01"}});
    EXPECT_EQ(old.Dos(0x3306).al(), 0xFF);  // no true version before DOS 5
}

TEST(DosMisc, VectorsLiveInTheInterruptTable) {
    TestMachine t;
    CpuRegs set;
    set.ds = 0x1234;
    set.edx = 0x5678;
    t.Dos(0x250D, set);
    EXPECT_EQ(t.board().mem().Read32(0x0D * 4), 0x12345678u);
    CpuRegs get = t.Dos(0x350D);
    EXPECT_EQ(get.es, 0x1234);
    EXPECT_EQ(get.bx(), 0x5678);
    CpuRegs dos = t.Dos(0x3521);
    EXPECT_EQ((uint32_t)dos.es * 16 + dos.bx(), t.board().VectorStub(0x21));
}

TEST(DosMisc, KeysInOrderThenTheRunEnds) {
    TestMachine t(".", nullptr, "y\r");
    EXPECT_EQ(t.Dos(0x0800).al(), 'y');
    EXPECT_EQ(t.Dos(0x0B00).al(), 0xFF);
    EXPECT_EQ(t.Dos(0x0800).al(), '\r');
    EXPECT_EQ(t.Dos(0x0B00).al(), 0x00);
    EXPECT_THROW(t.Dos(0x0800), RunEnded);
    EXPECT_EQ(t.board().outcome().kind, EndKind::kComplaint);
    EXPECT_EQ(t.board().outcome().reason, "program waits for a key, none left");
    EXPECT_EQ(t.board().outcome().ExitStatus(), 255);
}

TEST(DosMisc, ExitAndUnsupportedCalls) {
    TestMachine t;
    CpuRegs u = t.Dos(0x5700);
    EXPECT_TRUE(u.carry());
    EXPECT_EQ(u.ax(), 1);
    EXPECT_THROW(t.Dos(0x4C2A), RunEnded);
    EXPECT_EQ(t.board().outcome().kind, EndKind::kExit);
    EXPECT_EQ(t.board().outcome().ExitStatus(), 0x2A);
    nlohmann::json rep = t.m->Finish();
    EXPECT_EQ(rep["exit_status"], 0x2A);
    ASSERT_EQ(rep["notes"].size(), 1u);
    EXPECT_EQ(rep["notes"][0], "INT 21h AX=5700h: not supported by this DOS");
}

}  // namespace
}  // namespace board_test

namespace board_test {
namespace {

// --- Ctrl-C, Ctrl-Break and critical errors ----------------------------------------------

// A handler of the program's in `vec`: a resident entry that counts its calls
// and answers AL (INT 24h) from `answers` in turn (the last one again).
struct Handler {
    int calls = 0;
    CpuRegs seen;
    std::vector<uint8_t> answers;
    void Install(TestMachine& t, uint8_t vec) {
        uint32_t fp = t.board().AddFarEntry("handler", [this](CpuRegs& r) {
            seen = r;
            if (!answers.empty()) r.set_al(answers[std::min<size_t>(calls, answers.size() - 1)]);
            ++calls;
        });
        CpuRegs set;
        set.ds = (uint16_t)(fp >> 16);
        set.edx = fp & 0xFFFF;
        t.Dos((uint16_t)(0x2500 | vec), set);
    }
};

// DOS looks for Ctrl-C at console I/O always, at every other call only with
// BREAK on; it echoes ^C, calls INT 23h, and starts the call again when the
// handler returns. Its own INT 23h handler ends the program.
TEST(DosBreak, CtrlCReachesInt23WhereDosLooks) {
    struct Case {
        bool break_on;
        uint16_t ax;  // the call made with a Ctrl-C waiting
        bool seen;
    } cases[] = {
        {true, 0x3000, true},  {false, 0x3000, false}, {false, 0x0200, true},
        {false, 0x0B00, true}, {true, 0x0600, false},  {true, 0x3306, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.break_on) + " " + std::to_string(c.ax));
        TestMachine t(".", {{"dos_break", c.break_on}}, "\x03");
        CpuRegs dl;
        dl.edx = 0xFE;  // 06h: a character out, not a key in
        if (c.seen) {
            EXPECT_THROW(t.Dos(c.ax, dl), RunEnded);
            EXPECT_EQ(t.board().outcome().kind, EndKind::kBreak);
            EXPECT_EQ(t.board().outcome().ExitStatus(), 255);
            EXPECT_EQ(t.console.substr(0, 4), "^C\r\n");
        } else {
            t.Dos(c.ax, dl);
            EXPECT_FALSE(t.board().ended());
            EXPECT_EQ(t.Dos(0x3300).dl(), c.break_on ? 1 : 0);
        }
    }
    {
        // With the program's handler the call goes on after it.
        TestMachine t;
        Handler h;
        h.Install(t, 0x23);
        t.board().PressKey(0x03);
        CpuRegs r = t.Dos(0x3000);
        EXPECT_EQ(h.calls, 1);
        EXPECT_EQ(h.seen.ah(), 0x30);
        EXPECT_EQ(r.al(), 7);  // the version: the call was made
        t.Dos(0x3000);
        EXPECT_EQ(h.calls, 1);  // the key was taken
        EXPECT_EQ(t.console, "^C\r\n");
    }
    // 3301h switches the checking.
    TestMachine t(".", nullptr, "\x03");
    CpuRegs off;
    off.edx = 0;
    t.Dos(0x3301, off);
    t.Dos(0x3000);
    EXPECT_FALSE(t.board().ended());
}

// Ctrl-Break: the BIOS calls INT 1Bh; DOS's own handler leaves a mark that its
// next look finds, a program's handler takes it alone.
TEST(DosBreak, CtrlBreakThroughInt1B) {
    {
        TestMachine t;
        t.board().PressKey(torlek::sim::Board::kKeyCtrlBreak);
        uint8_t vec = 0;
        ASSERT_TRUE(t.board().TakePendingIrq(&vec));
        EXPECT_EQ(vec, 0x1B);
        CpuRegs r;
        t.board().CallVector(vec, r);
        EXPECT_THROW(t.Dos(0x3000), RunEnded);
        EXPECT_EQ(t.board().outcome().kind, EndKind::kBreak);
        EXPECT_NE(t.board().outcome().reason.find("Ctrl-Break"), std::string::npos);
    }
    TestMachine t;
    Handler h;
    h.Install(t, 0x1B);
    t.board().PressKey(torlek::sim::Board::kKeyCtrlBreak);
    uint8_t vec = 0;
    ASSERT_TRUE(t.board().TakePendingIrq(&vec));
    CpuRegs r;
    t.board().CallVector(vec, r);
    EXPECT_EQ(h.calls, 1);
    t.Dos(0x3000);
    EXPECT_FALSE(t.board().ended());
    EXPECT_EQ(t.m->Finish()["final"]["hooked_vectors"], nlohmann::json::array({"1Bh"}));
}

// A disk error goes to INT 24h with DOS's registers; Fail fails the call
// (error 5), Retry makes it again, Abort (the default handler's answer, after
// its prompt) ends the program.
TEST(DosCritical, DiskErrorsThroughInt24) {
    TempDir dir;
    dir.Write("F.BIN", std::string(64, 'x'));
    nlohmann::json wp = {{"dos_files", {{"write_protected", true}}}};
    nlohmann::json bad = {{"dos_files", {{"faults", {{{"name", "f.bin"}, {"error", "not_ready"}, {"at", 32}}}}}}};
    {
        TestMachine t(dir.path(), wp);
        EXPECT_THROW(t.Dos(0x3C00, "NEW.BIN"), RunEnded);
        EXPECT_EQ(t.board().outcome().kind, EndKind::kCriticalAbort);
        EXPECT_EQ(t.console, "\r\nWrite protect error writing drive C\r\nAbort, Retry, Fail?\r\n");
        EXPECT_FALSE(dir.Exists("NEW.BIN"));
    }
    {
        TestMachine t(dir.path(), wp);
        Handler h;
        h.answers = {1, 3};  // Retry, then Fail
        h.Install(t, 0x24);
        for (uint16_t ax : {0x3C00, 0x3D01, 0x4100}) {
            h.calls = 0;
            CpuRegs r = t.Dos(ax, "F.BIN");
            EXPECT_TRUE(r.carry()) << std::hex << ax;
            EXPECT_EQ(r.ax(), 5);
            EXPECT_EQ(h.calls, 2);
            EXPECT_EQ(h.seen.ah(), 0x01 | 0x04 | 0x18);  // writing, directory, Retry and Fail allowed
            EXPECT_EQ(h.seen.al(), 2);                   // drive C:
            EXPECT_EQ(h.seen.di() & 0xFF, 0x00);         // write-protected
        }
        EXPECT_EQ(dir.Read("F.BIN"), std::string(64, 'x'));
    }
    TestMachine t(dir.path(), bad);
    Handler h;
    h.answers = {3};
    h.Install(t, 0x24);
    CpuRegs rd = t.Dos(0x3D02, "F.BIN");
    ASSERT_FALSE(rd.carry());
    CpuRegs n = Bx(rd.ax());
    n.ecx = 32;
    n.ds = torlek::sim::layout::kTransferSegment;
    EXPECT_FALSE(t.Dos(0x3F00, n).carry());  // below the bad spot
    EXPECT_EQ(h.calls, 0);
    CpuRegs again = t.Dos(0x3F00, n);
    EXPECT_TRUE(again.carry());
    EXPECT_EQ(h.calls, 1);
    EXPECT_EQ(h.seen.ah(), 0x06 | 0x18);  // reading, data area
    EXPECT_EQ(h.seen.di() & 0xFF, 0x02);  // not ready
    CpuRegs w = t.Dos(0x4000, n);
    EXPECT_TRUE(w.carry());
    EXPECT_EQ(h.seen.ah(), 0x07 | 0x18);  // writing, data area
    EXPECT_EQ(dir.Read("F.BIN"), std::string(64, 'x'));
}

}  // namespace
}  // namespace board_test
