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

// The batch file run as DOS runs it, on a board whose TORLEK steps end with
// the given statuses, one a TORLEK line in the order they run: IF ERRORLEVEL
// n holds for n and every status above it, %NAME% is a variable's value, IF
// EXIST finds an update journal (TK*.JNL) and the board's backup (.BAK) as
// the case has them.
struct Board {
    std::vector<int> statuses;  // the TORLEK lines' exit statuses, in turn
    bool journal = false;       // an update's journal is on the medium
    bool backup = false;        // the board's backup is there from an earlier run
    int same = 1;               // SAME's status for the up-to-date check
};

struct Ran {
    std::string screen;               // every line ECHO writes to the screen
    std::string last;                 // the last message: the line after the last ECHO.
    std::string outcome;              // the log's last "outcome: ..." line
    std::vector<std::string> steps;   // the TORLEK lines run, expanded
    std::string trouble;              // how the run went wrong, if it did
};

Ran RunBatch(const std::vector<std::string>& lines, Board board) {
    std::map<std::string, size_t> labels;
    for (size_t i = 0; i < lines.size(); ++i)
        if (!lines[i].empty() && lines[i][0] == ':') labels[Upper(lines[i].substr(1, 8))] = i;
    std::map<std::string, std::string> var = {{"ROMID", "ZXB10108"}};
    auto expand = [&](const std::string& l) {
        std::string o;
        for (size_t i = 0; i < l.size(); ++i) {
            size_t e = l[i] == '%' ? l.find('%', i + 1) : std::string::npos;
            if (e == std::string::npos) {
                o += l[i];
                continue;
            }
            o += var[Upper(l.substr(i + 1, e - i - 1))];
            i = e;
        }
        return o;
    };
    Ran r;
    int level = 0;
    size_t next = 0;
    bool after_blank = false;
    size_t pc = 0;
    for (int steps = 0; steps < 5000; ++steps, ++pc) {
        if (pc >= lines.size()) {
            r.trouble = "runs off the end";
            return r;
        }
        const std::string l = expand(lines[pc]), u = Upper(l);
        std::string target;
        int n = 0;
        char a[128], b[128], lab[64];
        if (sscanf(u.c_str(), "IF ERRORLEVEL %d GOTO %63s", &n, lab) == 2) {
            if (level >= n) target = lab;
        } else if (sscanf(u.c_str(), "IF NOT EXIST %127s GOTO %63s", a, lab) == 2 ||
                   sscanf(u.c_str(), "IF EXIST %127s GOTO %63s", a, lab) == 2) {
            std::string path = a;
            bool there = path.find("TK*.JNL") != std::string::npos ? board.journal
                         : path.size() > 4 && path.substr(path.size() - 4) == ".BAK" ? board.backup
                                                                                     : false;
            if (there != (u.rfind("IF NOT", 0) == 0)) target = lab;
        } else if (sscanf(u.c_str(), "IF \"%127[^\"]\"==\"%127[^\"]\" GOTO %63s", a, b, lab) == 3 ||
                   sscanf(u.c_str(), "IF \"\"==\"%127[^\"]\" GOTO %63s", b, lab) == 2) {
            std::string x = u.rfind("IF \"\"", 0) == 0 ? std::string() : std::string(a);
            if (x == b) target = lab;
        } else if (u.rfind("IF ", 0) == 0) {
            r.trouble = "an IF this run does not know: " + l;
            return r;
        } else if (sscanf(u.c_str(), "GOTO %63s", lab) == 1) {
            target = lab;
        } else if (u == ":END") {
            return r;
        } else if (u.rfind("SET ", 0) == 0) {
            size_t eq = l.find('=');
            var[Upper(l.substr(4, eq - 4))] = l.substr(eq + 1);
        } else if (u.rfind("TORLEK ", 0) == 0) {
            r.steps.push_back(l);
            if (next == board.statuses.size()) {
                r.trouble = "a TORLEK line more than the case has statuses for: " + l;
                return r;
            }
            level = board.statuses[next++];
        } else if (u.rfind("SAME ", 0) == 0) {
            level = u.find(".BAK ") != std::string::npos ? (board.backup ? board.same : 2) : 0;
        } else if (u.rfind("REN ", 0) == 0) {
            board.backup = true;
        } else if (u == "ECHO.") {
            r.screen += "\n";
            after_blank = true;
        } else if (u.rfind("ECHO ", 0) == 0) {
            size_t to = l.find(" >> ");
            if (to != std::string::npos) {
                if (l.rfind("ECHO outcome: ", 0) == 0) r.outcome = l.substr(5, to - 5);
            } else {
                r.screen += l.substr(5) + "\n";
                if (after_blank) r.last = l.substr(5);
                after_blank = false;
            }
        }
        if (target.empty()) continue;
        if (target == "END") return r;
        auto it = labels.find(target.substr(0, 8));
        if (it == labels.end()) {
            r.trouble = "no label " + target;
            return r;
        }
        pc = it->second;
    }
    r.trouble = "does not end";
    return r;
}

// What each of the program's codes means for the technician. The program may
// have erased a block only with the codes that are failures or that finished
// the update; 53 and 54 stop before its first erase because of an earlier
// update's journal, where the board may hold a block that update left erased.
using O = Outcome;
const std::map<std::string, Outcome> kOutcomeOf = {
    {"NO_FLASH_ERROR", O::kDone},                {"ERROR_BOOT_BLOCK", O::kUnused},
    {"ERROR_WIN_REGISTRY", O::kUnused},          {"ERROR_BSD_ACCESS_IO", O::kUnused},
    {"ERROR_COMMAND_LINE", O::kRefused},         {"ERROR_NO_BIOS_SUPPORT", O::kRefused},
    {"ERROR_WRONG_ROM_FILE_SIZE", O::kRefused},  {"ERROR_WRONG_ROM_FILE_ID", O::kRefused},
    {"ERROR_DRIVER_LOAD", O::kRefused},          {"ERROR_DRIVER_UNLOAD", O::kFailed},
    {"ERROR_MEM_MGR_INIT", O::kRefused},         {"ERROR_MEM_MGR_EXIT", O::kFailed},
    {"ERROR_MEM_ALLOC", O::kRefused},            {"ERROR_MEM_FREE", O::kFailed},
    {"ERROR_BIOS_BUFFER_ALLOC", O::kRefused},    {"ERROR_BIOS_BUFFER_FREE", O::kFailed},
    {"ERROR_BIOS_MAPPING", O::kRefused},         {"ERROR_BIOS_UNMAPPING", O::kFailed},
    {"ERROR_BIOS_DATA_MAPPING", O::kRefused},    {"ERROR_BIOS_DATA_UNMAPPING", O::kFailed},
    {"ERROR_OPEN_IN_FILE", O::kRefused},         {"ERROR_READ_FILE", O::kRefused},
    {"ERROR_OPEN_OUT_FILE", O::kRefused},        {"ERROR_WRITE_FILE", O::kRefused},
    {"ERROR_FLASH_INTERFACE_OPEN", O::kRefused}, {"ERROR_FLASH_INTERFACE_CLOSE", O::kFailed},
    {"ERROR_READ_FLASH", O::kFailed},            {"ERROR_ERASE_FLASH", O::kFailed},
    {"ERROR_WRITE_FLASH", O::kFailed},           {"ERROR_JOURNAL_LEFT", O::kNoted},
    {"ERROR_JOURNAL_FOREIGN", O::kHeld},         {"ERROR_JOURNAL_UNFINISHED", O::kHeld},
    {"ERROR_JOURNAL_NOT_KEPT", O::kNoted},       {"ERROR_VERIFY_FLASH", O::kFailed},
    {"ERROR_DOS_NO_WIN_EXEC", O::kRefused},      {"ERROR_BIOS_CHECKSUM", O::kRefused},
    {"ERROR_USER_BREAK", O::kRefused},
};

// The program's list gives every code the outcome it has for the board, and
// under the medium's CODES.TXT no two codes the program returns share a
// status.
TEST(MediaBatch, EveryCodeOfTheProgramHasItsOutcome) {
    std::map<int, std::string> by_status;
    std::set<std::string> names;
    for (const CodeMeaning& m : ProgramCodes()) {
        SCOPED_TRACE(std::string(m.name) + " = " + std::to_string(m.code));
        names.insert(m.name);
        auto want = kOutcomeOf.find(m.name);
        ASSERT_NE(want, kOutcomeOf.end()) << "a code of the program this test does not know";
        EXPECT_EQ(m.outcome, want->second);
        if (m.outcome == O::kUnused || m.outcome == O::kDone) continue;
        EXPECT_NE(m.why[0], 0) << "no meaning";
        auto r = by_status.emplace(m.code, m.name);
        EXPECT_TRUE(r.second) << "shares its status with " << r.first->second;
        EXPECT_EQ(MeaningOf(m.code).name, std::string(m.name));
    }
    EXPECT_EQ(names.size(), kOutcomeOf.size()) << "a code of this test is no code of the program";
    EXPECT_EQ(CodeTable().size(), by_status.size());
}

// Every code the program ends a step with, with and without an update's
// journal on the medium, at each of the batch's three TORLEK steps: the run
// ends with a screen that tells the board's state and the code's own reason.
// With a journal there after a step that did not end 0 it never says that
// nothing was programmed; a backup that fails then goes on to the update.
TEST(MediaBatch, EveryCodeAtEveryStepTellsTheBoardsState) {
    enum Step { kSave, kDry, kRun };
    for (const std::string& work : {std::string(), std::string("C:\\")}) {
        BatchSetup s = DefaultSetup();
        s.work = work;
        const std::vector<std::string> lines = Lines(UpdateBat(s));
        for (const CodeMeaning& m : ProgramCodes()) {
            if (m.outcome == O::kUnused || m.outcome == O::kDone) continue;
            for (bool journal : {false, true})
                for (Step step : {kSave, kDry, kRun}) {
                    SCOPED_TRACE(std::string(m.name) + " (" + std::to_string(m.code) + ") " +
                                 (step == kSave ? "saving" : step == kDry ? "in the dry run" : "updating") +
                                 (journal ? ", a journal on the medium" : "") + (work.empty() ? "" : ", work on C:"));
                    Board board;
                    board.journal = journal;
                    board.backup = step != kSave;
                    board.statuses = step == kSave ? std::vector<int>{m.code, 0, 0}
                                     : step == kDry ? std::vector<int>{m.code}
                                                    : std::vector<int>{0, m.code};
                    Ran r = RunBatch(lines, board);
                    ASSERT_EQ(r.trouble, "");
                    const std::string reason = std::string(m.why) + " (code " + std::to_string(m.code) + ").";
                    std::string want;
                    if (step == kSave) want = journal ? kUpdatedMessage : kNoSaveMessage;
                    else if (m.outcome == O::kNoted) want = kNotedMessage;
                    else if (m.outcome == O::kFailed && step == kRun) want = kFailedMessage;
                    else if (m.outcome == O::kHeld || journal) want = kHeldMessage;
                    else want = kRefusedMessage;
                    EXPECT_EQ(r.last, want) << r.screen;
                    if (step == kSave && journal) {
                        EXPECT_EQ(r.steps.size(), 3u) << "the update does not go on";
                        EXPECT_NE(r.screen.find("not saved (code " + std::to_string(m.code) + ")"), std::string::npos)
                            << r.screen;
                    } else {
                        EXPECT_NE(r.screen.find((m.outcome == O::kNoted && step != kSave ? "To do: " : "Why: ") + reason),
                                  std::string::npos)
                            << r.screen;
                    }
                    EXPECT_EQ(r.screen.find("does not know"), std::string::npos) << r.screen;
                    EXPECT_NE(r.outcome, "") << "no outcome in the log";
                    if (journal) {
                        EXPECT_EQ(Upper(r.screen).find("NOTHING WAS PROGRAMMED"), std::string::npos) << r.screen;
                        EXPECT_EQ(Upper(r.screen).find("KEEPS ITS BIOS"), std::string::npos) << r.screen;
                    }
                    if (r.last == kHeldMessage) {
                        EXPECT_NE(r.screen.find("Keep " + (work.empty() ? std::string("this medium") : "the drive " + work)),
                                  std::string::npos)
                            << r.screen;
                        EXPECT_NE(r.screen.find("Next: "), std::string::npos) << r.screen;
                    }
                }
        }
    }
}

// Every status at the update's step, also those no code has: the codes'
// outcomes, 0 to the up-to-date test (or the ME step) and the rest to the
// failure of unknown cause.
TEST(MediaBatch, EveryExitStatusReachesItsOutcome) {
    for (bool me : {false, true}) {
        BatchSetup s = DefaultSetup();
        s.me_step = me;
        std::vector<std::string> lines = Lines(UpdateBat(s));
        for (int st = 0; st < 256; ++st) {
            SCOPED_TRACE("status " + std::to_string(st) + (me ? ", ME step" : ""));
            Board board;
            board.backup = true;
            board.statuses = {0, st};
            for (int same : {0, 1}) {
                board.same = same;
                Ran r = RunBatch(lines, board);
                ASSERT_EQ(r.trouble, "");
                CodeMeaning m = MeaningOf(st);
                if (st == 0) EXPECT_EQ(r.last, me ? kMeMessage : same == 0 ? kCurrentMessage : kUpdatedMessage);
                else if (m.name[0] == 0) EXPECT_NE(r.screen.find("Why: a code this medium does not know"), std::string::npos);
                if (st != 0 && m.name[0] == 0) EXPECT_EQ(r.last, kFailedMessage);
            }
        }
    }
}

// What the screens tell the technician beyond the code: with a changed ME
// firmware a finished update with a step left names the power-cord step; no
// reason asks for the medium to be made again, and none sends a rejected
// command line to the medium's write protection; the batch deletes no journal.
TEST(MediaBatch, OutcomeScreensTellTheBoardsState) {
    for (bool me : {false, true}) {
        BatchSetup s = DefaultSetup();
        s.me_step = me;
        std::vector<std::string> lines = Lines(UpdateBat(s));
        Board board;
        board.backup = true;
        board.statuses = {0, 52};
        Ran r = RunBatch(lines, board);
        EXPECT_EQ(r.screen.find("unplug the AC power cord") != std::string::npos, me) << r.screen;
        for (auto& l : lines) {
            std::string u = Upper(l);
            bool del = u.rfind("DEL ", 0) == 0 || u.rfind("ERASE ", 0) == 0;
            EXPECT_FALSE(del && (u.find("JNL") != std::string::npos || u.find('*') != std::string::npos)) << l;
        }
    }
    EXPECT_NE(std::string(kHeldMessage).find("DO NOT SWITCH OFF"), std::string::npos);
    for (const CodeMeaning& m : CodeTable()) EXPECT_EQ(std::string(m.why).find("make"), std::string::npos) << m.code;
    EXPECT_EQ(std::string(MeaningOf(1).why).find("writ"), std::string::npos);
    EXPECT_NE(std::string(MeaningOf(52).why).find("TK*.JNL"), std::string::npos);
    EXPECT_NE(std::string(MeaningOf(54).why).find("command named above"), std::string::npos);
}

// docs/exit-codes.md has a row for every code of the program's list, with
// its value, its status, whether a run that ends with it can have erased a
// block (as its outcome says) and whether an error-code file renumbers it.
TEST(MediaBatch, ExitCodesDocumentAgreesWithTheList) {
    std::ifstream f(std::string(TORLEK_SOURCE_DIR) + "/docs/exit-codes.md");
    ASSERT_TRUE(f);
    std::map<std::string, std::vector<std::string>> rows;
    for (std::string l; std::getline(f, l);) {
        if (l.rfind("| ", 0) != 0 || l.rfind("| name", 0) == 0) continue;
        std::vector<std::string> cells;
        for (size_t at = 1, bar; (bar = l.find(" |", at)) != std::string::npos; at = bar + 2) {
            std::string c = l.substr(at, bar - at);
            while (!c.empty() && c[0] == ' ') c.erase(0, 1);
            cells.push_back(c);
        }
        if (!cells.empty()) rows[cells[0]] = cells;
    }
    std::set<std::string> settable;
#define TORLEK_TEST_CODE(name, value) settable.insert(#name);
    TORLEK_SETTABLE_CODES(TORLEK_TEST_CODE)
#undef TORLEK_TEST_CODE
    std::map<std::string, int> value;
#define TORLEK_TEST_CODE(name, v) value[#name] = v;
    TORLEK_SETTABLE_CODES(TORLEK_TEST_CODE)
    TORLEK_FIXED_CODES(TORLEK_TEST_CODE)
#undef TORLEK_TEST_CODE
    EXPECT_EQ(rows.size(), ProgramCodes().size());
    for (const CodeMeaning& m : ProgramCodes()) {
        SCOPED_TRACE(m.name);
        auto it = rows.find(m.name);
        ASSERT_NE(it, rows.end()) << "no row in docs/exit-codes.md";
        const std::vector<std::string>& c = it->second;
        ASSERT_EQ(c.size(), 6u);
        char hex[8];
        snprintf(hex, sizeof hex, "%02X", value[m.name]);
        EXPECT_EQ(c[1], hex);
        EXPECT_EQ(c[2], std::to_string(value[m.name]));
        const std::string erased = c[4].substr(0, c[4].find(' '));
        EXPECT_EQ(erased, m.outcome == O::kUnused                                ? "-"
                          : m.outcome == O::kRefused || m.outcome == O::kHeld ? "no"
                                                                               : "yes");
        EXPECT_EQ(c[5], settable.count(m.name) ? "yes" : "no");
        if (m.outcome == O::kUnused) EXPECT_EQ(c[3], "(not used)");
    }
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

// The field guide's sample UPDATE.BAT is the one the command writes for the
// demo ROM file with /P /B and no board profile, read back from the stick.
TEST(MediaCommand, FieldGuideSampleIsTheCommandsOwnBatch) {
    Dir d;
    ASSERT_EQ(system(("cd '" + d.p.string() + "' && '" + std::string(TORLEK_BUILD_DIR) + "/torlek-rom' build '" +
                      TORLEK_SOURCE_DIR + "/demo/new-rom.json' NEW.ROM > /dev/null")
                         .c_str()),
              0);
    Cmd r = RunMedia({"NEW.ROM", "-o", "stick.img", "--", "/P", "/B"}, d.p);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("No --board"), std::string::npos) << r.out;
    FILE* p = popen(("MTOOLS_SKIP_CHECK=1 mtype -i '" + (d.p / "stick.img").string() + "@@1M' ::UPDATE.BAT").c_str(), "r");
    std::string bat;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) bat.append(buf, n);
    ASSERT_EQ(pclose(p), 0);
    bat.erase(std::remove(bat.begin(), bat.end(), '\r'), bat.end());
    EXPECT_EQ(bat.find("default"), std::string::npos) << "a board the medium does not know";
    std::ifstream f(std::string(TORLEK_SOURCE_DIR) + "/docs/field-guide.md");
    std::string guide((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t at = guide.find("```bat\n");
    ASSERT_NE(at, std::string::npos);
    at += 7;
    EXPECT_EQ(guide.substr(at, guide.find("```\n", at) - at), bat);
}

TEST(MediaCommand, HelpOnStandardOutput) {
    Dir d;
    for (const char* h : {"--help", "-h"}) {
        std::string err;
        Cmd r = RunMedia({h}, d.p, &err);
        EXPECT_EQ(r.status, 0) << h;
        EXPECT_NE(r.out.find("usage: torlek-rom media NEW.ROM -o FILE"), std::string::npos) << h << ": " << r.out;
        EXPECT_EQ(err, "") << h << ": the help goes to standard output alone";
        EXPECT_NE(r.out.find("Without it the\n                        medium assumes no board"), std::string::npos) << r.out;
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
