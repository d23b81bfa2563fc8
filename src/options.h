// TORLEK's command line, read once into one record of options: the program
// runs by it, and the host tools (torlek-rom plan, torlek-rom media) read a
// line with the same function to accept and refuse what the program does.
//
// What a run finds out later (the ROM file the BIOS chooses, whether the file
// brings a new ME version) is no option: it goes into the run's facts, and
// the record stays as the line made it.
//
// Pure: no machine, no file. An error-code file (/U) is loaded by the caller's
// function, at the point of the line where the word stands.
#ifndef TORLEK_OPTIONS_H
#define TORLEK_OPTIONS_H

#include <stdint.h>

#define FILE_NAME_SIZE 128

struct Options_T {
    int16_t SaveFile;     // /O (and the capture): the flash into SaveFileName
    int16_t RomFile;      // an update: a ROM file is named, or /P given
    int16_t MainBios;     // /P, the default unless /B or /N
    int16_t BootBlock;    // /B
    int16_t Nvram;        // /N
    int16_t IfdBlock;     // /Fd
    int16_t AllBlock;     // /A
    int16_t NonCritical;  // /K
    int16_t DestroyCmos;  // /C
    int16_t RomIdCheck;   // 0 with /X
    int16_t Silent;       // /Q
    int16_t Help;         // /H, /?, or no word at all
    int16_t LoadCmos;     // /Ln: n, -1 without
    int16_t DryRun;       // /D: everything up to the first command that changes the board
    int16_t Capture;      // /S<name>: the board's profile and flash into <name>.JSN, <name>.BIN
    int16_t Error;        // the line is not accepted
    const char* RomFileName;   // the first word or /I<name> ("": none); a word of the line
    const char* RomFileName2;  // /J<name>: the ROM file when the BIOS asks for its second choice
    const char* LogFileName;   // /G<file>: the run log ("": none)
    // Why a line was rejected: the first word that was not understood, or the
    // error-code file that could not be read (null: neither, a conflict of options).
    const char* BadWord;
    const char* BadCodeFile;
    char SaveFileName[FILE_NAME_SIZE];
};

// Loads the error-code file `name` (the word after /U); false when it cannot be read.
typedef bool (*CodeFileLoader)(void* ctx, const char* name);

// Reads the words argv[1] to argv[argc - 1] into *o. 1 when the line is
// accepted, 0 when it is not (o->BadWord or o->BadCodeFile say why; a /U whose
// file cannot be read ends the reading there). load: nullptr accepts every /U.
uint16_t ReadOptions(int argc, char** argv, Options_T* o, CodeFileLoader load, void* ctx);

// The capture's board profile, <name>.JSN beside the flash's <name>.BIN
// (o->SaveFileName), into out (FILE_NAME_SIZE bytes).
void OptionsProfileName(const Options_T* o, char* out);

#endif
