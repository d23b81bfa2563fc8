/*
 * Builds -lh5- streams by hand, runs streams through the decoder, and supplies test data, files
 * and shell commands. A list of codes can become a stream through StreamOfBlocks or plain bytes
 * through Expand, so a test can hold the decoder's output against a separate result. For a single
 * block header, ItemsFor prepares the items that PutCLens writes, partly through PutPtLens, and
 * the caller's BitWriter carries the bit position from one call to the next. Nothing else is
 * shared between calls.
 */
#include "support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace lh5test {

Bytes Expand(const std::vector<Code>& codes) {
    uint8_t ring[8192] = {};
    Bytes out;
    size_t pos = 0;
    for (const Code& c : codes) {
        if (c.c < 256) {
            ring[pos & 8191] = uint8_t(c.c);
            out.push_back(uint8_t(c.c));
            pos++;
            continue;
        }
        // Match codes start at 256 for length 3, so code 258 copies 258 - 253 = 5 bytes.
        unsigned len = c.c - 253;
        // dist is the distance less one. Near the start the subtraction wraps, but the mask still
        // gives the right slot: pos 0 with dist 0 reads slot 8191, a zero.
        size_t src = pos - c.dist - 1;
        // Copies singly because a match may overlap its own output: dist 0 with length 5 repeats
        // the last byte five times.
        for (unsigned i = 0; i < len; i++) {
            uint8_t b = ring[(src + i) & 8191];
            ring[pos & 8191] = b;
            out.push_back(b);
            pos++;
        }
    }
    return out;
}

// All blocks share one bit writer. origsize is not compared with the codes, so a header that
// disagrees with them can be made too.
Bytes StreamOfBlocks(const std::vector<std::vector<Code>>& blocks, uint32_t origsize) {
    BitWriter bw;
    for (const auto& b : blocks) torlek::lh5enc::WriteBlock(&bw, b.data(), b.size());
    return torlek::lh5enc::WithHeader(bw.Finish(), origsize);
}

void PutPtLens(BitWriter* bw, const std::vector<unsigned>& lens, unsigned nbit, int special) {
    bw->Put(nbit, unsigned(lens.size()));
    for (size_t i = 0; i < lens.size(); i++) {
        unsigned k = lens[i];
        // Longer lengths are ones closed by a zero, k - 3 bits wide: 7 gives 1110 and 8 gives
        // 11110.
        if (k <= 6) bw->Put(3, k);
        else bw->Put(k - 3, (1u << (k - 3)) - 2);
        // special counts from one; 0, a negative value or one beyond the list leaves the field
        // out.
        if (int(i + 1) == special) bw->Put(2, 0);
    }
}

void PutCLens(BitWriter* bw, unsigned k, const std::vector<TItem>& items) {
    uint32_t freq[19] = {};
    for (const TItem& t : items) freq[t.sym]++;
    uint8_t len[19];
    uint16_t code[19] = {};
    torlek::lh5enc::HuffmanLengths(freq, 19, 16, len);
    torlek::lh5enc::CanonicalCodes(len, 19, code);
    unsigned used = 0, single = 0;
    for (unsigned i = 0; i < 19; i++)
        if (freq[i]) used++, single = i;
    // With fewer than two distinct symbols no table is written: a count of 0, then the symbol
    // itself, which is 0 for an empty list.
    if (used <= 1) {
        bw->Put(5, 0);
        bw->Put(5, single);
    } else {
        unsigned n = 19;
        while (n > 0 && len[n - 1] == 0) n--;
        std::vector<unsigned> l(len, len + n);
        // The 2-bit run after the third length is written as 0 by PutPtLens,
        // which reads the fourth to sixth lengths from the list as well.
        PutPtLens(bw, l, 5, 3);
    }
    bw->Put(9, k);
    for (const TItem& t : items) {
        bw->Put(len[t.sym], code[t.sym]);
        if (t.sym == 1) bw->Put(4, t.extra);
        if (t.sym == 2) bw->Put(9, t.extra);
    }
}

// Writes each length as its own item, without zero runs: length 5 becomes symbol 7. Lengths must
// not exceed 16, which gives 18, the last symbol PutCLens has room for.
std::vector<TItem> ItemsFor(const std::vector<unsigned>& c_len) {
    std::vector<TItem> items;
    for (unsigned l : c_len) items.push_back(l == 0 ? TItem{0} : TItem{l + 2});
    return items;
}

Decoded Decode(const Bytes& module, bool stop_on_error) {
    Decoded d;
    lh5::HostDecoder dec;
    lh5::Sink sink = [&d](const uint8_t* p, size_t n) {
        d.out.insert(d.out.end(), p, p + n);
        d.pieces.push_back(n);
    };
    d.result = dec.Decode(module.data(), module.size(), sink, stop_on_error);
    return d;
}

Bytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
}

Bytes TextLike(size_t n, uint32_t seed) {
    static const char* const kWords[] = {
        "the", "flash", "block", "erase", "write", "verify", "module", "BIOS", "of", "and", "a", "to",
        "image", "checksum", "boot", "region", "memory", "segment", "table", "is", "in", "with",
        "compressed", "setup", "defaults", "CMOS", "for", "update", "error", "status", "0x1B", "F000h"};
    std::mt19937 rng(seed);
    Bytes b;
    b.reserve(n + 16);
    unsigned col = 0;
    while (b.size() < n) {
        // Zipf-like choice: early words far more often.
        unsigned r = rng() % 1000;
        // Squaring favours low indexes: with 32 words, r below 500 gives words 0 to 7, so half the
        // draws share eight words, and r = 999 gives 31, the last.
        unsigned w = (r * r / 1000) * (sizeof(kWords) / sizeof(kWords[0])) / 1000;
        const char* word = kWords[w];
        for (const char* p = word; *p; p++) b.push_back(uint8_t(*p));
        col += unsigned(std::char_traits<char>::length(word)) + 1;
        if (col > 60 + rng() % 15) {
            b.push_back('\n');
            col = 0;
        } else {
            b.push_back(rng() % 13 == 0 ? ',' : ' ');
        }
    }
    // The loop stops after a whole word and its separator, so the excess is cut to give exactly n
    // bytes.
    b.resize(n);
    return b;
}

Bytes FileBytes(const std::vector<std::string>& paths, size_t n) {
    Bytes b;
    for (const auto& p : paths) {
        // The result is shorter than n when the files run out first.
        if (b.size() >= n) break;
        std::ifstream f(p, std::ios::binary);
        if (!f) continue;
        Bytes c((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        size_t take = std::min(c.size(), n - b.size());
        b.insert(b.end(), c.begin(), c.begin() + long(take));
    }
    return b;
}

std::vector<std::string> ListFiles(const std::string& dir, size_t min_size) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::error_code ec2;
        // is_regular_file follows links, hence the separate test that leaves symbolic links out.
        if (e.is_regular_file(ec2) && !e.is_symlink(ec2) && e.file_size(ec2) >= min_size) out.push_back(e.path().string());
    }
    // Directory order is unspecified; sorting keeps the inputs the same from run to run.
    std::sort(out.begin(), out.end());
    return out;
}

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot open " + path);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    // Also catches a failed open, since the stream is then already in a failed state.
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::string MakeTempDir(const std::string& tag) {
    std::string tmpl = (fs::temp_directory_path() / ("torlek-" + tag + "-XXXXXX")).string();
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("cannot make a temporary folder");
    return std::string(buf.data());
}

void RemoveTree(const std::string& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
}

int Shell(const std::string& cmd) {
    int st = std::system(cmd.c_str());
    // system returns a wait status, not the exit code: exit 2 usually arrives as 512. A shell
    // ended by a signal gives -1.
    if (st == -1 || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
}

bool HaveProgram(const std::string& name) {
    return Shell("command -v " + name + " >/dev/null 2>&1") == 0;
}

}  // namespace lh5test
