// -lh5- encoder of the ROM tool: LZSS over an 8 KB window with hash chains and
// lazy matching, then blocks whose literal/length, distance and code-length
// codes are Huffman codes built from the block's frequencies (lengths at most
// 16 bits). The output is the form a compressed module carries: the 8-byte
// header (compsize including the header, origsize) and the bit stream.
#ifndef TORLEK_TOOLS_LH5ENC_H
#define TORLEK_TOOLS_LH5ENC_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace torlek::lh5enc {

struct Options {
    unsigned max_chain = 256;      // hash-chain candidates tried per position (0: literals only)
    bool lazy = true;              // defer a match by one byte when the next is longer
    unsigned block_codes = 16384;  // codes per block, 1..65536 (65536 is sent as 0)
    unsigned max_match = 256;      // longest match, 3..256
    unsigned max_distance = 8192;  // farthest match source, 1..8192 bytes back
};

// Bits most significant first, padded with zero bits to a whole byte.
class BitWriter {
public:
    void Put(unsigned nbits, uint32_t value);  // nbits 0..24; the low nbits of value
    size_t bit_count() const { return out_.size() * 8 + n_; }
    std::vector<uint8_t> Finish();

private:
    std::vector<uint8_t> out_;
    uint32_t acc_ = 0;  // n_ pending bits, right-aligned
    unsigned n_ = 0;
};

// One code of the LZ stage: a literal (c < 256) or a match of length
// c - 253 whose source lies dist + 1 bytes back (dist 0..8191).
struct Code {
    uint16_t c;
    uint16_t dist;
};
inline Code Literal(uint8_t b) { return Code{b, 0}; }
inline Code Match(unsigned length, unsigned dist) { return Code{uint16_t(length + 253), uint16_t(dist)}; }

// Writes one block holding codes[0 .. n) (1 <= n <= 65536).
void WriteBlock(BitWriter* bw, const Code* codes, size_t n);

// Canonical codes for a set of lengths (0 = unused): shorter codes first,
// equal lengths in symbol order, as the decoder numbers them.
void CanonicalCodes(const uint8_t* len, unsigned n, uint16_t* code);

// Huffman code lengths for freq[0 .. n), none longer than maxlen; symbols of
// frequency 0 get length 0. With fewer than two used symbols the lengths are
// all 0 (the block format sends such a code as a single value).
void HuffmanLengths(const uint32_t* freq, unsigned n, unsigned maxlen, uint8_t* len);

// The LZ stage alone: the codes that Compress would write for data.
std::vector<Code> Parse(const uint8_t* data, size_t n, const Options& opt = Options());

// The bit stream alone / the 8-byte header followed by the bit stream.
// Throws std::length_error for more than 4 GB - 1 of input.
std::vector<uint8_t> CompressStream(const uint8_t* data, size_t n, const Options& opt = Options());
std::vector<uint8_t> Compress(const uint8_t* data, size_t n, const Options& opt = Options());
std::vector<uint8_t> Compress(const std::vector<uint8_t>& data);

// Header + stream around a stream made elsewhere.
std::vector<uint8_t> WithHeader(const std::vector<uint8_t>& stream, uint32_t origsize);

}  // namespace torlek::lh5enc

#endif
