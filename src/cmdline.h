// The command line and the option flags it sets.
#ifndef TORLEK_CMDLINE_H
#define TORLEK_CMDLINE_H

#include <stdint.h>

// --- options --------------------------------------------------------------------
#define FILE_NAME_SIZE 128

extern int16_t bErrorBit;
extern int16_t g_SAVE_FILE;
extern int16_t g_ROM_FILE;
extern int16_t g_PROGRAM_MAIN_BIOS;
extern int16_t g_PROGRAM_BOOT_BLOCK;
extern int16_t g_PROGRAM_NVRAM;
extern int16_t g_PROGRAM_MEBLOCK;
extern int16_t g_PROGRAM_IFDBLOCK;
extern int16_t g_PROGRAM_ALL_BLOCK;
extern int16_t g_NONCRITICALBLOCK;
extern int16_t g_DESTROY_CMOS;
extern int16_t g_ROMID_CHECK;
extern int16_t g_SILENT;
extern int16_t g_HELP;
extern int16_t g_LOAD_CMOS_DEFAULTS;
extern int16_t g_DRY_RUN;  // /D: everything up to the first command that changes the board
extern int16_t g_CAPTURE;  // /S<name>: the board's profile and flash into <name>.JSN, <name>.BIN
extern char g_RomFileName[FILE_NAME_SIZE];
extern const char* g_LogFileName;  // /G<file>: the run log ("": none)
// Why a line was rejected: the first word that was not understood, or the
// error-code file that could not be read (null: neither, a conflict of options).
extern const char* g_BadWord;
extern const char* g_BadCodeFile;
extern char g_RomFileName2[FILE_NAME_SIZE];
extern char g_SaveFileName[FILE_NAME_SIZE];

// The capture's board profile, <name>.JSN beside the flash's <name>.BIN
// (g_SaveFileName), into out (FILE_NAME_SIZE bytes).
void CaptureProfileName(char* out);

// 1 when the line is accepted, 0 when it is not.
uint16_t ParseCommandLine(int NumOfCommands, char** Command);
void PrintSignOn(void);
void PrintUsage(void);

#endif
