// Error codes and the error-code file that renumbers them.
#include "errcode.h"

#include "codefile.h"
#include "rt/rt.h"

#define TORLEK_CODE_DEFINE(name, value) uint8_t name = value;
TORLEK_SETTABLE_CODES(TORLEK_CODE_DEFINE)
TORLEK_FIXED_CODES(TORLEK_CODE_DEFINE)
#undef TORLEK_CODE_DEFINE

namespace {

// The codes a file may change, in the order of their names (codefile.h).
#define TORLEK_CODE_ADDRESS(name, value) &name,
uint8_t* const kSettable[TORLEK_SETTABLE_COUNT] = {TORLEK_SETTABLE_CODES(TORLEK_CODE_ADDRESS)};
#undef TORLEK_CODE_ADDRESS

int FileGetC(void* f) { return RtGetC((RtFile*)f); }

}  // namespace

uint32_t ConvertStringToDword(char* string, uint8_t size) {
    for (char* p = string; *p; ++p) *p = RtToUpper(*p);
    return CodeFileHex(string, size);
}

uint16_t LoadErrorCodeFromFile(const char* pErrFile) {
    // Opened for reading and writing: a read-only file is refused.
    RtFile* f = RtOpen(pErrFile, "r+b");
    if (!f) return 0;
    ReadCodeFile(FileGetC, f, kSettable);
    RtClose(f);
    return 1;
}
