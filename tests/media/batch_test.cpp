// The update medium on the host: the batch file's exit-status chain for every
// status and every code of the program, what its outcome screens say, its
// lines as DOS reads them, and the media command's choices and refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "../../src/errcode_list.h"
#include "batch.h"
#include "media.h"

namespace torlek::media {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& crlf) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < crlf.size()) {
        size_t e = crlf.find("\r\n", at);
        if (e == std::string::npos) {
            out.push_back(crlf.substr(at));  // no CR LF: shows as a line the checks reject
            break;
        }
        out.push_back(crlf.substr(at, e - at));
        at = e + 2;
    }
    return out;
}

std::string Upper(std::string s) {
    for (char& c : s) c = (char)toupper((unsigned char)c);
    return s;
}

BatchSetup DefaultSetup() {
    BatchSetup s;
    s.rom = "NEW.ROM";
    s.words = {"/P", "/B"};
    s.rom_id = "ZXB10108";
    s.show = {"On a board like \"default\" it programs the blocks at", "  50000 A0000."};
    s.ranges = {{0x30000, 0x10000}, {0x50000, 0x80000}};
    return s;
}

// Follows the batch file from the update's TORLEK line as DOS would for an
// exit status: IF ERRORLEVEL n is true for n and every status above it.
// Returns the outcome label the run reaches (REFUSED, FAILED, UPDATED, ...).
std::string Follow(const std::vector<std::string>& lines, int status) {
    std::map<std::string, size_t> labels;
    for (size_t i = 0; i < lines.size(); ++i)
        if (!lines[i].empty() && lines[i][0] == ':') labels[Upper(lines[i].substr(1, 8))] = i;
    size_t pc = 0;
    while (pc < lines.size() && lines[pc].rfind("TORLEK %W%NEW.ROM", 0) != 0) ++pc;
    if (pc == lines.size()) return "no update line";
    static const std::set<std::string> ends = {"REFUSED", "HELD", "NOTED", "FAILED", "UPDATED", "ME", "END"};
    for (int steps = 0; steps < 1000 && ++pc < lines.size(); ++steps) {
        std::string l = Upper(lines[pc]);
        std::string target;
        int n = 0;
        char lab[64];
        if (sscanf(l.c_str(), "IF ERRORLEVEL %d GOTO %63s", &n, lab) == 2) {
            if (status >= n) target = lab;
        } else if (sscanf(l.c_str(), "GOTO %63s", lab) == 1) {
            target = lab;
        } else if (l.rfind(":", 0) == 0) {
            if (ends.count(l.substr(1))) return l.substr(1);  // falls into an outcome
        } else if (l.rfind("SAME ", 0) == 0) {
            return "SAME";  // status 0: the up-to-date test
        }
        if (target.empty()) continue;
        target = target.substr(0, 8);
        if (ends.count(target)) return target;
        auto it = labels.find(target);
        if (it == labels.end()) return "no label " + target;
        pc = it->second;
    }
    return "runs off the end";
}

// The lines of an outcome's section: from its label to the GOTO END after it.
std::vector<std::string> Section(const std::vector<std::string>& lines, const std::string& label) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < lines.size() && Upper(lines[i]) != ":" + label) ++i;
    for (++i; i < lines.size() && Upper(lines[i]) != "GOTO END"; ++i) out.push_back(lines[i]);
    return out;
}

// What each of the program's codes means for the technician. The program may
// have erased a block only with the codes that are failures or that finished
// the update; 49, 53 and 54 stop before its first erase because of an earlier
// update's journal, where the board may hold a block that update left erased.
using O = Outcome;
const std::map<std::string, Outcome> kOutcomeOf = {
    {"ERROR_COMMAND_LINE", O::kRefused},         {"ERROR_NO_BIOS_SUPPORT", O::kRefused},
    {"ERROR_WRONG_ROM_FILE_SIZE", O::kRefused},  {"ERROR_WRONG_ROM_FILE_ID", O::kRefused},
    {"ERROR_DRIVER_LOAD", O::kRefused},          {"ERROR_DRIVER_UNLOAD", O::kFailed},
    {"ERROR_MEM_MGR_INIT", O::kRefused},         {"ERROR_MEM_MGR_EXIT", O::kFailed},
    {"ERROR_MEM_ALLOC", O::kRefused},            {"ERROR_MEM_FREE", O::kFailed},
    {"ERROR_BIOS_BUFFER_ALLOC", O::kRefused},    {"ERROR_BIOS_BUFFER_FREE", O::kFailed},
    {"ERROR_BIOS_MAPPING", O::kRefused},         {"ERROR_BIOS_UNMAPPING", O::kFailed},
    {"ERROR_BIOS_DATA_MAPPING", O::kRefused},    {"ERROR_BIOS_DATA_UNMAPPING", O::kFailed},
    {"ERROR_OPEN_IN_FILE", O::kRefused},         {"ERROR_READ_FILE", O::kHeld},
    {"ERROR_OPEN_OUT_FILE", O::kRefused},        {"ERROR_WRITE_FILE", O::kRefused},
    {"ERROR_FLASH_INTERFACE_OPEN", O::kRefused}, {"ERROR_FLASH_INTERFACE_CLOSE", O::kFailed},
    {"ERROR_READ_FLASH", O::kFailed},            {"ERROR_ERASE_FLASH", O::kFailed},
    {"ERROR_WRITE_FLASH", O::kFailed},           {"ERROR_JOURNAL_LEFT", O::kNoted},
    {"ERROR_JOURNAL_FOREIGN", O::kHeld},         {"ERROR_JOURNAL_UNFINISHED", O::kHeld},
    {"ERROR_JOURNAL_NOT_KEPT", O::kNoted},       {"ERROR_VERIFY_FLASH", O::kFailed},
    {"ERROR_DOS_NO_WIN_EXEC", O::kRefused},      {"ERROR_BIOS_CHECKSUM", O::kRefused},
    {"ERROR_USER_BREAK", O::kRefused},
};
// Codes the program never returns (ERROR_BOOT_BLOCK shares its value with the
// checksum's).
const std::set<std::string> kUnused = {"NO_FLASH_ERROR", "ERROR_BOOT_BLOCK", "ERROR_WIN_REGISTRY",
                                       "ERROR_BSD_ACCESS_IO"};

// Every code of the program's lists, with its exit status under the medium's
// CODES.TXT.
std::map<std::string, int> ProgramStatuses() {
    std::map<std::string, int> v;
#define TORLEK_TEST_CODE(name, value) v[#name] = value;
    TORLEK_SETTABLE_CODES(TORLEK_TEST_CODE)
    TORLEK_FIXED_CODES(TORLEK_TEST_CODE)
#undef TORLEK_TEST_CODE
    std::istringstream in(CodesTxt());
    for (std::string name, eq, hex; in >> name >> eq >> hex;) {
        EXPECT_TRUE(v.count(name)) << name;
        v[name] = (int)std::stoul(hex, nullptr, 16) & 0xFF;
    }
    return v;
}

// Every status the program can end with is routed, with the outcome its code
// means, and the table lists no status the program does not use.
TEST(MediaBatch, EveryCodeOfTheProgramHasItsOutcome) {
    std::set<int> used;
    for (const auto& [name, status] : ProgramStatuses()) {
        if (kUnused.count(name)) continue;
        SCOPED_TRACE(name + " = " + std::to_string(status));
        auto want = kOutcomeOf.find(name);
        ASSERT_NE(want, kOutcomeOf.end()) << "a code of the program with no outcome here";
        CodeMeaning m = MeaningOf(status);
        EXPECT_NE(m.why[0], 0) << "not in the medium's code table";
        EXPECT_EQ(m.outcome, want->second);
        used.insert(status);
    }
    for (const CodeMeaning& m : CodeTable()) EXPECT_TRUE(used.count(m.code)) << m.code << " is no status of the program";
}

// The chain takes every status to its outcome's section: listed codes by the
// table, 0 to the up-to-date test (or the ME step), every other status to the
// failure of unknown cause.
TEST(MediaBatch, EveryExitStatusReachesItsOutcome) {
    const std::map<Outcome, std::string> label = {{O::kNoted, "NOTED"},
                                                  {O::kRefused, "REFUSED"},
                                                  {O::kHeld, "HELD"},
                                                  {O::kFailed, "FAILED"}};
    for (bool me : {false, true}) {
        BatchSetup s = DefaultSetup();
        s.me_step = me;
        std::vector<std::string> lines = Lines(UpdateBat(s));
        for (int st = 0; st < 256; ++st) {
            SCOPED_TRACE("status " + std::to_string(st) + (me ? ", ME step" : ""));
            CodeMeaning m = MeaningOf(st);
            if (st == 0) EXPECT_EQ(Follow(lines, st), me ? "ME" : "SAME");
            else EXPECT_EQ(Follow(lines, st), label.at(m.outcome));
            if (st != 0 && m.why[0] == 0) EXPECT_EQ(m.outcome, O::kFailed);
        }
    }
}

// What each outcome's screen tells the technician: a finished update with a
// step left says UPDATED (and, with a changed ME firmware, the power-cord
// step); a stop by an earlier update's journal says not to switch off and to
// keep the medium, and never that nothing was programmed. No reason asks for
// the medium to be made again, and the batch deletes no journal.
TEST(MediaBatch, OutcomeScreensTellTheBoardsState) {
    for (const std::string& work : {std::string(), std::string("C:\\")}) {
        for (bool me : {false, true}) {
            SCOPED_TRACE((work.empty() ? "on the medium" : "work drive") + std::string(me ? ", ME step" : ""));
            BatchSetup s = DefaultSetup();
            s.work = work;
            s.me_step = me;
            std::vector<std::string> lines = Lines(UpdateBat(s));
            std::string noted, held;
            for (auto& l : Section(lines, "NOTED")) noted += l + "\n";
            for (auto& l : Section(lines, "HELD")) held += l + "\n";
            EXPECT_NE(noted.find(std::string("ECHO ") + kNotedMessage), std::string::npos) << noted;
            EXPECT_NE(noted.find("%WHY%"), std::string::npos) << noted;
            EXPECT_EQ(noted.find("unplug the AC power cord") != std::string::npos, me) << noted;
            EXPECT_NE(held.find(std::string("ECHO ") + kHeldMessage), std::string::npos) << held;
            EXPECT_NE(held.find("Keep " + (work.empty() ? std::string("this medium") : "the drive " + work)),
                      std::string::npos)
                << held;
            EXPECT_EQ(Upper(held).find("NOTHING WAS PROGRAMMED"), std::string::npos) << held;
            for (auto& l : lines) {
                std::string u = Upper(l);
                bool del = u.rfind("DEL ", 0) == 0 || u.rfind("ERASE ", 0) == 0;
                EXPECT_FALSE(del && (u.find("JNL") != std::string::npos || u.find('*') != std::string::npos)) << l;
            }
        }
    }
    EXPECT_NE(std::string(kHeldMessage).find("DO NOT SWITCH OFF"), std::string::npos);
    for (const CodeMeaning& m : CodeTable()) EXPECT_EQ(std::string(m.why).find("make"), std::string::npos) << m.code;
    EXPECT_NE(std::string(MeaningOf(52).why).find("TK*.JNL"), std::string::npos);
    EXPECT_NE(std::string(MeaningOf(54).why).find("command named above"), std::string::npos);
}

// Every line as DOS takes it: CR LF ends, within a command line's 127
// characters, each GOTO to a label that exists (labels count with 8
// characters and must not collide), and no redirection in an IF line
// (FreeCOM applies it even when the condition is false).
TEST(MediaBatch, LinesAreSoundDosBatchLines) {
    for (const std::string& work : {std::string(), std::string("C:\\")}) {
        for (bool attended : {true, false}) {
            BatchSetup s = DefaultSetup();
            s.work = work;
            s.attended = attended;
            s.then = "SCREXIT";
            for (int i = 0; i < 40; ++i) s.ranges.push_back({0x100000u + 0x20000u * i, 0x10000});
            for (const std::string& text : {UpdateBat(s), AutoexecBat(), ConfigSys(true), CodesTxt()}) {
                ASSERT_GE(text.size(), 2u);
                EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
                std::vector<std::string> lines = Lines(text);
                std::map<std::string, std::string> labels;
                for (auto& l : lines) {
                    EXPECT_EQ(l.find('\n'), std::string::npos) << l;
                    EXPECT_EQ(l.find('\r'), std::string::npos) << l;
                    EXPECT_LE(l.size(), 127u) << l;
                    if (!l.empty() && l[0] == ':') {
                        auto r = labels.emplace(Upper(l.substr(1, 8)), l);
                        EXPECT_TRUE(r.second) << l << " collides with " << r.first->second;
                    }
                    if (Upper(l).rfind("IF ", 0) == 0) EXPECT_EQ(l.find('>'), std::string::npos) << l;
                }
                for (auto& l : lines) {
                    size_t g = Upper(l).find("GOTO ");
                    if (g == std::string::npos) continue;
                    std::string target = Upper(l.substr(g + 5, 8));
                    EXPECT_TRUE(labels.count(target)) << l;
                }
            }
            // The read-only medium's batch writes only to the work drive.
            if (!work.empty())
                for (auto& l : Lines(UpdateBat(s)))
                    if (l.find(">") != std::string::npos && l.rfind("ECHO", 0) != 0)
                        EXPECT_TRUE(l.find("> NUL") != std::string::npos || l.find("%W%") != std::string::npos) << l;
        }
    }
}

// The screen is 80 columns wide: a reason fits its line unbroken.
TEST(MediaBatch, ReasonsFitTheScreenLine) {
    BatchSetup s = DefaultSetup();
    s.work = "C:\\";
    s.me_step = true;
    size_t around = 0;  // the longest screen line around a reason, the reason left out
    for (auto& l : Lines(UpdateBat(s)))
        if (l.rfind("ECHO ", 0) == 0 && l.find(">>") == std::string::npos && l.find("%WHY%") != std::string::npos)
            around = std::max(around, l.size() - 5 - 5 - 4 + 3);  // "ECHO ", "%WHY%"; "%ST%" as "255"
    ASSERT_GT(around, 0u);
    for (const CodeMeaning& m : CodeTable())
        EXPECT_LE(around + std::string(m.why).size(), 79u) << m.code << " " << m.why;
    for (auto& l : Lines(UpdateBat(s)))
        if (l.rfind("ECHO ", 0) == 0 && l.find(">>") == std::string::npos && l.find('%') == std::string::npos)
            EXPECT_LE(l.size() - 5, 79u) << l;
}

TEST(MediaBatch, WaitsForAKeyOnlyWhenAttended) {
    BatchSetup s = DefaultSetup();
    EXPECT_NE(UpdateBat(s).find("\r\nPAUSE\r\n"), std::string::npos);
    s.attended = false;
    EXPECT_EQ(UpdateBat(s).find("PAUSE"), std::string::npos);
}

// --- the media command -----------------------------------------------------

struct Cmd {
    int status = -1;
    std::string out;  // standard output and error, or standard output alone with `err`
};

// Runs `torlek-rom media ARGS` in `dir`. With `err` its standard error goes
// there and `out` is its standard output alone.
Cmd RunMedia(const std::vector<std::string>& args, const fs::path& dir, std::string* err = nullptr) {
    std::string cmd = "cd '" + dir.string() + "' && '" + std::string(TORLEK_BUILD_DIR) + "/torlek-rom' media";
    for (auto& a : args) cmd += " '" + a + "'";
    const fs::path err_file = dir / "stderr.txt";
    cmd += err ? " 2>'" + err_file.string() + "'" : " 2>&1";
    Cmd c;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) c.out.append(buf, n);
    int st = pclose(p);
    c.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (err) {
        std::ifstream f(err_file, std::ios::binary);
        err->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        fs::remove(err_file);
    }
    return c;
}

struct Dir {
    fs::path p;
    Dir() {
        char t[] = "/tmp/torlek-media-test-XXXXXX";
        p = mkdtemp(t);
    }
    ~Dir() {
        std::error_code ec;
        fs::remove_all(p, ec);
    }
    void Write(const std::string& name, size_t size) const {
        std::ofstream f(p / name, std::ios::binary);
        std::string s(size, '\xFF');
        f.write(s.data(), (std::streamsize)s.size());
    }
};

// The command's choice of floppy, and its refusals: each refusal leaves no
// image behind, and an image that was there before stays as it was.
TEST(MediaCommand, ChoosesTheMediumOrRefusesNamingWhy) {
    struct Case {
        std::string name;
        size_t rom_kb;
        std::vector<std::string> args;
        int status;
        std::string says;
        uintmax_t image_size;  // 0: no image
    } cases[] = {
        {"512K fits a 1.44 MB floppy", 512, {"--kind", "floppy"}, 0, "a 1.44 MB floppy", 1474560},
        {"1M and its backup need 2.88 MB", 1024, {"--kind", "floppy"}, 0, "more than a 1.44 MB floppy", 2949120},
        {"2M fits no floppy", 2048, {"--kind", "floppy"}, 1, "more than a 2.88 MB floppy holds", 0},
        {"a CD needs a drive to write to", 1024, {"--kind", "iso"}, 1, "--save-to", 0},
        {"not the CD's own drive", 1024, {"--kind", "iso", "--save-to", "A:"}, 2, "C: to Z:", 0},
        {"2M on a CD: its floppy holds no backup", 2048, {"--kind", "iso", "--save-to", "c:"}, 0, "go to C:\\", 0},
        {"usb", 1024, {}, 0, "FAT16 partition", 0},
        {"pxe replaces no file", 1024, {"--kind", "pxe"}, 1, "is there already", 0},
        {"--save-to is not for a stick", 1024, {"--save-to", "C:"}, 2, "for --kind iso and pxe", 0},
        {"the batch's own /U", 1024, {"--", "/P", "/Ux.txt"}, 2, "gives /U (CODES.TXT)", 0},
        {"no batch syntax in an option", 1024, {"--", "/P>NUL"}, 2, "letters, digits", 0},
        {"unknown kind", 1024, {"--kind", "tape"}, 2, "floppy, usb, iso or pxe", 0},
        {"unknown option", 1024, {"--colour"}, 2, "unknown option --colour", 0},
        {"a board that refuses the file", 512,
         {"--board", std::string(TORLEK_SOURCE_DIR) + "/sim/profiles/default-flash.json"}, 1, "would refuse", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dir d;
        d.Write("new.rom", c.rom_kb * 1024);
        {
            std::ofstream f(d.p / "OUT.IMG");
            f << "earlier";
        }
        std::vector<std::string> args = {"new.rom", "-o", "OUT.IMG", "-u"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Cmd r = RunMedia(args, d.p);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(d.p / "OUT.IMG.part"));
        if (c.status != 0) EXPECT_EQ(fs::file_size(d.p / "OUT.IMG"), 7u) << "the earlier file was changed";
        else if (c.image_size) EXPECT_EQ(fs::file_size(d.p / "OUT.IMG"), c.image_size);
    }
}

TEST(MediaCommand, HelpOnStandardOutput) {
    Dir d;
    for (const char* h : {"--help", "-h"}) {
        std::string err;
        Cmd r = RunMedia({h}, d.p, &err);
        EXPECT_EQ(r.status, 0) << h;
        EXPECT_NE(r.out.find("usage: torlek-rom media NEW.ROM -o FILE"), std::string::npos) << h << ": " << r.out;
        EXPECT_EQ(err, "") << h << ": the help goes to standard output alone";
    }
}

TEST(MediaCommand, DosNames) {
    const std::pair<const char*, const char*> t[] = {
        {"new.rom", "NEW.ROM"},          {"/x/Board v2 (final).bin", "BOARDV2F.BIN"},
        {"bios", "BIOS.ROM"},            {"a.b.romfile", "AB.ROM"},
        {"..", ""},                      {"__x-1.r0m", "__X-1.R0M"},
    };
    for (auto& [in, want] : t) EXPECT_EQ(DosName(in), want) << in;
}

}  // namespace
}  // namespace torlek::media
