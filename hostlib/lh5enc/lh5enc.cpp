/*
 * Turns bytes into a compressed bit stream in two stages. ParseInto walks the input, asking
 * Matcher for earlier copies, and hands each literal or match to a callback: Parse just collects
 * them, while CompressStream gathers up to block_codes of them and passes each batch to
 * WriteBlock. That derives the batch's own code tables, writes them and then the codes. One
 * BitWriter runs through all blocks, so a block may start in mid-byte and only the end of the
 * stream is padded.
 */
#include "lh5enc.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace torlek::lh5enc {

namespace {

// 510 is 256 literals plus the 254 match lengths 3..256. 14 covers DistCode of 0..8191, which is
// 0..13. 19 is the three zero-run symbols plus k + 2 for lengths 1..16.
constexpr unsigned kNC = 510, kNP = 14, kNT = 19;
constexpr unsigned kCBIT = 9, kPBIT = 4, kTBIT = 5;
constexpr unsigned kMaxLen = 16;

// Bit count of a distance value: 0 for 0, else floor(log2(d)) + 1.
unsigned DistCode(unsigned d) {
    unsigned p = 0;
    while (d) {
        p++;
        d >>= 1;
    }
    return p;
}

// Lengths of a small code (code-length code or distance code): a count of
// nbit bits, then each length in 3 bits, or 7 and more as 111 followed by
// (length - 7) one bits and a zero; after the special-th length, 2 bits of
// zero lengths that follow.
void WritePtLen(BitWriter* bw, const uint8_t* len, unsigned n, unsigned nbit, int special) {
    while (n > 0 && len[n - 1] == 0) n--;
    bw->Put(nbit, n);
    unsigned i = 0;
    while (i < n) {
        unsigned k = len[i++];
        if (k <= 6) bw->Put(3, k);
        else bw->Put(k - 3, (1u << (k - 3)) - 2);
        // i already counts the length just written. When only three lengths are in use, the skip
        // runs over the trimmed zeros to i = 6 and sends 3, which also ends the loop.
        if (int(i) == special) {
            while (i < 6 && len[i] == 0) i++;
            bw->Put(2, (i - 3) & 3);
        }
    }
}

// Code-length code symbols for the literal/length lengths: 0 = one zero,
// 1 = 3..18 zeros (4 bits), 2 = 20..531 zeros (9 bits), k + 2 = length k.
struct TSym {
    uint8_t sym;
    uint8_t extra_bits;
    uint16_t extra;
};

std::vector<TSym> CLenSymbols(const uint8_t* c_len) {
    unsigned n = kNC;
    while (n > 0 && c_len[n - 1] == 0) n--;
    std::vector<TSym> out;
    unsigned i = 0;
    while (i < n) {
        unsigned k = c_len[i++];
        if (k != 0) {
            out.push_back({uint8_t(k + 2), 0, 0});
            continue;
        }
        unsigned count = 1;
        while (i < n && c_len[i] == 0) {
            i++;
            count++;
        }
        if (count <= 2) {
            for (unsigned j = 0; j < count; j++) out.push_back({0, 0, 0});
        } else if (count <= 18) {
            out.push_back({1, 4, uint16_t(count - 3)});
        } else if (count == 19) {
            // 19 zeros are one too many for the 4-bit form and one too few for the 9-bit form, so
            // one zero is split off and the other 18 are sent as extra 15.
            out.push_back({0, 0, 0});
            out.push_back({1, 4, 15});
        } else {
            out.push_back({2, kCBIT, uint16_t(count - 20)});
        }
    }
    return out;
}

// Hash chains over the input, positions as 32-bit offsets.
class Matcher {
public:
    Matcher(const uint8_t* data, size_t n, const Options& opt)
        : d_(data), n_(n), opt_(opt), head_(kHashSize, kNone), prev_(kRing, kNone) {}

    // Find(pos) must come before Insert(pos): a position already in its chain would match itself
    // and wrap dist below 0. The last two positions are skipped because the hash needs three
    // bytes.
    void Insert(size_t pos) {
        if (pos + 2 >= n_) return;
        unsigned h = Hash(pos);
        // This slot last served position pos - 16384. Sources lie at most 8192 back, so the link
        // of a candidate still in reach has not been overwritten.
        prev_[pos & (kRing - 1)] = head_[h];
        head_[h] = uint32_t(pos);
    }

    // Longest match for pos among the inserted positions before it.
    void Find(size_t pos, unsigned* len, unsigned* dist) const {
        *len = 0;
        *dist = 0;
        if (pos + 3 > n_ || opt_.max_chain == 0) return;
        size_t limit = std::min<size_t>(opt_.max_match, n_ - pos);
        const uint8_t* cur = d_ + pos;
        unsigned best = 2;
        uint32_t cand = head_[Hash(pos)];
        for (unsigned chain = opt_.max_chain; chain > 0 && cand != kNone; chain--) {
            // Chains run from newest to oldest, so the first candidate out of range ends the
            // search, before its link, whose ring slot may have been reused, is followed.
            if (pos - cand > opt_.max_distance) break;
            const uint8_t* m = d_ + cand;
            // A longer match must agree at index best, so that byte is tested before any counting.
            // best stays below limit, which keeps the index inside the input.
            if (m[best] == cur[best] && m[0] == cur[0] && m[1] == cur[1]) {
                unsigned l = 2;
                while (l < limit && m[l] == cur[l]) l++;
                if (l > best) {
                    best = l;
                    *len = l;
                    *dist = unsigned(pos - cand - 1);
                    if (l >= limit) break;
                }
            }
            cand = prev_[cand & (kRing - 1)];
        }
        if (*len < 3) *len = 0;
    }

private:
    static constexpr unsigned kHashBits = 15, kHashSize = 1u << kHashBits, kRing = 1u << 14;
    static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
    unsigned Hash(size_t p) const {
        return ((unsigned(d_[p]) << 10) ^ (unsigned(d_[p + 1]) << 5) ^ d_[p + 2]) & (kHashSize - 1);
    }
    const uint8_t* d_;
    size_t n_;
    Options opt_;
    std::vector<uint32_t> head_, prev_;
};

// Runs the LZ stage, handing codes to emit() in order.
template <typename Emit>
void ParseInto(const uint8_t* data, size_t n, const Options& opt, Emit&& emit) {
    // These bounds keep the codes inside the tables: length 256 gives c = 509, and distance 8192
    // gives dist 8191, whose DistCode is 13.
    if (opt.max_match < 3 || opt.max_match > 256 || opt.max_distance < 1 || opt.max_distance > 8192)
        throw std::invalid_argument("lh5 encoder: match limits out of range");
    Matcher m(data, n, opt);
    size_t pos = 0;
    unsigned len, dist;
    m.Find(pos, &len, &dist);
    // At the top of each pass len and dist describe the match found at pos, and pos itself is not
    // yet inserted.
    while (pos < n) {
        if (len == 0) {
            emit(Literal(data[pos]));
            m.Insert(pos);
            pos++;
            m.Find(pos, &len, &dist);
            continue;
        }
        m.Insert(pos);
        // With length 3 here and 5 at pos + 1, one literal goes out and the 5 is carried into the
        // next pass, where it can be deferred in turn. At max_match the test is skipped, since
        // nothing can be longer.
        if (opt.lazy && len < opt.max_match && pos + 1 < n) {
            unsigned len2, dist2;
            m.Find(pos + 1, &len2, &dist2);
            if (len2 > len) {
                emit(Literal(data[pos]));
                pos++;
                len = len2;
                dist = dist2;
                continue;
            }
        }
        emit(Match(len, dist));
        for (size_t i = pos + 1; i < pos + len; i++) m.Insert(i);
        pos += len;
        m.Find(pos, &len, &dist);
    }
}

}  // namespace

// Lengths {2, 1, 2} give next[1] = 0 and next[2] = (0 + 1) << 1 = 2, hence the codes 10, 0 and 11.
// Entries of unused symbols are not written, so a caller that reads them must clear code first.
void CanonicalCodes(const uint8_t* len, unsigned n, uint16_t* code) {
    unsigned count[kMaxLen + 1] = {};
    for (unsigned i = 0; i < n; i++) count[len[i]]++;
    count[0] = 0;
    unsigned next[kMaxLen + 2] = {};
    unsigned c = 0;
    for (unsigned l = 1; l <= kMaxLen; l++) {
        c = (c + count[l - 1]) << 1;
        next[l] = c;
    }
    for (unsigned i = 0; i < n; i++)
        if (len[i]) code[i] = uint16_t(next[len[i]]++);
}

void BitWriter::Put(unsigned nbits, uint32_t value) {
    if (nbits == 0) return;
    // At most 7 bits are pending between calls, so 24 more still fit the 32-bit accumulator.
    acc_ = (acc_ << nbits) | (value & ((1u << nbits) - 1));
    n_ += nbits;
    while (n_ >= 8) {
        n_ -= 8;
        out_.push_back(uint8_t(acc_ >> n_));
    }
    acc_ &= (1u << n_) - 1;
}

std::vector<uint8_t> BitWriter::Finish() {
    if (n_ > 0) Put(8 - n_, 0);
    std::vector<uint8_t> r;
    r.swap(out_);
    acc_ = 0;
    n_ = 0;
    return r;
}

// Example: frequencies 1, 1, 2 with maxlen 2. The last list is 1, 1, 2 and the package 1 + 1, and
// all 2 * 3 - 2 = 4 items are taken. Its one package takes the two lightest leaves of the first
// list, so the lengths come to 2, 2, 1.
void HuffmanLengths(const uint32_t* freq, unsigned n, unsigned maxlen, uint8_t* len) {
    std::fill(len, len + n, 0);
    std::vector<unsigned> leaves;
    for (unsigned i = 0; i < n; i++)
        if (freq[i]) leaves.push_back(i);
    const size_t m = leaves.size();
    if (m < 2) return;
    if (maxlen >= 32 || m > (size_t(1) << maxlen)) throw std::invalid_argument("lh5 encoder: code length limit too small");
    std::stable_sort(leaves.begin(), leaves.end(), [&](unsigned a, unsigned b) { return freq[a] < freq[b]; });

    // Package-merge: list j holds the leaves merged with the pairs of list
    // j - 1, in order of weight. The 2m - 2 lightest items of the last list
    // form an optimal code of lengths <= maxlen; a symbol's length is the
    // number of lists in which its leaf is among the items chosen, and the
    // items chosen in list j - 1 are the first two per package chosen in j.
    struct Item {
        uint64_t weight;
        int sym;  // leaf symbol, or -1 for a package
    };
    std::vector<std::vector<Item>> lists(maxlen);
    for (unsigned s : leaves) lists[0].push_back({freq[s], int(s)});
    for (unsigned j = 1; j < maxlen; j++) {
        const std::vector<Item>& prev = lists[j - 1];
        std::vector<Item>& cur = lists[j];
        cur.reserve(m + prev.size() / 2);
        size_t li = 0, pi = 0;
        while (li < m || pi + 1 < prev.size()) {
            uint64_t pw = pi + 1 < prev.size() ? prev[pi].weight + prev[pi + 1].weight : 0;
            if (li < m && (pi + 1 >= prev.size() || freq[leaves[li]] <= pw)) {
                cur.push_back({freq[leaves[li]], int(leaves[li])});
                li++;
            } else {
                cur.push_back({pw, -1});
                pi += 2;
            }
        }
    }
    size_t take = 2 * m - 2;
    if (lists[maxlen - 1].size() < take) throw std::logic_error("lh5 encoder: package-merge lists too short");
    for (unsigned j = maxlen; j-- > 0;) {
        size_t packages = 0;
        for (size_t i = 0; i < take; i++) {
            if (lists[j][i].sym >= 0) len[lists[j][i].sym]++;
            else packages++;
        }
        take = 2 * packages;
    }
}

void WriteBlock(BitWriter* bw, const Code* codes, size_t n) {
    if (n == 0 || n > 65536) throw std::invalid_argument("lh5 encoder: block of 1..65536 codes");
    uint32_t c_freq[kNC] = {}, p_freq[kNP] = {};
    for (size_t i = 0; i < n; i++) {
        c_freq[codes[i].c]++;
        if (codes[i].c >= 256) p_freq[DistCode(codes[i].dist)]++;
    }
    uint8_t c_len[kNC], p_len[kNP], t_len[kNT];
    uint16_t c_code[kNC] = {}, p_code[kNP] = {}, t_code[kNT] = {};
    HuffmanLengths(c_freq, kNC, kMaxLen, c_len);
    HuffmanLengths(p_freq, kNP, kMaxLen, p_len);
    CanonicalCodes(c_len, kNC, c_code);
    CanonicalCodes(p_len, kNP, p_code);

    bw->Put(16, uint32_t(n) & 0xFFFF);
    unsigned c_used = 0, c_single = 0;
    for (unsigned i = 0; i < kNC; i++)
        if (c_freq[i]) c_used++, c_single = i;
    // HuffmanLengths left every length 0, so the symbol is named in the table and its Put calls in
    // the last loop write nothing. The four fields take 28 bits, however many codes the block
    // holds.
    if (c_used == 1) {
        bw->Put(kTBIT, 0);
        bw->Put(kTBIT, 0);
        bw->Put(kCBIT, 0);
        bw->Put(kCBIT, c_single);
    } else {
        std::vector<TSym> ts = CLenSymbols(c_len);
        uint32_t t_freq[kNT] = {};
        for (const TSym& t : ts) t_freq[t.sym]++;
        HuffmanLengths(t_freq, kNT, kMaxLen, t_len);
        CanonicalCodes(t_len, kNT, t_code);
        unsigned t_used = 0, t_single = 0;
        for (unsigned i = 0; i < kNT; i++)
            if (t_freq[i]) t_used++, t_single = i;
        // Happens when the lengths sent are all alike, as with 256 equally frequent literals: each
        // has length 8, sent as symbol 10, so after the count 256 no bits follow for them.
        if (t_used == 1) {
            bw->Put(kTBIT, 0);
            bw->Put(kTBIT, t_single);
        } else {
            WritePtLen(bw, t_len, kNT, kTBIT, 3);
        }
        // Must trim exactly as CLenSymbols does, because the symbols in ts expand to k lengths.
        unsigned k = kNC;
        while (k > 0 && c_len[k - 1] == 0) k--;
        bw->Put(kCBIT, k);
        for (const TSym& t : ts) {
            bw->Put(t_len[t.sym], t_code[t.sym]);
            bw->Put(t.extra_bits, t.extra);
        }
    }
    unsigned p_used = 0, p_single = 0;
    for (unsigned i = 0; i < kNP; i++)
        if (p_freq[i]) p_used++, p_single = i;
    if (p_used <= 1) {
        bw->Put(kPBIT, 0);
        bw->Put(kPBIT, p_single);
    } else {
        WritePtLen(bw, p_len, kNP, kPBIT, -1);
    }

    for (size_t i = 0; i < n; i++) {
        unsigned c = codes[i].c;
        bw->Put(c_len[c], c_code[c]);
        if (c < 256) continue;
        unsigned d = codes[i].dist;
        unsigned p = DistCode(d);
        bw->Put(p_len[p], p_code[p]);
        // p fixes the top bit, so only the bits below it follow: dist 5 has p = 3 and sends 5 - 4
        // = 1 in two bits. Distances 0 and 1 need none.
        if (p > 1) bw->Put(p - 1, d - (1u << (p - 1)));
    }
}

std::vector<Code> Parse(const uint8_t* data, size_t n, const Options& opt) {
    std::vector<Code> out;
    ParseInto(data, n, opt, [&](Code c) { out.push_back(c); });
    return out;
}

std::vector<uint8_t> CompressStream(const uint8_t* data, size_t n, const Options& opt) {
    // Keeps positions below 0xFFFFFFFF, the value Matcher uses for no entry, and the size within
    // the header's 32-bit field.
    if (n > 0xFFFFFFFFu) throw std::length_error("lh5 encoder: input larger than 4 GB - 1");
    if (opt.block_codes < 1 || opt.block_codes > 65536)
        throw std::invalid_argument("lh5 encoder: block_codes out of range");
    BitWriter bw;
    std::vector<Code> block;
    block.reserve(opt.block_codes);
    ParseInto(data, n, opt, [&](Code c) {
        block.push_back(c);
        if (block.size() == opt.block_codes) {
            WriteBlock(&bw, block.data(), block.size());
            block.clear();
        }
    });
    // The last block may be short; empty input yields no block and an empty stream.
    if (!block.empty()) WriteBlock(&bw, block.data(), block.size());
    return bw.Finish();
}

std::vector<uint8_t> WithHeader(const std::vector<uint8_t>& stream, uint32_t origsize) {
    if (stream.size() > 0xFFFFFFFFu - 8) throw std::length_error("lh5 encoder: stream too long");
    uint32_t compsize = uint32_t(stream.size() + 8);
    std::vector<uint8_t> out;
    out.reserve(stream.size() + 8);
    // Both fields are little-endian: a 100-byte stream gets compsize 108, stored as 6C 00 00 00.
    for (uint32_t v : {compsize, origsize})
        for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

std::vector<uint8_t> Compress(const uint8_t* data, size_t n, const Options& opt) {
    return WithHeader(CompressStream(data, n, opt), uint32_t(n));
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& data) {
    return Compress(data.data(), data.size());
}

}  // namespace torlek::lh5enc
