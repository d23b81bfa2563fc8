// String helpers of the runtime.
#include "rt/rt.h"

// Walks zero-terminated strings and raw memory one byte at a time, without locale or allocation;
// letter case changes for ASCII letters only.
size_t RtStrLen(const char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

void RtStrCopy(char* dst, const char* src, size_t size) {
    size_t i = 0;
    for (; i + 1 < size && src[i]; ++i) dst[i] = src[i];
    dst[i] = '\0';
}

int RtStrCmp(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    // Comparing as unsigned puts bytes from 80h up after ASCII even where char is signed.
    return (unsigned char)*a - (unsigned char)*b;
}

int RtMemCmp(const void* a, const void* b, size_t n) {
    const unsigned char* x = (const unsigned char*)a;
    const unsigned char* y = (const unsigned char*)b;
    for (size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return x[i] - y[i];
    return 0;
}

char RtToLower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }
char RtToUpper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c; }
