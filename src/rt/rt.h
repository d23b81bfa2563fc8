// The program's own small runtime: formatted output, the console, buffered
// files on DOS handles, DOS memory blocks, the far heap, and string helpers.
// DOS has no C library here; both builds use this runtime down to the DOS calls.
#ifndef TORLEK_RT_H
#define TORLEK_RT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "platform.h"

// --- strings ----------------------------------------------------------------------
size_t RtStrLen(const char* s);
// Copies at most size - 1 characters and always terminates (size > 0).
void RtStrCopy(char* dst, const char* src, size_t size);
int RtStrCmp(const char* a, const char* b);
int RtMemCmp(const void* a, const void* b, size_t n);
char RtToLower(char c);
char RtToUpper(char c);

// --- formatted output -------------------------------------------------------------
// Conversions: %d %i %u %x %X %c %s %%, with the flags '-' and '0', a field
// width, and the length modifiers 'l' and 'h', as in C. The output is always
// terminated and never longer than size - 1; the result is the length the whole
// text would have had.
int RtVsnprintf(char* buf, size_t size, const char* fmt, va_list ap);
// The same, handing the text to `sink` piece by piece instead of cutting it.
typedef void (*RtSink)(const char* text, size_t n);
int RtFormat(char* buf, size_t size, RtSink sink, const char* fmt, va_list ap);
int RtSnprintf(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// To the console; "\n" reaches it as CR LF, a lone "\r" stays a CR.
void RtPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void RtPutS(const char* s);  // no line end added
// 1 to 256 bytes as they are, in one console write: no "\n" translated.
void RtPutRaw(const char* s, size_t n);
// Waits for one key press, without echo; the character read.
uint8_t RtGetKey(void);

// --- files ------------------------------------------------------------------------
struct RtFile;
// Modes "rb", "wb", "r+b", "w+b" (bytes pass untranslated). NULL on failure.
RtFile* RtOpen(const char* name, const char* mode);
// Closes the stream: 0 when DOS closed it (and wrote its size into the
// directory), -1 when it reported an error.
int RtClose(RtFile* f);
// Sets the file's size to the stream's position (a write of 0 bytes): 0 on success.
int RtTruncate(RtFile* f);
// Whether a DOS call of the stream failed (an error, not the end of the file).
int RtFailed(RtFile* f);
// The files that match a pattern (INT 21h 4Eh, then 4Fh; normal files only),
// each 8.3 name into name (13 bytes) through the process's DTA: 0 for a name,
// -1 when there is none (more).
int RtFindFirst(const char* pattern, char* name);
int RtFindNext(char* name);
// Deletes a file (INT 21h 41h): 0 on success.
int RtRemove(const char* name);
// Positioned stream operations, as fseek/ftell: 0 on success.
int RtSeek(RtFile* f, int32_t offset, int whence);
uint32_t RtTell(RtFile* f);
enum { RT_SEEK_SET = 0, RT_SEEK_CUR = 1, RT_SEEK_END = 2 };
// Reads up to n bytes at the current position into conventional memory (any
// length; the far buffer is addressed linearly). The number of bytes read.
uint32_t RtReadFar(RtFile* f, farptr_t dst, uint32_t n);
uint32_t RtWriteFar(RtFile* f, farptr_t src, uint32_t n);
// fread-style: whole items of `item` bytes, at most `count`; the items moved.
uint32_t RtReadItems(RtFile* f, farptr_t dst, uint32_t item, uint32_t count);
uint32_t RtWriteItems(RtFile* f, farptr_t src, uint32_t item, uint32_t count);
// One byte, or -1 at the end of the file (the end-of-file indicator is set).
int RtGetC(RtFile* f);

// --- conventional memory ------------------------------------------------------------
// A DOS memory block of `bytes` (rounded up to paragraphs), segment or 0.
uint16_t RtDosAlloc(uint32_t bytes);
int RtDosFree(uint16_t seg);
// The run time's huge-array allocator: count elements of `size` bytes, zero
// filled, at offset 0 of a DOS block; FAR_NULL when DOS has no block that large.
farptr_t RtHugeAlloc(uint32_t count, uint32_t size);
void RtHugeFree(farptr_t p);
// The far heap: small blocks for list entries.
farptr_t RtFarMalloc(uint16_t size);
void RtFarFree(farptr_t p);

// --- DOS ----------------------------------------------------------------------------
// The true DOS version (INT 21h 3306h): major in the low byte, minor in the high.
uint16_t RtTrueDosVersion(void);
// Reads an interrupt vector (INT 21h 35h).
farptr_t RtGetVector(uint8_t vec);
// Sets an interrupt vector (INT 21h 25h).
void RtSetVector(uint8_t vec, farptr_t handler);
// Lets DOS look for a Ctrl-C waiting at the keyboard (INT 21h 0Bh, which looks
// even with BREAK off); a key that is not Ctrl-C stays where it is.
void RtPollBreak(void);
// The free space of a drive (INT 21h 36h; drive 0 the current one, 1 A:, ...):
// its free clusters and the bytes of a cluster. 0 when DOS knows no such drive.
int RtDiskFree(uint8_t drive, uint32_t* free_clusters, uint32_t* cluster_bytes);
[[noreturn]] void RtExit(uint8_t status);

#endif
