// The ROM tool's -lh5- encoder: what it writes, the decoder gives back.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <numeric>

#include "support.h"

namespace lh5test {
namespace {

using torlek::lh5enc::Options;

// Bytes repeat at exactly the given distance. The farthest match reaches 8192 bytes back, so with
// period 8192 the previous copy is just within reach, and with 8193 it lies one byte too far.
Bytes Periodic(size_t n, size_t period, uint32_t seed) {
    Bytes unit = RandomBytes(period, seed), b(n);
    for (size_t i = 0; i < n; i++) b[i] = unit[i % period];
    return b;
}

// Literal frequencies in a Fibonacci series: an unlimited Huffman code would
// need lengths far above 16.
Bytes FibonacciLiterals() {
    Bytes b;
    uint64_t f0 = 1, f1 = 1;
    for (int sym = 0; sym < 24; sym++) {
        // The count of each step is split between two neighbouring values: for sym 3, five bytes
        // become three 27s and two 28s. The largest value is 23 * 9 + 1 = 208, so nothing wraps.
        for (uint64_t i = 0; i < f1; i++) b.push_back(uint8_t(sym * 9 + (i % 2)));  // no long repeats
        uint64_t f2 = f0 + f1;
        f0 = f1;
        f1 = f2;
    }
    // Shuffle deterministically so that matches stay rare.
    std::mt19937 rng(3);
    std::shuffle(b.begin(), b.end(), rng);
    return b;
}

struct Input {
    const char* name;
    std::function<Bytes()> make;
};

const Input kInputs[] = {
    {"Empty", [] { return Bytes(); }},
    {"OneByte", [] { return Bytes{0x5A}; }},
    {"TwoBytes", [] { return Bytes{1, 2}; }},
    {"ThreeEqual", [] { return Bytes(3, 7); }},
    {"Random8191", [] { return RandomBytes(8191, 1); }},
    {"Text8192", [] { return TextLike(8192, 2); }},
    {"Text8193", [] { return TextLike(8193, 3); }},
    {"Zeros300k", [] { return Bytes(300000, 0); }},
    {"Random70k", [] { return RandomBytes(70000, 4); }},
    {"Text200k", [] { return TextLike(200000, 5); }},
    {"Period8192", [] { return Periodic(40000, 8192, 6); }},
    {"Period8193", [] { return Periodic(40000, 8193, 7); }},
    {"Period3", [] { return Periodic(20000, 3, 8); }},
    {"Fibonacci", FibonacciLiterals},
    {"RunsBetweenNoise",
     [] {
         Bytes b;
         // Runs grow from 255 to 598 bytes, so they go from just below the longest match of 256 to
         // more than two of them.
         for (int i = 0; i < 50; i++) {
             Bytes n = RandomBytes(37 + i, 100 + i);
             b.insert(b.end(), n.begin(), n.end());
             b.insert(b.end(), 255 + i * 7, uint8_t(i));
         }
         return b;
     }},
};

struct Variant {
    const char* name;
    Options opt;
};

// Starts from the defaults, so a variant differs from them only in the fields that f sets.
Options With(std::function<void(Options&)> f) {
    Options o;
    f(o);
    return o;
}

const Variant kVariants[] = {
    {"Default", Options()},
    {"Greedy", With([](Options& o) { o.lazy = false; })},
    {"LiteralsOnly", With([](Options& o) { o.max_chain = 0; })},
    {"ShortChains", With([](Options& o) { o.max_chain = 2; })},
    {"TinyBlocks", With([](Options& o) { o.block_codes = 3; })},
    {"Blocks65536", With([](Options& o) { o.block_codes = 65536; })},
    {"ShortWindow", With([](Options& o) { o.max_distance = 300, o.max_match = 20; })},
};

class Lh5RoundTrip : public ::testing::TestWithParam<std::tuple<Input, Variant>> {};

// Checks the encoder twice: its stream through the decoder, and its code list through the plain
// model, which does not involve the decoder.
TEST_P(Lh5RoundTrip, DecoderGivesBackTheInput) {
    const Input& in = std::get<0>(GetParam());
    const Variant& v = std::get<1>(GetParam());
    Bytes data = in.make();
    Bytes m = torlek::lh5enc::Compress(data.data(), data.size(), v.opt);
    lh5::Header h;
    ASSERT_TRUE(lh5::ReadHeader(m.data(), m.size(), &h));
    // compsize counts the 8 header bytes too.
    EXPECT_EQ(h.compsize, m.size());
    EXPECT_EQ(h.origsize, data.size());
    Decoded d = Decode(m);
    EXPECT_EQ(d.result, LH5_OK);
    EXPECT_TRUE(d.out == data);
    // The codes the encoder chose mean the input, and respect the options.
    std::vector<Code> codes = torlek::lh5enc::Parse(data.data(), data.size(), v.opt);
    EXPECT_TRUE(Expand(codes) == data);
    for (const Code& c : codes) {
        if (c.c < 256) continue;
        // Code 256 means length 3 and code 509 length 256, hence the 253.
        ASSERT_LE(c.c - 253u, v.opt.max_match);
        // dist is stored one below the real distance (0 is the previous byte), so a limit of 300
        // allows at most 299 here.
        ASSERT_LT(c.dist, v.opt.max_distance);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, Lh5RoundTrip, ::testing::Combine(::testing::ValuesIn(kInputs), ::testing::ValuesIn(kVariants)),
                         [](const auto& i) {
                             return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

TEST(Lh5Encoder, CodeLengthsStayWithin16AndFormACompleteCode) {
    struct Freqs {
        const char* name;
        std::vector<uint32_t> f;
    };
    std::vector<Freqs> cases;
    {
        std::vector<uint32_t> fib(40);
        fib[0] = fib[1] = 1;
        for (size_t i = 2; i < fib.size(); i++) fib[i] = fib[i - 1] + fib[i - 2];
        cases.push_back({"fibonacci", fib});
    }
    cases.push_back({"two", {5, 1}});
    cases.push_back({"uniform510", std::vector<uint32_t>(510, 3)});
    {
        std::vector<uint32_t> pow(510, 0);
        // The 32 counts run from 2^31 down to 1 and add up to 2^32 - 1, which still fits 32 bits.
        // Without a limit the rarest symbols would get 31-bit codes.
        for (size_t i = 0; i < 32; i++) pow[i * 16] = 1u << (31 - i);
        cases.push_back({"powers", pow});
    }
    for (const auto& c : cases) {
        std::vector<uint8_t> len(c.f.size());
        torlek::lh5enc::HuffmanLengths(c.f.data(), unsigned(c.f.size()), 16, len.data());
        uint64_t kraft = 0;
        for (size_t i = 0; i < len.size(); i++) {
            EXPECT_LE(len[i], 16) << c.name;
            EXPECT_EQ(len[i] == 0, c.f[i] == 0) << c.name;
            // A code of n bits takes 2^(16-n) of 65536 slots, and a complete code fills them
            // exactly: {5, 1} gives two 1-bit codes, 32768 + 32768. The decoder refuses sums below
            // or above that. The 64-bit sum cannot wrap round to a false match.
            if (len[i]) kraft += uint64_t(1) << (16 - len[i]);
        }
        EXPECT_EQ(kraft, 1u << 16) << c.name;
    }
    // Fewer than two symbols: no lengths (sent as a single value).
    uint32_t one[3] = {0, 9, 0};
    // Filled with ones, so the check passes only if HuffmanLengths clears the entries itself.
    uint8_t l[3] = {1, 1, 1};
    torlek::lh5enc::HuffmanLengths(one, 3, 16, l);
    EXPECT_EQ(l[0] + l[1] + l[2], 0);
}

TEST(Lh5Encoder, CompressesWhatIsCompressible) {
    Bytes text = TextLike(500000, 9);
    EXPECT_LT(torlek::lh5enc::Compress(text).size(), text.size() * 35 / 100);
    Bytes zeros(1 << 20, 0);
    // At 256 bytes a match this takes about 4096 matches, so the limit leaves less than 4 bits for
    // each.
    EXPECT_LT(torlek::lh5enc::Compress(zeros).size(), 2000u);
    // Random data grows by little more than the block headers.
    Bytes noise = RandomBytes(200000, 10);
    EXPECT_LT(torlek::lh5enc::Compress(noise).size(), noise.size() + noise.size() / 50);
}

TEST(Lh5Encoder, RejectsOptionsOutOfRange) {
    Bytes d = TextLike(100, 1);
    Options o;
    o.block_codes = 0;
    EXPECT_THROW(torlek::lh5enc::Compress(d.data(), d.size(), o), std::invalid_argument);
    // Back to the defaults before each case, or the previous bad field alone would cause the
    // throw. 257 and 8193 are each one past the format's limit.
    o = Options();
    o.max_match = 257;
    EXPECT_THROW(torlek::lh5enc::Compress(d.data(), d.size(), o), std::invalid_argument);
    o = Options();
    o.max_distance = 8193;
    EXPECT_THROW(torlek::lh5enc::Compress(d.data(), d.size(), o), std::invalid_argument);
}

}  // namespace
}  // namespace lh5test
