// The command line: option words into the options record.
#include "options.h"

#include <stddef.h>

// The runtime's string helpers (rt/strings.cpp, which needs no machine: the
// core library carries it too).
size_t RtStrLen(const char* s);
void RtStrCopy(char* dst, const char* src, size_t size);
char RtToLower(char c);
char RtToUpper(char c);

namespace {

// Names that are the same to DOS (which ignores case).
bool SameName(const char* a, const char* b) {
    while (*a && RtToUpper(*a) == RtToUpper(*b)) ++a, ++b;
    return *a == *b;
}

// A flag option of exactly two characters: the field at `field` (an offset
// into the record) takes `value`.
struct FlagOption {
    char letter;
    uint8_t field;
    int8_t value;
};

#define FIELD(f) (uint8_t) offsetof(Options_T, f)
const FlagOption kFlags[] = {
    {'x', FIELD(RomIdCheck), 0}, {'p', FIELD(MainBios), 1},    {'b', FIELD(BootBlock), 1},
    {'n', FIELD(Nvram), 1},      {'c', FIELD(DestroyCmos), 1}, {'q', FIELD(Silent), 1},
    {'h', FIELD(Help), 1},       {'k', FIELD(NonCritical), 1}, {'a', FIELD(AllBlock), 1},
    {'?', FIELD(Help), 1},       {'d', FIELD(DryRun), 1},
};
#undef FIELD

void Reset(Options_T* o) {
    int16_t* f = &o->SaveFile;
    for (int16_t* end = &o->Error; f <= end; ++f) *f = 0;
    o->RomIdCheck = 1;
    o->LoadCmos = -1;
    o->RomFileName = o->RomFileName2 = o->LogFileName = "";
    o->BadWord = o->BadCodeFile = nullptr;
    o->SaveFileName[0] = '\0';
}

// The capture's files: the base name given with /S (or as the first word, or
// BOARD), and ".BIN" after it for the flash contents (a name with an
// extension of its own makes no DOS name: its create fails).
// The capture is a save of its own: /O with it is a conflict.
void CaptureNames(Options_T* o, const char** first) {
    if (o->SaveFile || ((*first)[0] && o->SaveFileName[0])) o->Error = 1;
    o->SaveFile = 1;
    if (!o->SaveFileName[0]) RtStrCopy(o->SaveFileName, (*first)[0] ? *first : "BOARD", sizeof o->SaveFileName);
    *first = "";
    size_t n = RtStrLen(o->SaveFileName);
    if (n + 4 >= sizeof o->SaveFileName) o->Error = 1;
    else RtStrCopy(o->SaveFileName + n, ".BIN", 5);
}

}  // namespace

void OptionsProfileName(const Options_T* o, char* out) {
    RtStrCopy(out, o->SaveFileName, FILE_NAME_SIZE);
    size_t n = RtStrLen(out);
    if (n >= 3) RtStrCopy(out + n - 3, "JSN", 4);
}

uint16_t ReadOptions(int argc, char** argv, Options_T* o, CodeFileLoader load, void* ctx) {
    Reset(o);
    if (argc < 2) {
        o->Help = 1;
        return 1;
    }
    const char* first = "";  // the first word, when it is no option

    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (o->Error && !o->BadWord) o->BadWord = argv[i - 1];
        size_t len = RtStrLen(word);
        // Every name must fit its 128-character buffer: a longer word (the host
        // build can be given one) rejects the line rather than name another file.
        if (len >= FILE_NAME_SIZE) {
            o->Error = 1;
            continue;
        }
        if (i == 1 && word[0] != '/') {
            first = word;
            continue;
        }
        const char* rest = len > 2 ? word + 2 : "";
        bool is_option = word[0] == '/';
        char letter = is_option ? RtToLower(word[1]) : '\0';

        if (letter == 's') {
            // /S<name>: the board into <name>.JSN and <name>.BIN.
            RtStrCopy(o->SaveFileName, rest, sizeof o->SaveFileName);
            o->Capture = 1;
        } else if (letter == 'o') {
            RtStrCopy(o->SaveFileName, rest, sizeof o->SaveFileName);
            o->SaveFile = 1;
        } else if (letter == 'i') {
            o->RomFileName = rest;
            o->RomFile = 1;
        } else if (letter == 'j') {
            o->RomFileName2 = rest;
            o->RomFile = 1;
        } else if (letter == 'l') {
            char n = len > 2 ? word[2] : '\0';
            if (n >= '0' && n <= '3') o->LoadCmos = (int16_t)(n - '0');
            else o->Error = 1;
            if (len != 3) o->Error = 1;
        } else if (letter == 'f') {
            // Only a "d" right after /F selects the descriptor region; other
            // letters, and an upper-case D, are accepted and ignored.
            if (rest[0] == 'd') o->IfdBlock = 1;
        } else if (letter == 'g') {
            o->LogFileName = rest;
            if (!rest[0]) o->Error = 1;
        } else if (letter == 'u') {
            if (load && !load(ctx, rest)) {
                o->BadCodeFile = rest;
                return 0;
            }
        } else {
            bool matched = false;
            for (const FlagOption& f : kFlags) {
                if (is_option && letter == f.letter) {
                    matched = true;
                    *(int16_t*)((char*)o + f.field) = f.value;
                    if (f.field == offsetof(Options_T, MainBios)) o->RomFile = 1;
                    if (len != 2) o->Error = 1;
                    break;
                }
            }
            if (!matched) o->Error = 1;
        }
    }

    if (o->Error && !o->BadWord) o->BadWord = argv[argc - 1];
    if (o->Capture) CaptureNames(o, &first);
    if (o->SaveFile) {
        if (o->DryRun || o->MainBios || o->BootBlock || o->Nvram || o->DestroyCmos || o->IfdBlock ||
            o->RomIdCheck == 0 || o->NonCritical || o->LoadCmos != -1 || o->RomFile ||
            (first[0] && o->SaveFileName[0]))
            o->Error = 1;
        if (!o->SaveFileName[0] && first[0]) RtStrCopy(o->SaveFileName, first, sizeof o->SaveFileName);
    } else {
        if (!o->Error && first[0] && !o->RomFileName[0]) {
            o->RomFileName = first;
            o->RomFile = 1;
        }
        if (!o->BootBlock && !o->Nvram && !o->MainBios) o->MainBios = 1;
    }
    // The log is appended to: never to the ROM file, the file /O writes or the
    // capture's board profile beside it (<name>.JSN for <name>.BIN).
    char profile[FILE_NAME_SIZE] = "";
    if (o->Capture) OptionsProfileName(o, profile);
    if (o->LogFileName[0] && (SameName(o->LogFileName, o->RomFileName) || SameName(o->LogFileName, o->SaveFileName) ||
                              SameName(o->LogFileName, profile))) {
        o->LogFileName = "";  // not even the rejected line goes there
        o->Error = 1;
    }
    if ((!o->SaveFile && !o->Help && !o->RomFile) || o->Error) return 0;
    return 1;
}
