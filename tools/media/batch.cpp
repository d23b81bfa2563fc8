#include "batch.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "../../src/errcode_list.h"

namespace torlek::media {

const char* const kUpdatedMessage = "UPDATED: the new BIOS is programmed and verified.";
const char* const kCurrentMessage = "UP TO DATE: this board holds this BIOS already. Nothing was programmed.";
const char* const kMeMessage = "UPDATED, ME FIRMWARE TOO: shut down, unplug the AC power cord for 10 s.";
const char* const kNotedMessage = "UPDATED: the new BIOS is programmed and verified. One step is left:";
const char* const kRefusedMessage = "REFUSED: nothing was programmed, the board keeps its BIOS.";
const char* const kHeldMessage = "STOPPED: DO NOT SWITCH OFF. An earlier update may have left a block erased.";
static const std::string kHeldNext = "Next: the step the Why line names, then UPDATE; if it names none, call support.";
const char* const kFailedMessage = "FAILED: DO NOT SWITCH OFF. Type UPDATE and press Enter to run it again.";
const char* const kNoSaveMessage = "REFUSED: the old BIOS could not be saved. Nothing was programmed.";
const char* const kNoWorkMessage = "STOPPED before TORLEK ran: the drive for the backup is not usable.";

const std::vector<CodeMeaning>& ProgramCodes() {
    static const std::vector<CodeMeaning> t = [] {
        std::vector<CodeMeaning> v;
#define TORLEK_MEDIA_CODE(X, name, value, outcome, meaning) v.push_back({value, Outcome::outcome, meaning, #name});
        TORLEK_SETTABLE_CODES_MEANT(TORLEK_MEDIA_CODE, _)
        TORLEK_FIXED_CODES_MEANT(TORLEK_MEDIA_CODE, _)
#undef TORLEK_MEDIA_CODE
        // The medium's CODES.TXT renumbers some, as TORLEK reads it: the name,
        // "=" and the value in hexadecimal, of which the low 8 bits count.
        std::istringstream in(CodesTxt());
        for (std::string name, eq, hex; in >> name >> eq >> hex;)
            for (CodeMeaning& m : v)
                if (name == m.name) m.code = (int)(std::stoul(hex, nullptr, 16) & 0xFF);
        return v;
    }();
    return t;
}

const std::vector<CodeMeaning>& CodeTable() {
    static const std::vector<CodeMeaning> t = [] {
        std::vector<CodeMeaning> v;
        for (const CodeMeaning& m : ProgramCodes())
            if (m.outcome != Outcome::kUnused && m.outcome != Outcome::kDone) v.push_back(m);
        std::stable_sort(v.begin(), v.end(), [](const CodeMeaning& a, const CodeMeaning& b) { return a.code > b.code; });
        return v;
    }();
    return t;
}

CodeMeaning MeaningOf(int code) {
    if (code == 0) return {0, Outcome::kDone, "", ""};
    for (const CodeMeaning& m : CodeTable())
        if (m.code == code) return m;
    return {code, Outcome::kFailed, "", ""};
}

static std::string Hex(uint32_t v) {
    char b[16];
    // No prefix and no padding, the form put on SAME's command line: 0xA0000 becomes A0000.
    snprintf(b, sizeof b, "%X", (unsigned)v);
    return b;
}

std::string Crlf(const std::string& text) {
    std::string s;
    for (char c : text) {
        // A text that already has CR LF would get a second CR, so this is applied once, to
        // finished text.
        if (c == '\n') s += '\r';
        s += c;
    }
    return s;
}

namespace {

std::string Label(int code) { return "E" + std::to_string(code); }

bool Listed(int code) { return MeaningOf(code).name[0] != 0; }

// The exit-status chain after a TORLEK line. Highest code first; IF
// ERRORLEVEL n holds for n and above, so a line for the lowest code of each
// unused range sends those codes to UNKNOWN.
template <typename Line>
void Chain(const Line& line) {
    // With 253 the highest listed code, 255 gives no line, 254 gives GOTO UNKNOWN (catching 255
    // too) and 253 gives GOTO E253. The next gap, 82 to 249, is caught by its lowest code, 82.
    // Status 0 matches no line and falls through to whatever follows the chain.
    for (int v = 255; v >= 1; --v) {
        if (Listed(v)) line("IF ERRORLEVEL " + std::to_string(v) + " GOTO " + Label(v));
        else if (Listed(v - 1)) line("IF ERRORLEVEL " + std::to_string(v) + " GOTO UNKNOWN");
    }
}

}  // namespace

// What a status means at each of the batch file's TORLEK steps (STEP):
// SAVE, the backup (/O), programs nothing; DRY, the dry run (/D), erases
// nothing; RUN, the update. The board's state is told from what is on the
// medium as well: an update's journal (TK*.JNL) there after a step that did
// not end 0 means an update that did not finish, whatever the code, so the
// batch never says then that nothing was programmed. A backup that fails
// while such a journal is there does not stop the batch: the flash is no
// longer the old BIOS, whose backup an earlier run saved, and the update goes
// on to finish.
std::string UpdateBat(const BatchSetup& s) {
    const std::string W = "%W%", rom = W + s.rom, codes = "/U" + W + "CODES.TXT";
    // TORLEK keeps its journal in the root of the ROM file's drive.
    const std::string jnl = s.work.empty() ? std::string("\\TK*.JNL") : s.work + "TK*.JNL";
    std::string opts;
    for (const std::string& w : s.words) opts += " " + w;
    std::string b;
    auto line = [&](const std::string& l) { b += l + "\n"; };
    line("@ECHO OFF");
    line("REM UPDATE.BAT: updates this board's BIOS with " + s.rom + ". Made by torlek-rom media.");
    line("REM After any interruption run it again (or boot this medium again): it goes on.");
    line("SET W=" + s.work);
    line("SET LOG=" + W + "TORLEK.LOG");
    if (!s.work.empty()) {
        // A read-only medium: TORLEK writes its journal in the root of the ROM file's drive
        // and opens CODES.TXT for writing, so both work from the other drive.
        line("COPY " + s.rom + " " + rom + " > NUL");
        line("COPY CODES.TXT " + W + "CODES.TXT > NUL");
        // A failed copy must not leave an earlier file there in use.
        line("SAME " + s.rom + " " + rom + " 0 " + Hex(s.rom_size));
        line("IF ERRORLEVEL 1 GOTO NOWORK");
    }
    line("ROMID > " + W + "ROMID.BAT");
    line("CALL " + W + "ROMID.BAT");
    line("ECHO run: board %ROMID%, file " + s.rom + " (" + s.rom_id + "), options" + (opts.empty() ? " none" : opts) +
         " >> %LOG%");
    line("ECHO.");
    line("ECHO BIOS update: " + s.rom + " (ROM ID " + s.rom_id + ") onto the board %ROMID%.");
    line("ECHO TORLEK" + (opts.empty() ? std::string(" (no options)") : opts) + ". The old BIOS goes into " + W +
         "%ROMID%.BAK.");
    for (const std::string& l : s.show) line("ECHO " + l);

    // The old BIOS, once per board: a later run keeps the first backup.
    line("IF EXIST " + W + "%ROMID%.BAK GOTO SAVED");
    line("ECHO Saving the old BIOS ...");
    line("SET STEP=SAVE");
    line("TORLEK " + W + "%ROMID%.TMP /O /Q " + codes);
    Chain(line);
    line("REN " + W + "%ROMID%.TMP %ROMID%.BAK");
    line("SET ST=0");
    line("SET WHY=the saved flash could not be renamed %ROMID%.BAK");
    line("IF NOT EXIST " + W + "%ROMID%.BAK GOTO NOSAVE");
    line("ECHO backup: the old BIOS saved in %ROMID%.BAK >> %LOG%");
    line("GOTO ASK");
    line(":SAVED");
    line("ECHO backup: %ROMID%.BAK of an earlier run kept >> %LOG%");
    line(":ASK");
    // The dry run: the plan of this board, block by block, from the board
    // itself, before the last point where switching off is harmless; nothing
    // is programmed. A refusal ends here as the update's would.
    line("ECHO.");
    line("ECHO The plan of this board (a dry run: nothing is programmed):");
    line("SET STEP=DRY");
    line("TORLEK " + rom + opts + " /D /Q " + codes);
    Chain(line);
    if (s.attended) {
        line("ECHO The flash is programmed next. To stop, switch off now; else");
        line("PAUSE");
    }
    line("ECHO Programming the flash: do not switch off.");
    line("SET STEP=RUN");
    line("TORLEK " + rom + opts + " " + codes);
    Chain(line);
    line("SET ST=0");
    line("ECHO update: status 0 >> %LOG%");
    if (s.me_step) line("GOTO ME");
    // Already up to date when the board's first backup held the file's
    // bytes in every range the update programs. SAME's command line has room
    // for a few ranges at a time.
    std::string same;
    auto flush = [&] {
        if (same.empty()) return;
        line("SAME " + W + "%ROMID%.BAK " + rom + same);
        line("IF ERRORLEVEL 1 GOTO UPDATED");
        same.clear();
    };
    for (auto& r : s.ranges) {
        std::string p = " " + Hex(r.first) + " " + Hex(r.second);
        if (same.size() + p.size() > 70) flush();
        same += p;
    }
    flush();
    if (s.ranges.empty()) line("GOTO UPDATED");
    line("ECHO outcome: up to date >> %LOG%");
    line("ECHO.");
    line(std::string("ECHO ") + kCurrentMessage);
    line("GOTO END");
    line(":UPDATED");
    line("ECHO outcome: updated >> %LOG%");
    line("ECHO.");
    line(std::string("ECHO ") + kUpdatedMessage);
    line("ECHO Remove the medium and restart the machine.");
    line("GOTO END");
    if (s.me_step) {
        line(":ME");
        line("ECHO outcome: updated, ME step: unplug the power cord >> %LOG%");
        line("ECHO.");
        line(std::string("ECHO ") + kMeMessage);
        line("ECHO Then plug it in and power on. A reset or the power button is not enough.");
        line("GOTO END");
    }

    // Each status: its reason, then what its outcome is at this step.
    for (const CodeMeaning& m : CodeTable()) {
        line(":" + Label(m.code));
        line("SET ST=" + std::to_string(m.code));
        line(std::string("SET WHY=") + m.why);
        line(m.outcome == Outcome::kRefused ? "GOTO C_REF"
             : m.outcome == Outcome::kHeld  ? "GOTO C_HELD"
             : m.outcome == Outcome::kNoted ? "GOTO C_NOTED"
                                            : "GOTO C_FAIL");
    }
    line(":UNKNOWN");
    line("SET ST=unknown");
    line("SET WHY=a code this medium does not know: call support");
    line("GOTO C_FAIL");
    line(":C_FAIL");  // can come after the first erase, but not in the backup or the dry run
    line("IF \"%STEP%\"==\"SAVE\" GOTO NOSAVE");
    line("IF \"%STEP%\"==\"RUN\" GOTO FAILED");
    line(":C_REF");
    line("IF \"%STEP%\"==\"SAVE\" GOTO NOSAVE");
    line("IF EXIST " + jnl + " GOTO HELD");
    line("GOTO REFUSED");
    line(":C_HELD");
    line("IF \"%STEP%\"==\"SAVE\" GOTO NOSAVE");
    line("GOTO HELD");
    line(":C_NOTED");
    line("IF \"%STEP%\"==\"SAVE\" GOTO NOSAVE");
    line("GOTO NOTED");
    line(":FAILED");
    line("ECHO outcome: failed, status %ST%: %WHY% >> %LOG%");
    line("ECHO.");
    line(std::string("ECHO ") + kFailedMessage);
    line("ECHO Why: %WHY% (code %ST%).");
    line("GOTO END");
    line(":REFUSED");
    line("ECHO outcome: refused, status %ST%: %WHY% >> %LOG%");
    line("ECHO.");
    line(std::string("ECHO ") + kRefusedMessage);
    line("ECHO Why: %WHY% (code %ST%).");
    line("GOTO END");
    // Finished and verified; the journal asks for one step more (after it, or
    // with it, the ME step of a changed ME firmware).
    line(":NOTED");
    line(std::string("ECHO outcome: updated, status %ST%: %WHY%") + (s.me_step ? ", ME step: unplug the power cord" : "") +
         " >> %LOG%");
    line("ECHO.");
    line(std::string("ECHO ") + kNotedMessage);
    line("ECHO To do: %WHY% (code %ST%).");
    if (s.me_step) {
        line("ECHO The ME firmware changed too: shut down, unplug the AC power cord for 10 s.");
        line("ECHO Then plug it in and power on. A reset or the power button is not enough.");
    }
    line("GOTO END");
    // Stopped before this run's first erase, while an update's journal is on
    // the medium: the board may hold a block that update erased, and the
    // journal may hold the board's only copy of its own bytes.
    const std::string keep = s.work.empty() ? std::string("Keep this medium as it is: do not make it again, delete nothing on it.")
                                            : "Keep the drive " + s.work + " as it is: delete nothing on it.";
    line(":HELD");
    line("ECHO outcome: stopped by an earlier update, status %ST%: %WHY% >> %LOG%");
    line("ECHO.");
    line(std::string("ECHO ") + kHeldMessage);
    line("ECHO Why: %WHY% (code %ST%).");
    line("ECHO " + kHeldNext);
    line("ECHO " + keep);
    line("ECHO Its update journal (TK*.JNL) may hold this board's only copy of its bytes.");
    line("GOTO END");
    line(":NOSAVE");  // a partial ROMID.TMP stays: the next save writes it anew
    line("IF EXIST " + jnl + " GOTO GOON");
    line("ECHO outcome: refused, the old BIOS could not be saved, status %ST%: %WHY% >> %LOG%");
    line("ECHO.");
    line(std::string("ECHO ") + kNoSaveMessage);
    line("ECHO Why: %WHY% (code %ST%).");
    line("GOTO END");
    line(":GOON");
    line("ECHO backup: not saved, status %ST%, an update journal is on the medium >> %LOG%");
    line("ECHO The old BIOS was not saved (code %ST%), but an update's journal is here:");
    line("ECHO the flash no longer holds the old BIOS, saved before. The update goes on.");
    line("GOTO ASK");
    if (!s.work.empty()) {
        line(":NOWORK");
        line("ECHO.");
        line(std::string("ECHO ") + kNoWorkMessage);
        line("ECHO Why: the ROM file could not be copied to " + s.work + " (for the backup and the log).");
        line("ECHO Is the drive there, formatted FAT, not full? Then type UPDATE and press Enter.");
        line("GOTO END");
    }
    line(":END");
    if (!s.then.empty()) line(s.then);
    return Crlf(b);
}

std::string AutoexecBat() {
    return Crlf("@ECHO OFF\n"
                "REM Runs the BIOS update at every start from this medium; it goes on after an interruption.\n"
                "CD \\\n"
                "CALL UPDATE.BAT\n");
}

std::string ConfigSys(bool xms) {
    // SWITCHES=/N turns off the F5 and F8 keys, so startup cannot be skipped or stepped through
    // from the keyboard.
    std::string s = "SWITCHES=/N\nFILES=20\nBUFFERS=20\n";
    // DOS=HIGH needs the high memory area, which the XMS driver provides, so the two lines are
    // written together or not at all.
    if (xms) s += "DEVICE=\\HIMEMX.EXE\nDOS=HIGH\n";
    // /E:1024 makes room in the environment for the variables UPDATE.BAT sets, of which WHY holds
    // a whole sentence. /P keeps the shell resident and makes it run AUTOEXEC.BAT.
    s += "SHELL=\\COMMAND.COM \\ /E:1024 /P\n";
    return Crlf(s);
}

std::string CodesTxt() {
    // The values are hexadecimal: FA is 250 and FB is 251, the size and ROM ID rows of CodeTable.
    // A change on one side needs the same change on the other, or the batch would give the wrong
    // reason.
    return Crlf("ERROR_WRONG_ROM_FILE_SIZE = FA\nERROR_WRONG_ROM_FILE_ID = FB\n");
}

}  // namespace torlek::media
