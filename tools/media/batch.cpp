#include "batch.h"

#include <cstdio>

namespace torlek::media {

const char* const kUpdatedMessage = "UPDATED: the new BIOS is programmed and verified.";
const char* const kCurrentMessage = "UP TO DATE: this board holds this BIOS already. Nothing was programmed.";
const char* const kMeMessage = "UPDATED, ME FIRMWARE TOO: shut down, unplug the AC power cord for 10 s.";
const char* const kNotedMessage = "UPDATED: the new BIOS is programmed and verified. One step is left:";
const char* const kRefusedMessage = "REFUSED: nothing was programmed, the board keeps its BIOS.";
const char* const kHeldMessage = "STOPPED: DO NOT SWITCH OFF. An earlier update may have left a block erased.";
const char* const kFailedMessage = "FAILED: DO NOT SWITCH OFF. Type UPDATE and press Enter to run it again.";
const char* const kNoSaveMessage = "REFUSED: the old BIOS could not be saved. Nothing was programmed.";
const char* const kNoWorkMessage = "STOPPED before TORLEK ran: the drive for the backup is not usable.";

// What each status means here. A code that can come after the first erase
// (65-69, the clean-up codes at the end, 66 when kept bytes read again differ
// from their staged copy) is a failure: the same command finishes. 49, 53 and
// 54 stop before this run's first erase, but because of an earlier update's
// journal, which the medium must keep. No reason sends the technician to make
// the medium again: that would throw away the journals on it.
const std::vector<CodeMeaning>& CodeTable() {
    using O = Outcome;
    static const std::vector<CodeMeaning> t = {
        {253, O::kRefused, "the BIOS offers no flash update, or keeps the flash locked"},
        {252, O::kRefused, "bad ROM file checksum: put a good copy on the medium"},
        {251, O::kRefused, "the ROM file is for another board (ROM ID)"},
        {250, O::kRefused, "the ROM file's size differs from the flash part"},
        {81, O::kRefused, "stopped by Ctrl-C before the first erase"},
        {80, O::kRefused, "not plain real-mode DOS: a memory manager is loaded"},
        {69, O::kFailed, "a block differs from the file after writing"},
        {68, O::kFailed, "a block could not be written"},
        {67, O::kFailed, "a block could not be erased"},
        {66, O::kFailed, "a flash block could not be read"},
        {65, O::kFailed, "the BIOS did not close the flash"},
        {64, O::kRefused, "the BIOS refused to open the flash"},
        {55, O::kNoted, "the journal was not kept: boot this medium again to check"},
        {54, O::kHeld, "a block left unfinished: run the TORLEK command named above"},
        {53, O::kHeld, "an earlier update's journal no longer fits: call support"},
        {52, O::kNoted, "delete the TK*.JNL named above, or boot this medium again"},
        {51, O::kRefused, "the journal could not be written: medium full or locked?"},
        {50, O::kRefused, "a file could not be created: is the medium write-protected?"},
        {49, O::kHeld, "a ROM file or update journal cannot be read: call support"},
        {48, O::kRefused, "the ROM file cannot be opened"},
        {41, O::kFailed, "the flash information was not released"},
        {40, O::kRefused, "the flash information could not be mapped"},
        {39, O::kFailed, "the BIOS segment was not released"},
        {38, O::kRefused, "the BIOS segment could not be mapped"},
        {37, O::kFailed, "the transfer buffer was not released"},
        {36, O::kRefused, "no transfer buffer for the BIOS"},
        {35, O::kFailed, "a buffer was not released"},
        {34, O::kRefused, "out of memory"},
        {33, O::kFailed, "the memory manager did not close"},
        {32, O::kRefused, "the memory manager did not start"},
        {17, O::kFailed, "the flash driver did not unload"},
        {16, O::kRefused, "the flash driver did not load"},
        {1, O::kRefused, "the command line was rejected: is the medium writable?"},
    };
    return t;
}

CodeMeaning MeaningOf(int code) {
    if (code == 0) return {0, Outcome::kDone, ""};
    for (const CodeMeaning& m : CodeTable())
        if (m.code == code) return m;
    return {code, Outcome::kFailed, ""};
}

static std::string Hex(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "%X", (unsigned)v);
    return b;
}

std::string Crlf(const std::string& text) {
    std::string s;
    for (char c : text) {
        if (c == '\n') s += '\r';
        s += c;
    }
    return s;
}

namespace {

std::string Label(int code) { return "E" + std::to_string(code); }

bool Listed(int code) { return MeaningOf(code).why[0] != 0; }

// The exit-status chain after a TORLEK line. Highest code first; IF
// ERRORLEVEL n holds for n and above, so a line for the lowest code of each
// unused range sends those codes to UNKNOWN.
template <typename Line>
void Chain(const Line& line) {
    for (int v = 255; v >= 1; --v) {
        if (Listed(v)) line("IF ERRORLEVEL " + std::to_string(v) + " GOTO " + Label(v));
        else if (Listed(v - 1)) line("IF ERRORLEVEL " + std::to_string(v) + " GOTO UNKNOWN");
    }
}

}  // namespace

std::string UpdateBat(const BatchSetup& s) {
    const std::string W = "%W%", rom = W + s.rom, codes = "/U" + W + "CODES.TXT";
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
    line("TORLEK " + W + "%ROMID%.TMP /O /Q " + codes);
    line("IF ERRORLEVEL 1 GOTO NOSAVE");
    line("REN " + W + "%ROMID%.TMP %ROMID%.BAK");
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
    line("TORLEK " + rom + opts + " /D /Q " + codes);
    Chain(line);
    if (s.attended) {
        line("ECHO The flash is programmed next. To stop, switch off now; else");
        line("PAUSE");
    }
    line("ECHO Programming the flash: do not switch off.");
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

    for (const CodeMeaning& m : CodeTable()) {
        line(":" + Label(m.code));
        line("SET ST=" + std::to_string(m.code));
        line(std::string("SET WHY=") + m.why);
        line(m.outcome == Outcome::kRefused ? "GOTO REFUSED"
             : m.outcome == Outcome::kHeld  ? "GOTO HELD"
             : m.outcome == Outcome::kNoted ? "GOTO NOTED"
                                            : "GOTO FAILED");
    }
    line(":UNKNOWN");
    line("SET ST=unknown");
    line("SET WHY=a code this medium does not know: call support");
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
    // Stopped before this run's first erase, by what an earlier update left:
    // the board may hold a block that update erased, and the journal on the
    // medium may hold the board's only copy of its own bytes.
    const std::string keep = s.work.empty() ? std::string("Keep this medium as it is: do not make it again, delete nothing on it.")
                                            : "Keep the drive " + s.work + " as it is: delete nothing on it.";
    line(":HELD");
    line("ECHO outcome: stopped by an earlier update, status %ST%: %WHY% >> %LOG%");
    line("ECHO.");
    line(std::string("ECHO ") + kHeldMessage);
    line("ECHO Why: %WHY% (code %ST%).");
    line("ECHO " + keep);
    line("ECHO Its update journal (TK*.JNL) may hold this board's only copy of its bytes.");
    line("GOTO END");
    line(":NOSAVE");  // a partial ROMID.TMP stays: the next save writes it anew
    line("ECHO outcome: refused, the old BIOS could not be saved >> %LOG%");
    line("ECHO.");
    line(std::string("ECHO ") + kNoSaveMessage);
    line("ECHO Why: see the ERROR line above. Is the medium full or write-protected?");
    line("GOTO END");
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
    std::string s = "SWITCHES=/N\nFILES=20\nBUFFERS=20\n";
    if (xms) s += "DEVICE=\\HIMEMX.EXE\nDOS=HIGH\n";
    s += "SHELL=\\COMMAND.COM \\ /E:1024 /P\n";
    return Crlf(s);
}

std::string CodesTxt() {
    return Crlf("ERROR_WRONG_ROM_FILE_SIZE = FA\nERROR_WRONG_ROM_FILE_ID = FB\n");
}

}  // namespace torlek::media
