// The command line: option words into flags and file names; sign-on and usage.
#include "cmdline.h"
#include "errcode.h"
#include "version.h"

#include "rt/rt.h"

int16_t bErrorBit;
int16_t g_SAVE_FILE;
int16_t g_ROM_FILE;
int16_t g_PROGRAM_MAIN_BIOS;
int16_t g_PROGRAM_BOOT_BLOCK;
int16_t g_PROGRAM_NVRAM;
int16_t g_PROGRAM_MEBLOCK;
int16_t g_PROGRAM_IFDBLOCK;
int16_t g_PROGRAM_ALL_BLOCK;
int16_t g_NONCRITICALBLOCK;
int16_t g_DESTROY_CMOS;
int16_t g_ROMID_CHECK = 1;
int16_t g_SILENT;
int16_t g_HELP;
int16_t g_LOAD_CMOS_DEFAULTS = -1;
int16_t g_DRY_RUN;
int16_t g_CAPTURE;
char g_RomFileName[FILE_NAME_SIZE];
const char* g_LogFileName = "";
const char* g_BadWord;
const char* g_BadCodeFile;
char g_RomFileName2[FILE_NAME_SIZE];
char g_SaveFileName[FILE_NAME_SIZE];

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

// A flag option of exactly two characters.
struct FlagOption {
    char letter;
    int16_t* flag;
    int16_t value;
};

const FlagOption kFlags[] = {
    {'x', &g_ROMID_CHECK, 0},      {'p', &g_PROGRAM_MAIN_BIOS, 1}, {'b', &g_PROGRAM_BOOT_BLOCK, 1},
    {'n', &g_PROGRAM_NVRAM, 1},    {'c', &g_DESTROY_CMOS, 1},      {'q', &g_SILENT, 1},
    {'h', &g_HELP, 1},             {'k', &g_NONCRITICALBLOCK, 1},  {'a', &g_PROGRAM_ALL_BLOCK, 1},
    {'?', &g_HELP, 1},             {'d', &g_DRY_RUN, 1},
};

// Names that are the same to DOS (which ignores case).
bool SameName(const char* a, const char* b) {
    while (*a && RtToUpper(*a) == RtToUpper(*b)) ++a, ++b;
    return *a == *b;
}

void ResetOptions() {
    bErrorBit = 0;
    g_SAVE_FILE = 0;
    g_ROM_FILE = 0;
    g_PROGRAM_MAIN_BIOS = 0;
    g_PROGRAM_BOOT_BLOCK = 0;
    g_PROGRAM_NVRAM = 0;
    g_PROGRAM_MEBLOCK = 0;
    g_PROGRAM_IFDBLOCK = 0;
    g_PROGRAM_ALL_BLOCK = 0;
    g_NONCRITICALBLOCK = 0;
    g_DESTROY_CMOS = 0;
    g_ROMID_CHECK = 1;
    g_SILENT = 0;
    g_HELP = 0;
    g_LOAD_CMOS_DEFAULTS = -1;
    g_DRY_RUN = 0;
    g_CAPTURE = 0;
    g_LogFileName = "";
    g_BadWord = nullptr;
    g_BadCodeFile = nullptr;
}

// The capture's files: the base name given with /S (or as the first word, or
// BOARD), and ".BIN" after it for the flash contents (a name with an
// extension of its own makes no DOS name: its create fails).
// The capture is a save of its own: /O with it is a conflict.
void CaptureNames(char* first) {
    if (g_SAVE_FILE || (first[0] && g_SaveFileName[0])) bErrorBit = 1;
    g_SAVE_FILE = 1;
    if (!g_SaveFileName[0]) RtStrCopy(g_SaveFileName, first[0] ? first : "BOARD", sizeof g_SaveFileName);
    first[0] = '\0';
    size_t n = RtStrLen(g_SaveFileName);
    if (n + 4 >= sizeof g_SaveFileName) bErrorBit = 1;
    else RtStrCopy(g_SaveFileName + n, ".BIN", 5);
}

}  // namespace

void CaptureProfileName(char* out) {
    RtStrCopy(out, g_SaveFileName, FILE_NAME_SIZE);
    size_t n = RtStrLen(out);
    if (n >= 3) RtStrCopy(out + n - 3, "JSN", 4);
}

uint16_t ParseCommandLine(int NumOfCommands, char** Command) {
    if (NumOfCommands < 2) {
        g_HELP = 1;
        return 1;
    }
    ResetOptions();
    char TempFileName[FILE_NAME_SIZE] = {};

    for (int i = 1; i < NumOfCommands; ++i) {
        const char* word = Command[i];
        if (bErrorBit && !g_BadWord) g_BadWord = Command[i - 1];
        size_t len = RtStrLen(word);
        // Every name must fit its 128-character buffer: a longer word (the host
        // build can be given one) rejects the line rather than name another file.
        if (len >= FILE_NAME_SIZE) {
            bErrorBit = 1;
            continue;
        }
        if (i == 1 && word[0] != '/') {
            RtStrCopy(TempFileName, word, sizeof TempFileName);
            continue;
        }
        char opt[3] = {RtToLower(word[0]), len > 1 ? RtToLower(word[1]) : '\0', '\0'};
        const char* rest = len > 2 ? word + 2 : "";
        bool is_option = opt[0] == '/';
        char letter = is_option ? opt[1] : '\0';

        if (letter == 's') {
            // /S<name>: the board into <name>.JSN and <name>.BIN.
            RtStrCopy(g_SaveFileName, rest, sizeof g_SaveFileName);
            g_CAPTURE = 1;
        } else if (letter == 'o') {
            RtStrCopy(g_SaveFileName, rest, sizeof g_SaveFileName);
            g_SAVE_FILE = 1;
        } else if (letter == 'i') {
            RtStrCopy(g_RomFileName, rest, sizeof g_RomFileName);
            g_ROM_FILE = 1;
        } else if (letter == 'j') {
            RtStrCopy(g_RomFileName2, rest, sizeof g_RomFileName2);
            g_ROM_FILE = 1;
        } else if (letter == 'l') {
            char n = len > 2 ? word[2] : '\0';
            if (n >= '0' && n <= '3') g_LOAD_CMOS_DEFAULTS = (int16_t)(n - '0');
            else bErrorBit = 1;
            if (len != 3) bErrorBit = 1;
        } else if (letter == 'f') {
            // Only a "d" right after /F selects the descriptor region; other
            // letters, and an upper-case D, are accepted and ignored.
            if (rest[0] == 'd') g_PROGRAM_IFDBLOCK = 1;
        } else if (letter == 'g') {
            g_LogFileName = rest;
            if (!rest[0]) bErrorBit = 1;
        } else if (letter == 'u') {
            if (!LoadErrorCodeFromFile(rest)) {
                g_BadCodeFile = rest;
                return 0;
            }
        } else {
            bool matched = false;
            for (const FlagOption& f : kFlags) {
                if (is_option && letter == f.letter) {
                    matched = true;
                    *f.flag = f.value;
                    if (f.flag == &g_PROGRAM_MAIN_BIOS) g_ROM_FILE = 1;
                    if (len != 2) bErrorBit = 1;
                    break;
                }
            }
            if (!matched) bErrorBit = 1;
        }
    }

    if (bErrorBit && !g_BadWord) g_BadWord = Command[NumOfCommands - 1];
    if (g_CAPTURE) CaptureNames(TempFileName);
    if (g_SAVE_FILE) {
        if (g_DRY_RUN || g_PROGRAM_MAIN_BIOS || g_PROGRAM_BOOT_BLOCK || g_PROGRAM_NVRAM || g_DESTROY_CMOS ||
            g_PROGRAM_IFDBLOCK || g_ROMID_CHECK == 0 || g_NONCRITICALBLOCK ||
            g_LOAD_CMOS_DEFAULTS != -1 || g_ROM_FILE || (TempFileName[0] && g_SaveFileName[0]))
            bErrorBit = 1;
        if (!g_SaveFileName[0] && TempFileName[0])
            RtStrCopy(g_SaveFileName, TempFileName, sizeof g_SaveFileName);
    } else {
        if (!bErrorBit && TempFileName[0] && !g_RomFileName[0]) {
            RtStrCopy(g_RomFileName, TempFileName, sizeof g_RomFileName);
            g_ROM_FILE = 1;
        }
        if (!g_PROGRAM_BOOT_BLOCK && !g_PROGRAM_NVRAM && !g_PROGRAM_MAIN_BIOS) g_PROGRAM_MAIN_BIOS = 1;
    }
    // The log is appended to: never to the ROM file, the file /O writes or the
    // capture's board profile beside it (<name>.JSN for <name>.BIN).
    char profile[FILE_NAME_SIZE] = "";
    if (g_CAPTURE) CaptureProfileName(profile);
    if (g_LogFileName[0] && (SameName(g_LogFileName, g_RomFileName) || SameName(g_LogFileName, g_SaveFileName) ||
                             SameName(g_LogFileName, profile))) {
        g_LogFileName = "";  // not even the rejected line goes there
        bErrorBit = 1;
    }
    if ((!g_SAVE_FILE && !g_HELP && !g_ROM_FILE) || bErrorBit) return 0;
    return 1;
}
