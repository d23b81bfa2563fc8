// What the compiler expects of a C library even in a freestanding program.
#include <stddef.h>
#include <stdint.h>

extern "C" {

void* memcpy(void* dst, const void* src, size_t n) {
    uint32_t di = (uint32_t)(uintptr_t)dst, si = (uint32_t)(uintptr_t)src, cx = n;
    asm volatile("rep movsb" : "+D"(di), "+S"(si), "+c"(cx) : : "memory");
    return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
    unsigned char* d = (unsigned char*)dst;
    const unsigned char* s = (const unsigned char*)src;
    if (d <= s || d >= s + n) return memcpy(dst, src, n);
    while (n--) d[n] = s[n];
    return dst;
}

void* memset(void* dst, int c, size_t n) {
    uint32_t di = (uint32_t)(uintptr_t)dst, cx = n;
    asm volatile("rep stosb" : "+D"(di), "+c"(cx) : "a"(c) : "memory");
    return dst;
}

void* memchr(const void* s, int c, size_t n) {
    if (!n) return 0;
    uint32_t di = (uint32_t)(uintptr_t)s, cx = n;
    // REPNE SCASB stops one past the byte found, or past the last byte.
    asm volatile("repne scasb" : "+D"(di), "+c"(cx) : "a"(c) : "cc", "memory");
    unsigned char* last = (unsigned char*)(uintptr_t)(di - 1);
    return *last == (unsigned char)c ? last : 0;
}

int memcmp(const void* a, const void* b, size_t n) {
    const unsigned char* x = (const unsigned char*)a;
    const unsigned char* y = (const unsigned char*)b;
    for (size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return x[i] - y[i];
    return 0;
}

size_t strlen(const char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Static objects are never destroyed: the program ends through DOS's exit.
void* __dso_handle = 0;
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }
void __cxa_pure_virtual(void) {
    for (;;) {
    }
}

}  // extern "C"
