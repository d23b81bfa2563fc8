// The batch files of an update medium: AUTOEXEC.BAT calls UPDATE.BAT, which
// shows what the update does, saves the old BIOS under the board's ROM ID,
// runs TORLEK with the medium's options, records the run in TORLEK.LOG and
// ends with one screen message per outcome, from TORLEK's exit status. It
// never deletes a file TORLEK wrote: an update journal (TKxxxxxx.JNL) on the
// medium may hold a board's only copy of its own bytes.
#ifndef TORLEK_TOOLS_MEDIA_BATCH_H
#define TORLEK_TOOLS_MEDIA_BATCH_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace torlek::media {

// What a code tells of the board after the run that ended with it: the
// outcome each code has in the program's list of codes (errcode_list.h).
enum class Outcome {
    kDone,     // 0: the update finished (updated, or already up to date)
    kNoted,    // the update finished and verified, but its journal asks for a step (52, 55)
    kRefused,  // stopped before the run's first erase: the board keeps its BIOS, unless an
               // earlier update's journal is on the medium
    kHeld,     // stopped before this run's first erase by an earlier update's journal: the
               // board may hold a block that update left erased; the medium keeps the journal
    kFailed,   // may come after the first erase: the flash may be half programmed
    kUnused,   // a code the program never returns
};

struct CodeMeaning {
    int code;  // the exit status, with the medium's CODES.TXT
    Outcome outcome;
    const char* why;   // for the screen and the log
    const char* name;  // the code's name in the program ("" for a status of no code)
};

// Every code of the program's list, with its status under the medium's
// CODES.TXT, in the list's order (the unused ones too).
const std::vector<CodeMeaning>& ProgramCodes();

// The statuses the program ends a run with, other than 0, highest first. A
// status that is not listed is a failure of unknown cause.
const std::vector<CodeMeaning>& CodeTable();

// The outcome of a status, and its reason ("" for 0 and unlisted codes).
CodeMeaning MeaningOf(int code);

struct BatchSetup {
    std::string rom;                  // 8.3 name of the ROM file on the medium
    uint32_t rom_size = 0;            // its size in bytes
    std::vector<std::string> words;   // TORLEK's options after the file name
    std::string rom_id;               // the ROM file's ROM ID, for the screen
    std::string work;                 // where files are written: "" the medium's root, or "C:\"
    bool attended = true;             // wait for a key before the first erase
    bool me_step = false;             // a good run ends with the ME step (unplug the cord)
    std::vector<std::string> show;    // lines that say what the update will do
    // The file ranges the update programs (offset, length): the board held
    // the new BIOS already when its saved flash equals the ROM file there.
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    std::string then;                 // a command run after the last message, or ""
};

// The screen messages that end a run (their first words), one per outcome.
extern const char* const kUpdatedMessage;
extern const char* const kCurrentMessage;
extern const char* const kMeMessage;
extern const char* const kNotedMessage;
extern const char* const kRefusedMessage;
extern const char* const kHeldMessage;
extern const char* const kFailedMessage;
extern const char* const kNoSaveMessage;
extern const char* const kNoWorkMessage;

std::string UpdateBat(const BatchSetup& s);
std::string AutoexecBat();
std::string ConfigSys(bool xms);
std::string CodesTxt();

// Text with CR LF line ends.
std::string Crlf(const std::string& text);

}  // namespace torlek::media

#endif
