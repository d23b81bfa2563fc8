// Decoder of compressed modules: LHA's -lh5- method (LZSS with an 8 KB sliding
// dictionary, literals, match lengths and distances coded with static Huffman
// codes sent at the start of every block).
//
// The compressed data begin with an 8-byte header, little-endian:
//   0  compsize  length of the compressed data, this header included
//   4  origsize  number of bytes the data expand to
//   8  the -lh5- bit stream (compsize - 8 bytes)
//
// The decoder owns no storage of its own: every table, the dictionary and the
// bit reader live in one State that the caller provides (in TORLEK.EXE a
// segment of its own, with the state at offset 0x10 and a private stack on
// top). The core uses no static or global data, no string literals and no
// library call, so it runs with DS = SS = ES switched to that segment.
//
// Input and output go through two callbacks held in the state:
//   read(ctx, dst, n)   copies up to n (1..LH5_INBUFSIZ) further bytes of the
//                       compressed data to dst and returns how many it copied;
//                       fewer than n means the source has ended.
//   write(ctx, src, n)  takes the next n bytes of output: pieces of 8192 bytes,
//                       the last one shorter. Over a whole decode the pieces add
//                       up to at most origsize bytes, never more.
// The header is the first thing read. Past the end of the compressed data
// (compsize - 8 bytes after the header) the bit reader supplies zero bytes.
//
// Malformed data never make the decoder write outside its tables or loop
// without end. uncompress() returns LH5_OK or the first fault met. Output is
// produced in whole pieces: the piece in which a fault occurs is not delivered
// as decoded. With stop_on_error clear (a zeroed state: the program's use)
// that piece and everything after it up to origsize are delivered as zero
// bytes, so the destination always receives exactly origsize bytes; with
// stop_on_error set the output ends with the last good piece.
#ifndef TORLEK_SDS_LH5DEC_H
#define TORLEK_SDS_LH5DEC_H

#include <stddef.h>
#include <stdint.h>

enum {
    LH5_DICBIT = 13,
    LH5_DICSIZ = 1 << LH5_DICBIT,  // dictionary and output piece: 8192 bytes
    LH5_MAXMATCH = 256,            // longest match
    LH5_THRESHOLD = 3,             // shortest match
    LH5_NC = 256 + LH5_MAXMATCH - LH5_THRESHOLD + 1,  // 510 literal/length codes
    LH5_CBIT = 9,                  // bits of the literal/length length count
    LH5_NP = LH5_DICBIT + 1,       // 14 distance codes
    LH5_PBIT = 4,
    LH5_NT = 16 + 3,               // 19 code-length codes
    LH5_TBIT = 5,
    LH5_NPT = LH5_NT,              // pt_len serves both small codes
    LH5_CTABLEBITS = 12,
    LH5_PTABLEBITS = 8,
    LH5_NODES = 2 * LH5_NC - 1,    // left/right: tree nodes of long codes
    LH5_INBUFSIZ = 1024            // input bytes fetched per read callback
};

// Result of a decode.
enum {
    LH5_OK = 0,
    LH5_ERR_HEADER = 1,  // fewer than 8 header bytes, or compsize below 8
    LH5_ERR_COUNT = 2,   // a code-length count or zero run beyond its alphabet
    LH5_ERR_TABLE = 3,   // code lengths that do not form a complete code (or > 16)
    LH5_ERR_CODE = 4,    // a code decoded from a table whose single value lies
                         // outside its alphabet, or from an all-zero length set
    LH5_ERR_SHORT = 5    // the stream needed more bits than compsize holds
};

typedef uint16_t (*Lh5ReadFn)(uintptr_t ctx, uint8_t* dst, uint16_t n);
typedef void (*Lh5WriteFn)(uintptr_t ctx, const uint8_t* src, uint16_t n);

struct Lh5State {
    // --- set by the caller -------------------------------------------------
    Lh5ReadFn read;
    Lh5WriteFn write;
    uintptr_t ctx;          // passed to both callbacks
    uint8_t stop_on_error;  // 0: zero-fill after a fault; 1: stop at once

    // --- set by the decoder ----------------------------------------------------
    uint32_t compsize;      // stream bytes not yet fetched from the source
    uint32_t origsize;      // output bytes not yet produced
    // Bit reader. bitbuf holds the next bitcount bits of the stream at its top
    // (most significant bit first); its top 16 bits are the 16-bit window
    // that the code tables are looked up with. It is as wide as a register,
    // which saves a refill per code without changing which bits are read.
    size_t bitbuf;
    uint16_t bitcount;
    uint16_t inpos, inlen;  // read position and fill of inbuf
    uint32_t pad;           // zero bytes supplied past the end of the data

    uint16_t blocksize;     // codes left in the current block (0: new block)
    int16_t bytes_remain;   // bytes of a match still to copy into the next piece
    uint16_t bufoff;        // dictionary position they are copied from

    uint8_t buffer[LH5_DICSIZ];  // output piece and sliding dictionary
    // Lookup tables: an entry below 0x8000 holds a symbol in its low 11 bits
    // and its code length in bits 11..14; 0x8000 + n is tree node n (in left
    // and right, whose entries are symbols below the alphabet size or further
    // nodes); 0xFFFF is a code that may not occur.
    uint16_t left[LH5_NODES], right[LH5_NODES];
    uint16_t c_table[1 << LH5_CTABLEBITS];
    uint16_t pt_table[1 << LH5_PTABLEBITS];
    uint8_t c_len[LH5_NC];
    uint8_t pt_len[LH5_NPT];
    uint8_t inbuf[LH5_INBUFSIZ + 8];
};

namespace lh5 {

// Decodes one compressed module from the source to the destination of st's
// callbacks: reads the 8-byte header, then produces origsize bytes (fewer only
// after a fault with stop_on_error set). Resets every per-decode field; the
// caller sets only read, write, ctx and stop_on_error. origsize is left at the
// number of bytes not produced.
uint16_t uncompress(Lh5State* st);

}  // namespace lh5

#endif
