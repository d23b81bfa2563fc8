// Reading an error-code file (see codefile.h).
#include "codefile.h"

#define TORLEK_CODE_NAME(name, value) #name,
const char* const kCodeFileNames[TORLEK_SETTABLE_COUNT] = {TORLEK_SETTABLE_CODES(TORLEK_CODE_NAME)};
#undef TORLEK_CODE_NAME

namespace {

struct Reader {
    int (*GetC)(void* ctx);
    void* ctx;
    int held;     // a byte read and given back, or -1
    uint8_t eof;  // a read met the end of the file
};

int Next(Reader* r) {
    int c = r->held;
    if (c >= 0) {
        r->held = -1;
        return c;
    }
    c = r->GetC(r->ctx);
    if (c < 0) r->eof = 1;
    return c;
}

bool Blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The next word into buf (size - 1 characters kept); the blank after it stays
// unread. false at the end of the file before a word.
bool Word(Reader* r, char* buf, uint16_t size) {
    int c;
    do {
        c = Next(r);
    } while (c >= 0 && Blank(c));
    if (c < 0) return false;
    uint16_t n = 0;
    while (c >= 0 && !Blank(c)) {
        if (n + 1 < size) buf[n++] = (char)c;
        c = Next(r);
    }
    buf[n] = '\0';
    if (c >= 0) r->held = c;
    return true;
}

bool Same(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

}  // namespace

uint32_t CodeFileHex(const char* s, uint8_t size) {
    uint32_t result = 0;
    for (uint16_t i = 0; i < 8 && i < 2u * size && s[i]; ++i) {
        char c = s[i];
        uint32_t digit;
        if (c >= '0' && c <= '9') digit = (uint32_t)(c - '0');
        else if (c >= 'A' && c <= 'F') digit = (uint32_t)(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f') digit = (uint32_t)(c - 'a' + 10);
        else break;
        result = result * 16 + digit;
    }
    return result;
}

void ReadCodeFile(int (*GetC)(void* ctx), void* ctx, uint8_t* const* codes) {
    Reader r = {GetC, ctx, -1, 0};
    char name[80] = "";
    char second[5] = "";
    char value[5] = "";
    while (!r.eof) {
        if (Word(&r, name, sizeof name)) {
            if (Word(&r, second, sizeof second)) Word(&r, value, sizeof value);
        }
        for (uint16_t i = 0; i < TORLEK_SETTABLE_COUNT; ++i)
            if (Same(name, kCodeFileNames[i])) {
                *codes[i] = (uint8_t)CodeFileHex(value, 4);
                break;
            }
        // The rest of the line.
        for (uint16_t n = 0; n < 79; ++n) {
            int c = Next(&r);
            if (c < 0 || c == '\n') break;
        }
    }
}
