// -lh5- decoder core. See lh5dec.h for the interface.
//
// Nothing here may use static or global data, string literals or a library
// call: in TORLEK.EXE this code runs with its data segment switched to the
// decoder's own segment. Every loop is bounded by the alphabet sizes, by the
// 16-bit code length limit or by origsize, so no input can make it run
// without end; every table index is bounded by construction or checked.
#include "sds/lh5dec.h"

namespace lh5 {
namespace {

enum {
    W = (int)(8 * sizeof(size_t)),  // width of the bit register
    NODE = 0x8000u,                 // table entry: tree node follows
    BAD = 0xFFFFu,                  // table entry / tree slot: no such code
    LENSHIFT = 11,
    SYMMASK = (1u << LENSHIFT) - 1
};

inline uint16_t Entry(unsigned sym, unsigned len) { return (uint16_t)(sym | (len << LENSHIFT)); }

// The next sizeof(size_t) input bytes as a big-endian number.
inline size_t LoadBE(const uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && __SIZEOF_SIZE_T__ == 8
    uint64_t v;
    __builtin_memcpy(&v, p, 8);
    return (size_t)__builtin_bswap64(v);
#else
    size_t v = 0;
    for (unsigned i = 0; i < sizeof(size_t); i++) v = (v << 8) | p[i];
    return v;
#endif
}

// Fetches the next input chunk; false when the source has nothing more.
bool LoadInput(Lh5State* st) {
    if (st->compsize == 0) return false;
    uint16_t want = st->compsize < LH5_INBUFSIZ ? (uint16_t)st->compsize : (uint16_t)LH5_INBUFSIZ;
    uint16_t got = st->read(st->ctx, st->inbuf, want);
    if (got > want) got = want;
    // A source that delivers less than asked for has ended early.
    st->compsize = got < want ? 0 : st->compsize - got;
    st->inpos = 0;
    st->inlen = got;
    return got != 0;
}

// Tops the bit register up to more than W - 8 bits, byte by byte.
void Refill(Lh5State* st) {
    while (st->bitcount <= W - 8) {
        unsigned b;
        if (st->inpos < st->inlen || LoadInput(st)) {
            b = st->inbuf[st->inpos++];
        } else {
            b = 0;
            if (st->pad < 0x10000u) st->pad++;
        }
        st->bitbuf |= (size_t)b << (W - 8 - st->bitcount);
        st->bitcount += 8;
    }
}

// Makes at least n (<= W - 7) bits available.
inline void Need(Lh5State* st, unsigned n) {
    if (st->bitcount < n) Refill(st);
}

// Drops n bits that have been looked at (n <= bitcount).
inline void fillbuf(Lh5State* st, unsigned n) {
    st->bitbuf <<= n;
    st->bitcount = (uint16_t)(st->bitcount - n);
}

// The next n (0..16) bits of the stream as a number; consumes them.
unsigned getbits(Lh5State* st, unsigned n) {
    Need(st, n);
    unsigned v = (unsigned)((st->bitbuf >> 1) >> (W - 1 - n));
    fillbuf(st, n);
    return v;
}

// Walks the tree below a table entry, one bit per level starting at bit
// position 'first' of the 16-bit window; returns the symbol, or BAD. A
// complete code reaches a leaf within 16 - first levels.
unsigned WalkTree(const Lh5State* st, size_t bits, unsigned entry, unsigned first, unsigned nchar) {
    unsigned j = entry & ~NODE;
    for (unsigned level = first; level < 16; level++) {
        if (j >= LH5_NODES) return BAD;  // cannot happen for a table that was built
        j = ((bits >> (W - 1 - level)) & 1) ? st->right[j] : st->left[j];
        if (j < nchar) return j;
    }
    return BAD;
}

// Builds the lookup table of a code from its lengths (the canonical code:
// shorter codes first, equal lengths in symbol order). Codes of up to
// tablebits bits fill table entries directly; longer ones hang below their
// table entry as tree nodes numbered from nchar upward.
//
// A set of lengths is accepted when it forms a complete code. An all-zero set
// yields a table in which every code is BAD: a block may send one for a code
// it never uses, but using it is a fault.
uint16_t make_table(Lh5State* st, unsigned nchar, const uint8_t* bitlen, unsigned tablebits, uint16_t* table) {
    uint16_t count[17];
    uint32_t start[18];
    const unsigned size = 1u << tablebits;
    const unsigned jutbits = 16 - tablebits;

    for (unsigned i = 0; i <= 16; i++) count[i] = 0;
    for (unsigned i = 0; i < nchar; i++) {
        if (bitlen[i] > 16) return LH5_ERR_TABLE;
        count[bitlen[i]]++;
    }
    start[1] = 0;
    for (unsigned i = 1; i <= 16; i++) start[i + 1] = start[i] + ((uint32_t)count[i] << (16 - i));
    if (start[17] == 0) {
        for (unsigned i = 0; i < size; i++) table[i] = BAD;
        return LH5_OK;
    }
    if (start[17] != 0x10000u) return LH5_ERR_TABLE;

    // Entries of long codes start empty.
    for (unsigned i = start[tablebits + 1] >> jutbits; i < size; i++) table[i] = BAD;

    unsigned avail = nchar;
    for (unsigned ch = 0; ch < nchar; ch++) {
        unsigned len = bitlen[ch];
        if (len == 0) continue;
        uint32_t code = start[len];  // left-aligned in 16 bits
        start[len] = code + (1u << (16 - len));
        if (len <= tablebits) {
            unsigned i = code >> jutbits;
            unsigned end = i + (1u << (tablebits - len));
            uint16_t e = Entry(ch, len);
            while (i < end) table[i++] = e;
            continue;
        }
        // Root: the table entry of the code's first tablebits bits.
        uint16_t* slot = &table[code >> jutbits];
        unsigned node;
        if (*slot == BAD) {
            if (avail >= LH5_NODES) return LH5_ERR_TABLE;
            node = avail++;
            st->left[node] = st->right[node] = BAD;
            *slot = (uint16_t)(NODE | node);
        } else if (*slot & NODE) {
            node = *slot & ~NODE;
        } else {
            return LH5_ERR_TABLE;  // a shorter code is a prefix of this one
        }
        // One node per further bit but the last; the last bit picks the leaf.
        for (unsigned bit = tablebits; ; bit++) {
            uint16_t* child = ((code >> (15 - bit)) & 1) ? &st->right[node] : &st->left[node];
            if (bit + 1 == len) {
                if (*child != BAD) return LH5_ERR_TABLE;
                *child = (uint16_t)ch;
                break;
            }
            if (*child == BAD) {
                if (avail >= LH5_NODES) return LH5_ERR_TABLE;
                node = avail++;
                st->left[node] = st->right[node] = BAD;
                *child = (uint16_t)node;
            } else if (*child >= nchar) {
                node = *child;
            } else {
                return LH5_ERR_TABLE;
            }
        }
    }
    return LH5_OK;
}

// Looks up a symbol of a small code (pt_table, 8 bits, then the tree) and
// consumes it. Returns the symbol or BAD.
unsigned DecodePt(Lh5State* st, unsigned nn) {
    Need(st, 16);
    unsigned e = st->pt_table[st->bitbuf >> (W - LH5_PTABLEBITS)];
    unsigned c;
    if (e < NODE) {
        c = e & SYMMASK;
        fillbuf(st, e >> LENSHIFT);
        return c;
    }
    if (e == BAD) return BAD;
    c = WalkTree(st, st->bitbuf, e, LH5_PTABLEBITS, nn);
    if (c == BAD) return BAD;
    fillbuf(st, st->pt_len[c]);
    return c;
}

// Code lengths of a small code: a count k of nbit bits, then k lengths (3
// bits, 7 extended by one for each further 1 bit); after the special-th
// length, 2 bits give a number of zero lengths. k = 0 means a single code
// value of nbit bits that every lookup yields without consuming bits.
uint16_t read_pt_len(Lh5State* st, unsigned nn, unsigned nbit, unsigned special) {
    unsigned k = getbits(st, nbit);
    if (k == 0) {
        unsigned c = getbits(st, nbit);
        for (unsigned i = 0; i < nn; i++) st->pt_len[i] = 0;
        uint16_t e = c < nn ? Entry(c, 0) : (uint16_t)BAD;
        for (unsigned i = 0; i < (1u << LH5_PTABLEBITS); i++) st->pt_table[i] = e;
        return LH5_OK;
    }
    if (k > nn) return LH5_ERR_COUNT;
    unsigned i = 0;
    while (i < k) {
        Need(st, 17);
        unsigned c = (unsigned)(st->bitbuf >> (W - 3));
        if (c == 7) {
            // Count the 1 bits that follow, at most to the end of the window.
            size_t mask = (size_t)1 << (W - 4);
            while (c < 20 && (st->bitbuf & mask)) {
                mask >>= 1;
                c++;
            }
        }
        fillbuf(st, c < 7 ? 3 : c - 3);
        st->pt_len[i++] = (uint8_t)c;
        if (i == special) {
            unsigned z = getbits(st, 2);
            while (z-- > 0 && i < nn) st->pt_len[i++] = 0;
        }
    }
    while (i < nn) st->pt_len[i++] = 0;
    return make_table(st, nn, st->pt_len, LH5_PTABLEBITS, st->pt_table);
}

// Lengths of the literal/length code: a count k of 9 bits, then k entries
// coded with the code-length code: 0 = one zero, 1 = 3..18 zeros, 2 = 20..531
// zeros, s > 2 = length s - 2. k = 0 means a single code value of 9 bits.
uint16_t read_c_len(Lh5State* st) {
    unsigned k = getbits(st, LH5_CBIT);
    if (k == 0) {
        unsigned c = getbits(st, LH5_CBIT);
        for (unsigned i = 0; i < LH5_NC; i++) st->c_len[i] = 0;
        uint16_t e = c < LH5_NC ? Entry(c, 0) : (uint16_t)BAD;
        for (unsigned i = 0; i < (1u << LH5_CTABLEBITS); i++) st->c_table[i] = e;
        return LH5_OK;
    }
    if (k > LH5_NC) return LH5_ERR_COUNT;
    unsigned i = 0;
    while (i < k) {
        unsigned c = DecodePt(st, LH5_NT);
        if (c == BAD) return LH5_ERR_CODE;
        if (c <= 2) {
            unsigned z;
            if (c == 0) z = 1;
            else if (c == 1) z = getbits(st, 4) + 3;
            else z = getbits(st, LH5_CBIT) + 20;
            // A run may reach past k (those lengths are zero anyway), not past
            // the alphabet.
            if (z > LH5_NC - i) return LH5_ERR_COUNT;
            while (z-- > 0) st->c_len[i++] = 0;
        } else {
            st->c_len[i++] = (uint8_t)(c - 2);
        }
    }
    while (i < LH5_NC) st->c_len[i++] = 0;
    return make_table(st, LH5_NC, st->c_len, LH5_CTABLEBITS, st->c_table);
}

// A block header: the number of codes in the block (0 standing for 65536),
// then the three codes.
uint16_t StartBlock(Lh5State* st) {
    st->blocksize = (uint16_t)getbits(st, 16);
    uint16_t err = read_pt_len(st, LH5_NT, LH5_TBIT, 3);
    if (err == LH5_OK) err = read_c_len(st);
    if (err == LH5_OK) err = read_pt_len(st, LH5_NP, LH5_PBIT, 0xFFFFu);
    return err;
}

// Copies n bytes of a match from dictionary position src to position r,
// byte for byte in effect (an overlapping match repeats its bytes), with src
// wrapping round the dictionary; r + n must not pass the piece. Returns the
// dictionary position after the last byte copied.
unsigned CopyMatch(uint8_t* buf, unsigned r, unsigned src, unsigned n) {
    enum { CH = sizeof(size_t) };
    while (n != 0) {
        if (src == r) return (src + n) & (LH5_DICSIZ - 1);  // distance 8192: already in place
        unsigned part = n;
        if (src + part > LH5_DICSIZ) part = LH5_DICSIZ - src;
        n -= part;
        if (src > r || r - src >= CH) {
            // The source runs ahead of the destination or at least a chunk
            // behind it: chunks read the same bytes a byte loop would.
            while (part >= CH) {
                size_t t;
                __builtin_memcpy(&t, buf + src, CH);
                __builtin_memcpy(buf + r, &t, CH);
                src += CH;
                r += CH;
                part -= CH;
            }
            while (part-- > 0) buf[r++] = buf[src++];
        } else if (r - src == 1) {
            uint8_t b = buf[src];
            while (part-- > 0) buf[r++] = b;
            src = r - 1;
        } else {
            while (part-- > 0) buf[r++] = buf[src++];
        }
        src &= LH5_DICSIZ - 1;
    }
    return src;
}

// The bit reader held in registers while codes are decoded (the same bits as
// bitbuf/bitcount/inpos of the state, which decode() writes back whenever a
// slower path needs them there).
struct Reg {
    size_t bb;
    unsigned bc;
    const uint8_t* ip;
    const uint8_t* ie;
};

#define LH5_INLINE inline __attribute__((always_inline))

LH5_INLINE void Load(Reg& g, const Lh5State* st) {
    g.bb = st->bitbuf;
    g.bc = st->bitcount;
    g.ip = st->inbuf + st->inpos;
    g.ie = st->inbuf + st->inlen;
}

LH5_INLINE void Save(const Reg& g, Lh5State* st) {
    st->bitbuf = g.bb;
    st->bitcount = (uint16_t)g.bc;
    st->inpos = (uint16_t)(g.ip - st->inbuf);
}

// Tops the register up to at least W - 8 bits. The fast path loads a whole
// register's worth of bytes and keeps the complete ones; the bits of a byte
// it loads only in part are the true stream bits, so a later load (or the
// byte-wise path) lays the same bits over them.
LH5_INLINE void Top(Reg& g, Lh5State* st) {
    if (g.bc > (unsigned)(W - 8)) return;
    if (g.ie - g.ip >= (ptrdiff_t)sizeof(size_t)) {
        g.bb |= LoadBE(g.ip) >> g.bc;
        g.ip += (W - 1 - g.bc) >> 3;
        g.bc |= W - 8;
    } else {
        Save(g, st);
        Refill(st);
        Load(g, st);
    }
}

LH5_INLINE void Drop(Reg& g, unsigned n) {
    g.bb <<= n;
    g.bc -= n;
}

enum { FAULT = 0x10000u };  // decode_c / decode_p: FAULT + result code

// A literal (0..255) or match length code (256..509): 12-bit lookup, longer
// codes through the tree. Needs 16 bits in the register.
LH5_INLINE unsigned decode_c(const Lh5State* st, Reg& g) {
    unsigned e = st->c_table[g.bb >> (W - LH5_CTABLEBITS)];
    if (e < NODE) {
        Drop(g, e >> LENSHIFT);
        return e & SYMMASK;
    }
    if (e == BAD) return FAULT + LH5_ERR_CODE;
    unsigned c = WalkTree(st, g.bb, e, LH5_CTABLEBITS, LH5_NC);
    if (c == BAD) return FAULT + LH5_ERR_TABLE;
    Drop(g, st->c_len[c]);
    return c;
}

// The distance value of a match: its bit count p (8-bit lookup, then the
// tree), then p - 1 further bits; 0 means the previous byte.
LH5_INLINE unsigned decode_p(Lh5State* st, Reg& g) {
    if (W < 64) Top(g, st);
    unsigned e = st->pt_table[g.bb >> (W - LH5_PTABLEBITS)];
    unsigned p;
    if (e < NODE) {
        p = e & SYMMASK;
        Drop(g, e >> LENSHIFT);
    } else {
        if (e == BAD) return FAULT + LH5_ERR_CODE;
        p = WalkTree(st, g.bb, e, LH5_PTABLEBITS, LH5_NP);
        if (p == BAD) return FAULT + LH5_ERR_TABLE;
        Drop(g, st->pt_len[p]);
    }
    if (p == 0) return 0;
    if (W < 64) Top(g, st);
    unsigned nb = p - 1;
    unsigned dist = (1u << nb) + (unsigned)((g.bb >> 1) >> (W - 1 - nb));
    Drop(g, nb);
    return dist;
}

// Decodes count (1..8192) bytes into buffer[0 .. count).
uint16_t decode(Lh5State* st, unsigned count) {
    uint8_t* const buf = st->buffer;
    unsigned r = 0;

    // The rest of a match that the previous piece ended inside.
    if (st->bytes_remain > 0) {
        unsigned n = (unsigned)st->bytes_remain;
        if (n > count) n = count;
        st->bufoff = (uint16_t)CopyMatch(buf, 0, st->bufoff, n);
        st->bytes_remain = (int16_t)(st->bytes_remain - n);
        r = n;
    }

    Reg g;
    Load(g, st);
    uint16_t blocksize = st->blocksize;
    uint16_t err = LH5_OK;
    while (r < count) {
        // Bits for a literal/length code; a 64-bit register holds a whole match.
        Top(g, st);
        if (blocksize == 0) {
            Save(g, st);
            err = StartBlock(st);
            if (err != LH5_OK) return err;
            Load(g, st);
            blocksize = st->blocksize;
            Top(g, st);
        }
        blocksize--;

        unsigned c = decode_c(st, g);
        if (c < 256) {
            buf[r++] = (uint8_t)c;
            continue;
        }
        if (c >= FAULT) {
            err = (uint16_t)(c - FAULT);
            break;
        }
        unsigned len = c - (256 - LH5_THRESHOLD);
        unsigned dist = decode_p(st, g);
        if (dist >= FAULT) {
            err = (uint16_t)(dist - FAULT);
            break;
        }
        unsigned src = (r - dist - 1) & (LH5_DICSIZ - 1);
        if (len > count - r) {
            // The piece ends inside the match: the rest goes into the next one.
            st->bytes_remain = (int16_t)(len - (count - r));
            st->bufoff = (uint16_t)CopyMatch(buf, r, src, count - r);
            r = count;
            break;
        }
        CopyMatch(buf, r, src, len);
        r += len;
    }
    Save(g, st);
    st->blocksize = blocksize;
    return err;
}

inline uint32_t Le32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

}  // namespace

uint16_t uncompress(Lh5State* st) {
    st->bitbuf = 0;
    st->bitcount = 0;
    st->inpos = st->inlen = 0;
    st->pad = 0;
    st->blocksize = 0;
    st->bytes_remain = 0;
    st->bufoff = 0;
    st->compsize = 0;
    st->origsize = 0;
    // Matches that reach back before the start of the data read zeros, as in
    // a first decode, whatever an earlier decode left in the dictionary.
    for (unsigned i = 0; i < LH5_DICSIZ; i++) st->buffer[i] = 0;

    uint16_t err = LH5_OK;
    uint16_t got = st->read(st->ctx, st->inbuf, 8);
    if (got < 8) return LH5_ERR_HEADER;  // origsize unknown: nothing to produce
    st->compsize = Le32(st->inbuf);
    st->origsize = Le32(st->inbuf + 4);
    if (st->compsize < 8) {
        st->compsize = 0;
        err = LH5_ERR_HEADER;
    } else {
        st->compsize -= 8;
    }

    while (err == LH5_OK && st->origsize > 0) {
        unsigned n = st->origsize < LH5_DICSIZ ? (unsigned)st->origsize : (unsigned)LH5_DICSIZ;
        err = decode(st, n);
        // Bits of the zero padding that were consumed, not merely looked at.
        if (err == LH5_OK && st->pad * 8 > st->bitcount) err = LH5_ERR_SHORT;
        if (err != LH5_OK) break;
        st->write(st->ctx, st->buffer, (uint16_t)n);
        st->origsize -= n;
    }
    if (err != LH5_OK && !st->stop_on_error && st->origsize > 0) {
        for (unsigned i = 0; i < LH5_DICSIZ; i++) st->buffer[i] = 0;
        while (st->origsize > 0) {
            unsigned n = st->origsize < LH5_DICSIZ ? (unsigned)st->origsize : (unsigned)LH5_DICSIZ;
            st->write(st->ctx, st->buffer, (uint16_t)n);
            st->origsize -= n;
        }
    }
    return err;
}

}  // namespace lh5
