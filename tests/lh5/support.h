// Helpers of the -lh5- tests: hand-made streams, a plain model of what a
// stream expands to, test inputs, and running other LHA programs.
#ifndef TORLEK_TESTS_LH5_SUPPORT_H
#define TORLEK_TESTS_LH5_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lh5enc.h"
#include "lzharc.h"
#include "sds/host/lh5mem.h"

namespace lh5test {

using Bytes = std::vector<uint8_t>;
using torlek::lh5enc::BitWriter;
using torlek::lh5enc::Code;
using torlek::lh5enc::Literal;
using torlek::lh5enc::Match;

// What codes expand to, byte by byte over an 8 KB ring that starts zeroed:
// the meaning of the format, written independently of the decoder.
Bytes Expand(const std::vector<Code>& codes);

// A stream made of the given blocks (each written by the encoder's block
// writer), with the 8-byte header for origsize bytes.
Bytes StreamOfBlocks(const std::vector<std::vector<Code>>& blocks, uint32_t origsize);

// Pieces of a hand-written block header.
// A small-code length table: k = lens.size(), each length as the format
// writes it; at the special position a zero-run count of 0 is written.
void PutPtLens(BitWriter* bw, const std::vector<unsigned>& lens, unsigned nbit, int special);
// A code-length-code item of the literal/length lengths: sym 0..18 with
// extra bits for 1 (4 bits) and 2 (9 bits).
struct TItem {
    unsigned sym;
    unsigned extra = 0;
};
// The code-length code (built from the items' frequencies), the count k,
// then the items.
void PutCLens(BitWriter* bw, unsigned k, const std::vector<TItem>& items);
// Items for literal/length lengths given in full.
std::vector<TItem> ItemsFor(const std::vector<unsigned>& c_len);

// Decoding through the program's core, collecting everything written.
struct Decoded {
    uint16_t result = 0;
    Bytes out;
    std::vector<size_t> pieces;  // size of every write
};
Decoded Decode(const Bytes& module, bool stop_on_error = true);

// Test inputs.
Bytes RandomBytes(size_t n, uint32_t seed);
Bytes TextLike(size_t n, uint32_t seed);  // words and lines from a small vocabulary
// Up to n bytes of the named files' contents, in the order given, skipping
// files that cannot be read.
Bytes FileBytes(const std::vector<std::string>& paths, size_t n);
// Regular files under dir (not descending), sorted by name.
std::vector<std::string> ListFiles(const std::string& dir, size_t min_size = 1);

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& b);
// A fresh empty folder under the system's temporary folder.
std::string MakeTempDir(const std::string& tag);
void RemoveTree(const std::string& dir);
// Runs a shell command; returns its exit status (-1 if it did not exit).
int Shell(const std::string& cmd);
bool HaveProgram(const std::string& name);

}  // namespace lh5test

#endif
