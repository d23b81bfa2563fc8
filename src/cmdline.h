// The program's command line: the options record read by ReadOptions
// (options.h), the sign-on and the usage.
#ifndef TORLEK_CMDLINE_H
#define TORLEK_CMDLINE_H

#include <stdint.h>

#include "options.h"

// The options of this run, as the line gave them. The modules read them by
// these names; nothing found during the run is written back into them (the
// run's facts are in flash/facts.h).
extern Options_T g_Opt;
#define bErrorBit (g_Opt.Error)
#define g_SAVE_FILE (g_Opt.SaveFile)
#define g_ROM_FILE (g_Opt.RomFile)
#define g_PROGRAM_MAIN_BIOS (g_Opt.MainBios)
#define g_PROGRAM_BOOT_BLOCK (g_Opt.BootBlock)
#define g_PROGRAM_NVRAM (g_Opt.Nvram)
#define g_PROGRAM_IFDBLOCK (g_Opt.IfdBlock)
#define g_PROGRAM_ALL_BLOCK (g_Opt.AllBlock)
#define g_NONCRITICALBLOCK (g_Opt.NonCritical)
#define g_DESTROY_CMOS (g_Opt.DestroyCmos)
#define g_ROMID_CHECK (g_Opt.RomIdCheck)
#define g_SILENT (g_Opt.Silent)
#define g_HELP (g_Opt.Help)
#define g_LOAD_CMOS_DEFAULTS (g_Opt.LoadCmos)
#define g_DRY_RUN (g_Opt.DryRun)
#define g_CAPTURE (g_Opt.Capture)
#define g_LogFileName (g_Opt.LogFileName)
#define g_BadWord (g_Opt.BadWord)
#define g_BadCodeFile (g_Opt.BadCodeFile)
#define g_SaveFileName (g_Opt.SaveFileName)

// The capture's board profile, <name>.JSN beside the flash's <name>.BIN
// (g_SaveFileName), into out (FILE_NAME_SIZE bytes).
void CaptureProfileName(char* out);

// 1 when the line is accepted, 0 when it is not.
uint16_t ParseCommandLine(int NumOfCommands, char** Command);
void PrintSignOn(void);
void PrintUsage(void);

#endif
