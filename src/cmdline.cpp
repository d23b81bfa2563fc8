// The command line through the options reader; sign-on and usage.
#include "cmdline.h"
#include "errcode.h"
#include "version.h"

#include "rt/rt.h"

// What the program starts with before the line is read (and keeps when it
// has no words).
Options_T g_Opt = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, "", "", "", nullptr, nullptr, ""};

void PrintSignOn(void) {
    if (!g_SILENT) RtPutS("ZENTRIAX Firmware Update Utility -  v" TORLEK_VERSION "\n");
}

void PrintUsage(void) {
    static const char* const kLines[] = {
        " ZENTRIAX Firmware Update Utility  v" TORLEK_VERSION "\n\n",
        " Usage: TORLEK <ROM File Name> [Option 1] [Option 2]...\n",
        "           or\n",
        "        TORLEK <Input or Output File Name> <Command>\n",
        "\n",
        " Commands:\n",
        "         /O - Save current BIOS into file\n",
        " Options:\n",
        "         /P - Program main BIOS image\n",
        "         /B - Program Boot Block\n",
        "         /N - Program NVRAM\n",
        "         /C - Destroy CMOS checksum\n",
        "         /K - Program all non-critical blocks\n",
        "         /Q - Silent execution\n",
        "         /X - Don't Check ROM ID\n",
        "         /A - Program all blocks\n",
        "        /Ln - Load CMOS defaults:(n=0-3)\n",
        "              L0: Load current optimal\n",
        "              L1: Load current failsafe\n",
        "              L2: Load optimal from ROM file\n",
        "              L3: Load failsafe from ROM file\n",
    };
    for (const char* line : kLines) RtPutS(line);
}

namespace {

bool LoadCodeFile(void*, const char* name) { return LoadErrorCodeFromFile(name) != 0; }

}  // namespace

void CaptureProfileName(char* out) { OptionsProfileName(&g_Opt, out); }

uint16_t ParseCommandLine(int NumOfCommands, char** Command) {
    return ReadOptions(NumOfCommands, Command, &g_Opt, LoadCodeFile, nullptr);
}
