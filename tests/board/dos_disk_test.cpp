// DOS's disk under power loss and disk errors at a numbered file call, the
// calls an update journal makes (find first/next, rename, commit), and the
// trace of the calls in the run report.
#include <functional>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "sim/board/profile.h"
#include "util.h"

namespace board_test {
namespace {

using torlek::sim::CpuRegs;
using torlek::sim::EndKind;
using torlek::sim::RunEnded;
using nlohmann::json;

constexpr uint16_t kDataSeg = 0x2000;  // where the written bytes are put

// The file calls of a program, on a TestMachine; each checks that DOS took it.
struct Disk {
    TestMachine& t;

    CpuRegs Call(uint16_t ax, CpuRegs r = {}) { return t.Dos(ax, r); }
    uint16_t Create(const std::string& name) {
        CpuRegs r = t.Dos(0x3C00, name);
        EXPECT_FALSE(r.carry()) << "create " << name;
        return r.ax();
    }
    uint16_t Open(const std::string& name) {
        CpuRegs r = t.Dos(0x3D02, name);
        EXPECT_FALSE(r.carry()) << "open " << name;
        return r.ax();
    }
    CpuRegs Write(uint16_t h, const std::string& bytes) {
        t.board().mem().Write((uint32_t)kDataSeg * 16, bytes.data(), bytes.size());
        CpuRegs r;
        r.ebx = h;
        r.ecx = (uint32_t)bytes.size();
        r.ds = kDataSeg;
        return t.Dos(0x4000, r);
    }
    void Seek(uint16_t h, uint32_t pos) {
        CpuRegs r;
        r.ebx = h;
        r.ecx = pos >> 16;
        r.edx = pos & 0xFFFF;
        EXPECT_FALSE(t.Dos(0x4200, r).carry());
    }
    CpuRegs Handle(uint16_t ax, uint16_t h) {
        CpuRegs r;
        r.ebx = h;
        return t.Dos(ax, r);
    }
    CpuRegs Close(uint16_t h) { return Handle(0x3E00, h); }
    CpuRegs Commit(uint16_t h) { return Handle(0x6800, h); }
    CpuRegs Rename(const std::string& from, const std::string& to) {
        // The new name after the old one in the transfer area, at ES:DI.
        t.board().mem().Write(torlek::sim::layout::kTransfer + 0x100, to.c_str(), to.size() + 1);
        CpuRegs r;
        r.es = torlek::sim::layout::kTransferSegment;
        r.edi = 0x100;
        return t.Dos(0x5600, from, r);
    }
};

json Fault(json fields) { return {{"dos_files", {{"faults", json::array({std::move(fields)})}}}}; }

// --- what the disk holds after a power loss -----------------------------------------------

// FAT writes a file's size only at a close or a commit, its data sectors in
// place: each case runs a few calls, the power fails at the planned one, and
// the host folder must hold what a FAT disk holds then.
TEST(DosPowerLoss, TheDiskHoldsWhatFatWroteOut) {
    const std::string A(600, 'A'), B(1000, 'B'), o(2048, 'o');
    struct Case {
        const char* what;
        json fault;  // on the files *.JNL
        std::function<void(Disk&)> run;
        const char* file;
        std::function<std::string()> holds;  // nullptr: the file is not there
    } cases[] = {
        {"created and written, never closed: 0 bytes",
         {{"call", 3}, {"power_loss", "before"}},
         [&](Disk& d) { uint16_t h = d.Create("J.JNL"); d.Write(h, A); d.Close(h); },
         "J.JNL", [] { return std::string(); }},
        {"written after a close: the closed size",
         {{"call", 6}, {"power_loss", "after"}},
         [&](Disk& d) {
             uint16_t h = d.Create("J.JNL");
             d.Write(h, A);
             d.Close(h);
             h = d.Open("J.JNL");
             d.Seek(h, 600);
             d.Write(h, "tail");
         },
         "J.JNL", [&] { return A; }},
        {"a commit makes the size and bytes durable",
         {{"call", 4}, {"power_loss", "before"}},
         [&](Disk& d) {
             uint16_t h = d.Create("J.JNL");
             d.Write(h, A);
             d.Commit(h);
             d.Write(h, "more");
         },
         "J.JNL", [&] { return A; }},
        {"the close done: durable",
         {{"call", 3}, {"power_loss", "after"}},
         [&](Disk& d) { uint16_t h = d.Create("J.JNL"); d.Write(h, A); d.Close(h); },
         "J.JNL", [&] { return A; }},
        {"inside a write at sector 2: the bytes of its first two sectors, in place",
         {{"call", 3}, {"power_loss", "inside"}, {"sector", 2}},
         [&](Disk& d) { uint16_t h = d.Open("OLD.JNL"); d.Seek(h, 100); d.Write(h, B); },
         "OLD.JNL", [&] { return o.substr(0, 100) + std::string(924, 'B') + o.substr(1024); }},
        {"inside a write at sector 0: none of its bytes",
         {{"call", 3}, {"power_loss", "inside"}},
         [&](Disk& d) { uint16_t h = d.Open("OLD.JNL"); d.Seek(h, 100); d.Write(h, B); },
         "OLD.JNL", [&] { return o; }},
        {"a cut (40h, CX = 0) counts as a write: the closed size again",
         {{"call", 4}, {"power_loss", "before"}},
         [&](Disk& d) {
             uint16_t h = d.Open("OLD.JNL");
             d.Seek(h, 10);
             d.Write(h, "");
             d.Close(h);
         },
         "OLD.JNL", [&] { return o.substr(0, 10) + std::string(2038, '\0'); }},
        {"delete before: the file is there",
         {{"call", 1}, {"power_loss", "before"}},
         [&](Disk& d) { d.t.Dos(0x4100, "OLD.JNL"); },
         "OLD.JNL", [&] { return o; }},
        {"delete after: gone",
         {{"call", 1}, {"power_loss", "after"}},
         [&](Disk& d) { d.t.Dos(0x4100, "OLD.JNL"); },
         "OLD.JNL", nullptr},
        {"rename (counted by its new name) before: the old name",
         {{"call", 1}, {"power_loss", "before"}},
         [&](Disk& d) { d.Rename("KEEP.BIN", "NEW.JNL"); },
         "KEEP.BIN", [] { return std::string("keep"); }},
        {"rename after: the new name",
         {{"call", 1}, {"power_loss", "after"}},
         [&](Disk& d) { d.Rename("KEEP.BIN", "NEW.JNL"); },
         "NEW.JNL", [] { return std::string("keep"); }},
        {"inside a call that is no write: before it",
         {{"call", 1}, {"power_loss", "inside"}, {"sector", 1}},
         [&](Disk& d) { d.Rename("KEEP.BIN", "NEW.JNL"); },
         "NEW.JNL", nullptr},
        {"a file written, then renamed: its directory size goes with it",
         {{"call", 6}, {"power_loss", "before"}},
         [&](Disk& d) {
             uint16_t h = d.Open("OLD.JNL");
             d.Seek(h, 2048);
             d.Write(h, "grown");
             d.Rename("OLD.JNL", "MOVED.JNL");
             d.Write(h, "more");
             d.Close(h);
         },
         "MOVED.JNL", [&] { return o; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.Write("OLD.JNL", o);
        dir.Write("KEEP.BIN", "keep");
        json fault = c.fault;
        fault["name"] = "*.jnl";
        fault["call"] = fault["call"].get<int>() + 3;  // OTHER.JNL's three calls come first
        TestMachine run(dir.path(), Fault(fault));
        Disk rd{run};
        // A file closed before the power fails is untouched, whatever its name.
        uint16_t other = rd.Create("OTHER.JNL");
        rd.Write(other, "closed");
        rd.Close(other);
        EXPECT_THROW(c.run(rd), RunEnded);
        EXPECT_EQ(run.board().outcome().kind, EndKind::kPowerLoss);
        if (c.holds) {
            ASSERT_TRUE(dir.Exists(c.file));
            EXPECT_EQ(dir.Read(c.file), c.holds());
        } else {
            EXPECT_FALSE(dir.Exists(c.file));
        }
        EXPECT_EQ(dir.Read("OTHER.JNL"), "closed");
    }
}

// "ahead": the directory went out with the size as written, the last sector
// the writes touched did not.
TEST(DosPowerLoss, AheadKeepsTheSizeAndGarblesTheLastSector) {
    TempDir dir;
    dir.Write("OLD.JNL", std::string(2048, 'o'));
    TestMachine t(dir.path(), Fault({{"name", "*.JNL"}, {"call", 5}, {"power_loss", "before"}, {"tail", "ahead"}}));
    Disk d{t};
    uint16_t h = d.Create("J.JNL");
    d.Write(h, std::string(700, 'A'));  // sectors 0 and 1
    uint16_t old = d.Open("OLD.JNL");
    d.Write(old, std::string(10, 'x'));  // sector 0 of OLD.JNL
    EXPECT_THROW(d.Close(h), RunEnded);
    std::string j = dir.Read("J.JNL");
    ASSERT_EQ(j.size(), 700u);
    EXPECT_EQ(j.substr(0, 512), std::string(512, 'A'));
    EXPECT_NE(j.substr(512), std::string(188, 'A'));
    std::string o = dir.Read("OLD.JNL");
    ASSERT_EQ(o.size(), 2048u);
    EXPECT_NE(o.substr(0, 10), std::string(10, 'x'));
    EXPECT_EQ(o.substr(512), std::string(1536, 'o'));  // only the touched sector
    // The same run again leaves the same bytes.
    std::string first = j;
    TempDir again;
    again.Write("OLD.JNL", std::string(2048, 'o'));
    TestMachine t2(again.path(), Fault({{"name", "*.JNL"}, {"call", 5}, {"power_loss", "before"}, {"tail", "ahead"}}));
    Disk d2{t2};
    h = d2.Create("J.JNL");
    d2.Write(h, std::string(700, 'A'));
    d2.Write(d2.Open("OLD.JNL"), std::string(10, 'x'));
    EXPECT_THROW(d2.Close(h), RunEnded);
    EXPECT_EQ(again.Read("J.JNL"), first);
}

// --- disk errors at a numbered call ---------------------------------------------------------

// A handler of the program's for INT 24h that answers from a list (the last again).
struct Int24 {
    std::vector<uint8_t> answers;
    std::vector<uint8_t> ah_seen;
    void Install(TestMachine& t) {
        uint32_t fp = t.board().AddFarEntry("int24", [this](CpuRegs& r) {
            ah_seen.push_back(r.ah());
            r.set_al(answers[std::min(ah_seen.size() - 1, answers.size() - 1)]);
        });
        CpuRegs set;
        set.ds = (uint16_t)(fp >> 16);
        set.edx = fp & 0xFFFF;
        t.Dos(0x2524, set);
    }
};

TEST(DosCallErrors, TheNthCallAndCountMeetTheError) {
    // Calls on J.JNL: 1 create, 2-5 four writes, 6 close.
    struct Case {
        uint32_t call, count;
        uint8_t answer;          // INT 24h: 3 Fail, 1 Retry
        const char* failed;      // per call 1..6: 'x' failed, '.' done
        size_t bytes;            // the file's size at the end
    } cases[] = {
        {2, 1, 3, ".x....", 3},
        {3, 2, 3, "..xx..", 2},
        {4, 0, 3, "...xxx", 2},  // the close fails too: the handle stays open
        {1, 1, 3, "xxxxxx", 0},  // no file made: every handle call fails (invalid handle)
        {2, 1, 1, "......", 4},  // Retry: DOS makes the call again, the next call, which works
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.call) + "/" + std::to_string(c.count));
        TempDir dir;
        json f = {{"name", "J.JNL"}, {"call", c.call}, {"error", "not_ready"}};
        if (c.count != 1) f["count"] = c.count;
        TestMachine t(dir.path(), Fault(f));
        Int24 h24{{c.answer}};
        h24.Install(t);
        Disk d{t};
        std::string failed;
        CpuRegs cr = t.Dos(0x3C00, "J.JNL");
        failed += cr.carry() ? 'x' : '.';
        uint16_t h = cr.ax();
        for (int i = 0; i < 4; ++i) failed += d.Write(h, "w").carry() ? 'x' : '.';
        failed += d.Close(h).carry() ? 'x' : '.';
        EXPECT_EQ(failed, c.failed);
        if (c.call != 1) {
            EXPECT_EQ(dir.Read("J.JNL").size(), c.bytes);
            // The area: the data for a write, the directory for the create and close.
            EXPECT_EQ(h24.ah_seen.front(), 0x01 | 0x06 | 0x18);
        } else {
            EXPECT_FALSE(dir.Exists("J.JNL"));
            EXPECT_EQ(h24.ah_seen.front(), 0x01 | 0x04 | 0x18);
        }
    }
}

// torlek-emu runs the program's INT 24h handler as guest code: the service
// unwinds and is called again once the handler returned. The numbering must
// come out as when the handler is called at once.
TEST(DosCallErrors, ACallServedAgainAfterTheHandlerIsNumberedOnce) {
    TempDir dir;
    json profile = Fault({{"name", "J.JNL"}, {"call", 2}, {"error", "sector_not_found"}});
    profile["dos_files"]["trace"] = "J.JNL";
    TestMachine t(dir.path(), profile);
    struct Unwind {};
    bool answered = false;
    int handler_runs = 0;
    t.board().SetGuestCaller([&](uint8_t, CpuRegs& r) {
        if (!answered) {
            answered = true;
            ++handler_runs;
            throw Unwind{};
        }
        answered = false;
        r.set_al(3);  // Fail
    });
    CpuRegs set;
    set.ds = 0x1234;  // the program's code, which the board does not serve
    t.Dos(0x2524, set);
    Disk d{t};
    uint16_t h = d.Create("J.JNL");
    t.board().mem().Write((uint32_t)kDataSeg * 16, "w", 1);
    CpuRegs w;
    w.ebx = h;
    w.ecx = 1;
    w.ds = kDataSeg;
    CpuRegs first = w;
    first.eax = 0x4000;
    EXPECT_THROW(t.board().Interrupt(0x21, first), Unwind);
    CpuRegs again = w;
    again.eax = 0x4000;
    t.board().Interrupt(0x21, again);  // served again: the handler's answer is found
    EXPECT_TRUE(again.carry());
    EXPECT_EQ(handler_runs, 1);
    EXPECT_FALSE(d.Write(h, "w").carry());  // call 3
    d.Close(h);
    json calls = t.m->Finish()["dos"]["calls"];
    ASSERT_EQ(calls.size(), 4u);
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i]["n"], i + 1);
}

// --- the trace ------------------------------------------------------------------------------

TEST(DosTrace, ListsTheCallsAsCallNumbersThem) {
    TempDir dir;
    dir.Write("IMG.ROM", "rom");
    json profile = {{"dos_files", {{"trace", "tk*.jnl"}}}};
    TestMachine t(dir.path(), profile);
    Disk d{t};
    uint16_t h = d.Create("C:\\TKUPD.JNL");
    uint16_t rom = d.Open("IMG.ROM");  // not traced, not counted
    d.Write(h, std::string(1000, 'j'));
    d.Handle(0x3F00, rom);
    d.Seek(h, 0);
    d.Commit(h);
    CpuRegs rd;
    rd.ebx = h;
    rd.ecx = 16;
    rd.ds = kDataSeg;
    t.Dos(0x3F00, rd);
    d.Write(h, "");
    d.Close(h);
    t.Dos(0x4300, "TKUPD.JNL");
    d.Rename("TKUPD.JNL", "TKOLD.JNL");
    t.Dos(0x4100, "TKOLD.JNL");
    t.Dos(0x3D00, "TKNONE.JNL");  // a missing file is still a call on its name
    json want = json::parse(R"([
      {"n": 1, "ah": "3C", "call": "create", "name": "TKUPD.JNL"},
      {"n": 2, "ah": "40", "call": "write", "name": "TKUPD.JNL", "pos": 0, "bytes": 1000, "sectors": 2},
      {"n": 3, "ah": "42", "call": "seek", "name": "TKUPD.JNL"},
      {"n": 4, "ah": "68", "call": "commit", "name": "TKUPD.JNL"},
      {"n": 5, "ah": "3F", "call": "read", "name": "TKUPD.JNL", "pos": 0, "bytes": 16},
      {"n": 6, "ah": "40", "call": "write", "name": "TKUPD.JNL", "pos": 16, "bytes": 0, "sectors": 0},
      {"n": 7, "ah": "3E", "call": "close", "name": "TKUPD.JNL"},
      {"n": 8, "ah": "43", "call": "attributes", "name": "TKUPD.JNL"},
      {"n": 9, "ah": "56", "call": "rename", "name": "TKUPD.JNL", "to": "TKOLD.JNL"},
      {"n": 10, "ah": "41", "call": "delete", "name": "TKOLD.JNL"},
      {"n": 11, "ah": "3D", "call": "open", "name": "TKNONE.JNL"}
    ])");
    EXPECT_EQ(t.m->Finish()["dos"]["calls"], want);
    // Every traced call is one a fault can name by its number: the power fails
    // inside call 2 at its second sector, as the trace counts them.
    TempDir dir2;
    TestMachine t2(dir2.path(), Fault({{"name", "TK*.JNL"}, {"call", 2}, {"power_loss", "inside"}, {"sector", 1}}));
    Disk d2{t2};
    h = d2.Create("TKUPD.JNL");
    EXPECT_THROW(d2.Write(h, std::string(1000, 'j')), RunEnded);
    EXPECT_EQ(t2.board().outcome().reason,
              "the power failed inside DOS file call 2 on \"TK*.JNL\" at sector 1 (INT 21h 40h write of TKUPD.JNL), "
              "as the profile plans");
    EXPECT_EQ(t2.m->Finish()["end"]["kind"], "power_loss");
}

// --- find first, find next ---------------------------------------------------------------------

TEST(DosFind, PatternsMatchAsDosMatchesThem) {
    TempDir dir;
    dir.Write("TKUPD.JNL", "12345");
    dir.Write("tkold.jnl", "x");
    dir.Write("README", "r");
    dir.Write("A.ROM", "");
    dir.Write("LongFileName.jnl", "");  // not an 8.3 name: DOS does not see it
    std::filesystem::create_directories(dir.File("SUB"));
    std::filesystem::create_directories(dir.File("OLD.JNL"));
    dir.Write("SUB/X.JNL", "");
    TestMachine t(dir.path());
    auto find = [&](const std::string& pattern, uint16_t cx, uint16_t* error) {
        std::vector<std::string> names;
        CpuRegs r;
        r.ecx = cx;
        r = t.Dos(0x4E00, pattern, r);
        *error = r.carry() ? r.ax() : 0;
        while (!r.carry()) {
            char name[13];
            t.board().mem().Read(0x1000 + 0x80 + 0x1E, name, 13);  // the DTA at PSP:80h
            names.push_back(name);
            r = t.Dos(0x4F00);
        }
        if (!*error) EXPECT_EQ(r.ax(), 0x12);  // no more files
        return names;
    };
    using V = std::vector<std::string>;
    struct Case {
        const char* pattern;
        uint16_t cx;
        uint16_t error;
        V names;
    } cases[] = {
        {"*.JNL", 0, 0, {"TKOLD.JNL", "TKUPD.JNL"}},
        {"tk*.jnl", 0, 0, {"TKOLD.JNL", "TKUPD.JNL"}},
        {"TK????.JNL", 0, 0, {"TKOLD.JNL", "TKUPD.JNL"}},  // "?" matches the blank after a short name
        {"TK??.JNL", 0, 2, {}},
        {"*", 0, 0, {"README"}},  // no extension
        {"*.*", 0, 0, {"A.ROM", "README", "TKOLD.JNL", "TKUPD.JNL"}},
        {"*.*", 0x10, 0, {"A.ROM", "OLD.JNL", "README", "SUB", "TKOLD.JNL", "TKUPD.JNL"}},
        {"C:\\SUB\\*.JNL", 0, 0, {"X.JNL"}},
        {"TKUPD.JNL", 0, 0, {"TKUPD.JNL"}},
        {"*.XYZ", 0, 2, {}},
        {"NOSUCH\\*.*", 0, 3, {}},
        {"D:*.*", 0, 3, {}},
    };
    for (const Case& c : cases) {
        uint16_t error = 0;
        EXPECT_EQ(find(c.pattern, c.cx, &error), c.names) << c.pattern;
        EXPECT_EQ(error, c.error) << c.pattern;
    }
    EXPECT_EQ(t.Dos(0x4F00).ax(), 0x12);  // the search is over
}

TEST(DosFind, TheDtaHoldsWhatDosPutsThere) {
    TempDir dir;
    dir.Write("RO.BIN", std::string(70000, 'r'));
    chmod(dir.File("RO.BIN").c_str(), 0444);
    TestMachine t(dir.path());
    CpuRegs get = t.Dos(0x2F00);
    EXPECT_EQ(get.es, 0x0100);  // the PSP's, at 80h
    EXPECT_EQ(get.bx(), 0x80);
    CpuRegs set;
    set.ds = 0x3000;
    set.edx = 0x10;
    t.Dos(0x1A00, set);
    get = t.Dos(0x2F00);
    EXPECT_EQ(get.es, 0x3000);
    EXPECT_EQ(get.bx(), 0x10);
    ASSERT_FALSE(t.Dos(0x4E00, "ro.bin").carry());
    uint8_t dta[0x2B];
    t.board().mem().Read(0x30010, dta, sizeof dta);
    EXPECT_EQ(dta[0x15], 0x21);  // archive, read-only
    EXPECT_EQ(dta[0x16] | dta[0x17] << 8, 12 << 11);  // 12:00:00, the clock of the simulated PC
    EXPECT_EQ(dta[0x18] | dta[0x19] << 8, (2026 - 1980) << 9 | 1 << 5 | 1);
    EXPECT_EQ(dta[0x1A] | dta[0x1B] << 8 | dta[0x1C] << 16 | dta[0x1D] << 24, 70000);
    EXPECT_EQ(std::string((const char*)dta + 0x1E, 13), std::string("RO.BIN\0\0\0\0\0\0\0", 13));
    // A search is its DTA: a copy elsewhere goes on from where it was.
    set.edx = 0x100;
    t.Dos(0x1A00, set);
    EXPECT_EQ(t.Dos(0x4F00).ax(), 0x12);  // zeros: no search of this DOS
    t.board().mem().Write(0x30100, dta, sizeof dta);
    EXPECT_EQ(t.Dos(0x4F00).ax(), 0x12);  // RO.BIN was the only match
    // A file written since its last close shows the size of that close, as
    // its directory entry holds it.
    chmod(dir.File("RO.BIN").c_str(), 0644);
    Disk d{t};
    uint16_t h = d.Create("J.JNL");
    d.Write(h, std::string(100, 'j'));
    auto size = [&] {
        EXPECT_FALSE(t.Dos(0x4E00, "J.JNL").carry());
        uint8_t s[4];
        t.board().mem().Read(0x30100 + 0x1A, s, 4);
        return s[0] | s[1] << 8;
    };
    EXPECT_EQ(size(), 0);
    d.Commit(h);
    EXPECT_EQ(size(), 100);
}

// --- rename ----------------------------------------------------------------------------------

TEST(DosRename, MovesANameOrSaysWhyNot) {
    TempDir dir;
    dir.Write("A.BIN", "a");
    dir.Write("B.BIN", "b");
    std::filesystem::create_directories(dir.File("SUB"));
    TestMachine t(dir.path());
    Disk d{t};
    struct Case {
        const char* from;
        const char* to;
        uint16_t error;
    } cases[] = {
        {"MISSING.BIN", "C.BIN", 2}, {"A.BIN", "B.BIN", 5},      {"A.BIN", "a.bin", 5},
        {"A.BIN", "NOSUCH\\C.BIN", 3}, {"A.BIN", "D:C.BIN", 3}, {"A.BIN", "BAD*.BIN", 3},
        {"A.BIN", "NUL", 5},          {"NOSUCH\\A.BIN", "C.BIN", 3},
    };
    for (const Case& c : cases) {
        CpuRegs r = d.Rename(c.from, c.to);
        EXPECT_TRUE(r.carry()) << c.from << " " << c.to;
        EXPECT_EQ(r.ax(), c.error) << c.from << " " << c.to;
    }
    EXPECT_EQ(dir.Read("A.BIN"), "a");
    EXPECT_EQ(dir.Read("B.BIN"), "b");
    // A file open through the rename keeps its handle, and into another folder.
    uint16_t h = d.Open("A.BIN");
    EXPECT_FALSE(d.Rename("a.bin", "SUB\\moved.bin").carry());
    d.Seek(h, 1);
    d.Write(h, "+");
    d.Close(h);
    EXPECT_FALSE(dir.Exists("A.BIN"));
    EXPECT_EQ(dir.Read("SUB/MOVED.BIN"), "a+");
    // A write-protected disk: a write-protect error through INT 24h.
    TestMachine wp(dir.path(), {{"dos_files", {{"write_protected", true}}}});
    Int24 h24{{3}};
    h24.Install(wp);
    Disk dw{wp};
    CpuRegs r = dw.Rename("B.BIN", "C.BIN");
    EXPECT_EQ(r.ax(), 5);
    ASSERT_EQ(h24.ah_seen.size(), 1u);
    EXPECT_EQ(h24.ah_seen[0], 0x01 | 0x04 | 0x18);
    EXPECT_TRUE(dir.Exists("B.BIN"));
}

// --- the profile's new fields ------------------------------------------------------------------

TEST(DosFilesProfile, BadFieldsAreNamed) {
    struct Case {
        json fault;
        const char* names;  // in the error's text
    } cases[] = {
        {{{"name", "J.JNL"}, {"power_loss", "before"}}, "faults[0].power_loss\": needs \"call\""},
        {{{"name", "J.JNL"}, {"call", 1}, {"power_loss", "after"}, {"sector", 1}}, "faults[0].sector\""},
        {{{"name", "J.JNL"}, {"call", 1}, {"error", "not_ready"}, {"tail", "cut"}}, "faults[0].tail\""},
        {{{"name", "J.JNL"}, {"open", 1}, {"error", "not_ready"}, {"count", 2}}, "faults[0].count\""},
        {{{"name", "J.JNL"}, {"call", 1}, {"power_loss", "during"}}, "faults[0].power_loss\": must be"},
        {{{"name", "J.JNL"}, {"call", 1}, {"power_loss", "before"}, {"tail", "long"}}, "faults[0].tail\": must be"},
        {{{"name", "J.JNL"}, {"call", 0}, {"power_loss", "before"}}, "faults[0].call\": counts from 1"},
        {{{"name", "J.JNL"}, {"call", 1}}, "faults[0].call\": needs"},
        {{{"name", "J.JNL"}, {"call", 1}, {"open", 2}, {"error", "not_ready"}}, "faults[0].open\""},
        {{{"name", "J.JNL"}, {"call", 1}, {"error", "not_ready"}, {"at", 2}}, "faults[0].at\""},
        {{{"name", "J.JNL"}, {"call", 1}, {"size", 2}, {"power_loss", "before"}}, "faults[0].call\""},
        {{{"name", "J.JNL"}, {"call", 1}, {"power_loss", "before"}, {"error", "not_ready"}}, "do not go together"},
        {{{"name", "A.B.C"}, {"call", 1}, {"power_loss", "before"}}, "faults[0].name\""},
    };
    for (const Case& c : cases) {
        try {
            torlek::sim::ParseProfile(Fault(c.fault), {});
            ADD_FAILURE() << c.fault.dump();
        } catch (const torlek::sim::ProfileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(torlek::sim::ParseProfile({{"dos_files", {{"trace", "*.*.*"}}}}, {}), torlek::sim::ProfileError);
    // The old entries take a pattern too.
    EXPECT_NO_THROW(torlek::sim::ParseProfile(Fault({{"name", "*.ROM"}, {"open", 1}, {"size", 0}}), {}));
}

}  // namespace
}  // namespace board_test
