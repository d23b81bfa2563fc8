// The program's -lh5- decoder core on hand-made streams: the edges of the
// format and every kind of malformed stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "support.h"

namespace lh5test {
namespace {

using torlek::lh5enc::CanonicalCodes;
using torlek::lh5enc::WithHeader;

std::vector<Code> Literals(const Bytes& b) {
    std::vector<Code> v;
    for (uint8_t x : b) v.push_back(Literal(x));
    return v;
}

std::vector<Code> Concat(std::vector<std::vector<Code>> parts) {
    std::vector<Code> v;
    for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

std::vector<size_t> PiecesFor(size_t n) {
    std::vector<size_t> p;
    for (; n > 8192; n -= 8192) p.push_back(8192);
    if (n) p.push_back(n);
    return p;
}

TEST(Lh5Decoder, OrigsizeZeroWritesNothingAndReadsNoCode) {
    // The stream is garbage: decoding any of it would fail.
    Bytes m = WithHeader(Bytes(64, 0xFF), 0);
    lh5::HostDecoder dec;
    size_t writes = 0;
    lh5::Sink sink = [&](const uint8_t*, size_t) { writes++; };
    EXPECT_EQ(dec.Decode(m.data(), m.size(), sink), LH5_OK);
    EXPECT_EQ(writes, 0u);
    EXPECT_LE(dec.bytes_fetched(), 2u);
}

// Streams whose output is known from the codes alone. Each block's codes are
// written by the encoder's block writer; the expected bytes come from the
// plain model of the format.
struct ExpandCase {
    const char* name;
    std::function<std::vector<std::vector<Code>>()> blocks;
    size_t origsize;  // 0: the whole expansion
};

class Lh5Expand : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(Lh5Expand, MatchesTheModelPieceByPiece) {
    const ExpandCase& c = GetParam();
    auto blocks = c.blocks();
    Bytes want = Expand(Concat(blocks));
    if (c.origsize) want.resize(c.origsize);
    Decoded d = Decode(StreamOfBlocks(blocks, uint32_t(want.size())));
    EXPECT_EQ(d.result, LH5_OK);
    ASSERT_EQ(d.out.size(), want.size());
    EXPECT_TRUE(d.out == want);
    EXPECT_EQ(d.pieces, PiecesFor(want.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Edges, Lh5Expand,
    ::testing::Values(
        // 8193 bytes: pieces of 8192 and 1, a match running across the boundary.
        ExpandCase{"StraddlingMatch8193",
                   [] { return std::vector<std::vector<Code>>{Concat({Literals(RandomBytes(8189, 1)), {Match(4, 700)}})}; },
                   0},
        // The piece ends inside a match that the output then ends inside too.
        ExpandCase{"OutputEndsInsideMatch",
                   [] { return std::vector<std::vector<Code>>{Concat({Literals(RandomBytes(8190, 2)), {Match(200, 3)}})}; },
                   8193},
        // A 256-byte match at the farthest distance (8192 bytes back) across
        // the second boundary, then a distance-0 run across the third.
        ExpandCase{"FarMatchAndRunAcrossBoundaries",
                   [] {
                       return std::vector<std::vector<Code>>{Concat({Literals(RandomBytes(16300, 3)), {Match(256, 8191)},
                                                                     Literals(RandomBytes(8000, 4)), {Match(256, 0)},
                                                                     {Literal('z')}})};
                   },
                   0},
        // Distance 0, length 256: the previous byte 256 more times; at the
        // very start it repeats the zeroed dictionary.
        ExpandCase{"Distance0Length256",
                   [] { return std::vector<std::vector<Code>>{{Literal('x'), Match(256, 0), Match(256, 0)}}; }, 0},
        ExpandCase{"RunBeforeAnyByte", [] { return std::vector<std::vector<Code>>{{Match(256, 0), Literal('q')}}; }, 0},
        // A match reaching back before the start of the data reads zeros.
        ExpandCase{"MatchBeforeStart",
                   [] { return std::vector<std::vector<Code>>{{Literal('a'), Match(50, 4000), Literal('b')}}; }, 0},
        // Block of one distinct literal: the literal/length table is sent as
        // a single value (count 0) and its codes take no bits.
        ExpandCase{"SingleLiteralBlocks",
                   [] {
                       return std::vector<std::vector<Code>>{Literals(Bytes(3000, 'A')), Literals(Bytes(10, 'B')),
                                                             Literals(RandomBytes(100, 5))};
                   },
                   0},
        // 256 literals used equally: every length is 8, so the code-length
        // code has one symbol and is sent as a single value.
        ExpandCase{"SingleCodeLengthSymbol",
                   [] {
                       Bytes all(256);
                       for (int i = 0; i < 256; i++) all[i] = uint8_t(i);
                       return std::vector<std::vector<Code>>{Literals(all)};
                   },
                   0},
        // All matches of one distance class: the distance table is a single value.
        ExpandCase{"SingleDistanceCode",
                   [] {
                       return std::vector<std::vector<Code>>{
                           {Literal('a'), Literal('b'), Match(3, 1), Match(10, 1), Literal('c'), Match(40, 1)}};
                   },
                   0},
        // A block size field of 0 stands for 65536 codes.
        ExpandCase{"BlockOf65536Codes",
                   [] {
                       std::vector<Code> big;
                       for (int i = 0; i < 65536; i++) big.push_back(i % 7 ? Literal('a' + i % 5) : Match(3 + i % 40, i % 300));
                       return std::vector<std::vector<Code>>{big, {Literal('!'), Literal('?')}};
                   },
                   0},
        // One code per block: a new header before every code.
        ExpandCase{"OneCodePerBlock",
                   [] {
                       std::vector<std::vector<Code>> b;
                       for (int i = 0; i < 300; i++) b.push_back({i % 3 ? Literal(uint8_t(i)) : Match(3 + i % 200, i % 50)});
                       return b;
                   },
                   0}),
    [](const ::testing::TestParamInfo<ExpandCase>& i) { return std::string(i.param.name); });

TEST(Lh5Decoder, TwoDecodesInARowAreIndependent) {
    Bytes a_in = TextLike(30000, 7);
    Bytes a = torlek::lh5enc::Compress(a_in);
    // Reaches back before its own start, where a first decode sees zeros.
    std::vector<Code> b_codes = {Literal('k'), Match(100, 5000), Literal('k')};
    Bytes b = StreamOfBlocks({b_codes}, 102);
    Bytes bad = a;
    bad.resize(bad.size() / 2);  // compsize now claims bytes that are missing

    lh5::HostDecoder dec;
    Bytes out;
    ASSERT_EQ(dec.Decode(a.data(), a.size(), &out), LH5_OK);
    EXPECT_TRUE(out == a_in);
    EXPECT_NE(dec.Decode(bad.data(), bad.size(), &out), LH5_OK);
    ASSERT_EQ(dec.Decode(b.data(), b.size(), &out), LH5_OK);
    EXPECT_TRUE(out == Expand(b_codes));
    ASSERT_EQ(dec.Decode(a.data(), a.size(), &out), LH5_OK);
    EXPECT_TRUE(out == a_in);
}

// --- malformed streams ------------------------------------------------------

// A literal/length code of the four literals a..d, each 2 bits long.
const std::vector<unsigned>& AbcdLens() {
    static const std::vector<unsigned> l = [] {
        std::vector<unsigned> v(101, 0);
        for (char ch : {'a', 'b', 'c', 'd'}) v[uint8_t(ch)] = 2;
        return v;
    }();
    return l;
}
void PutAbcd(BitWriter* bw, const std::string& s) {
    uint8_t len[510] = {};
    for (size_t i = 0; i < AbcdLens().size(); i++) len[i] = uint8_t(AbcdLens()[i]);
    uint16_t code[510] = {};
    CanonicalCodes(len, 510, code);
    for (char ch : s) bw->Put(2, code[uint8_t(ch)]);
}

struct BadCase {
    const char* name;
    std::function<Bytes()> module;
    uint16_t result;
    uint32_t good_bytes;  // output that precedes the faulty piece
};

Bytes Module(BitWriter* bw, uint32_t origsize) { return WithHeader(bw->Finish(), origsize); }

// A first block of 9000 valid literals, so that a fault in the second block
// lies in the second piece; 'second' writes the faulty block.
Bytes AfterGoodBlock(const std::function<void(BitWriter*)>& second, uint32_t origsize) {
    BitWriter bw;
    std::vector<Code> first = Literals(TextLike(9000, 11));
    torlek::lh5enc::WriteBlock(&bw, first.data(), first.size());
    second(&bw);
    return Module(&bw, origsize);
}

class Lh5Malformed : public ::testing::TestWithParam<BadCase> {};

TEST_P(Lh5Malformed, EndsWithTheFaultAndNeverWritesPastOrigsize) {
    const BadCase& c = GetParam();
    Bytes m = c.module();
    lh5::Header h;
    ASSERT_TRUE(lh5::ReadHeader(m.data(), m.size(), &h) || c.result == LH5_ERR_HEADER);

    // Stopping: the good pieces only.
    Decoded stop = Decode(m, true);
    EXPECT_EQ(stop.result, c.result);
    EXPECT_EQ(stop.out.size(), c.good_bytes);
    for (size_t n : stop.pieces) EXPECT_EQ(n, 8192u);

    // Zero-filling: exactly origsize bytes, zeros from the faulty piece on.
    Decoded fill = Decode(m, false);
    EXPECT_EQ(fill.result, c.result);
    size_t origsize = m.size() >= 8 ? h.origsize : 0;
    ASSERT_EQ(fill.out.size(), origsize);
    EXPECT_TRUE(std::equal(stop.out.begin(), stop.out.end(), fill.out.begin()));
    EXPECT_TRUE(std::all_of(fill.out.begin() + c.good_bytes, fill.out.end(), [](uint8_t b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Lh5Malformed,
    ::testing::Values(
        BadCase{"HeaderTooShort", [] { return Bytes{9, 0, 0, 0, 4, 0}; }, LH5_ERR_HEADER, 0},
        BadCase{"CompsizeBelow8",
                [] {
                    Bytes m = WithHeader(Bytes(16, 0), 100);
                    m[0] = 7;
                    return m;
                },
                LH5_ERR_HEADER, 0},
        // Counts beyond the alphabets: 20 code-length lengths (19 exist), 15
        // distance lengths (14 exist), 511 literal/length lengths (510 exist).
        BadCase{"CodeLengthCountTooLarge",
                [] {
                    BitWriter bw;
                    bw.Put(16, 1);
                    PutPtLens(&bw, std::vector<unsigned>(20, 5), 5, 3);
                    return Module(&bw, 100);
                },
                LH5_ERR_COUNT, 0},
        BadCase{"DistanceCountTooLarge",
                [] {
                    BitWriter bw;
                    bw.Put(16, 4);
                    PutCLens(&bw, unsigned(AbcdLens().size()), ItemsFor(AbcdLens()));
                    PutPtLens(&bw, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, 4, -1);
                    PutAbcd(&bw, "abcd");
                    return Module(&bw, 4);
                },
                LH5_ERR_COUNT, 0},
        BadCase{"LiteralCountTooLarge",
                [] {
                    BitWriter bw;
                    bw.Put(16, 4);
                    PutCLens(&bw, 511, ItemsFor(AbcdLens()));
                    return Module(&bw, 4);
                },
                LH5_ERR_COUNT, 0},
        // A zero run past the 510 literal/length codes.
        BadCase{"ZeroRunPastAlphabet",
                [] {
                    BitWriter bw;
                    bw.Put(16, 4);
                    auto items = ItemsFor(AbcdLens());
                    items.push_back(TItem{2, 500});  // 520 zeros from position 101
                    PutCLens(&bw, 200, items);
                    return Module(&bw, 4);
                },
                LH5_ERR_COUNT, 0},
        // Lengths that leave codes unused, or give out more codes than exist.
        BadCase{"IncompleteCodeLengthCode",
                [] {
                    BitWriter bw;
                    bw.Put(16, 1);
                    PutPtLens(&bw, {1, 2}, 5, 3);
                    return Module(&bw, 100);
                },
                LH5_ERR_TABLE, 0},
        BadCase{"OversubscribedCodeLengthCode",
                [] {
                    BitWriter bw;
                    bw.Put(16, 1);
                    PutPtLens(&bw, {1, 1, 1}, 5, 3);
                    return Module(&bw, 100);
                },
                LH5_ERR_TABLE, 0},
        // Four 1-bit codes: twice the code space, a sum that a 16-bit check
        // takes for a complete code.
        BadCase{"LiteralCodeTwiceOversubscribed",
                [] {
                    BitWriter bw;
                    bw.Put(16, 4);
                    std::vector<unsigned> l(101, 0);
                    for (char ch : {'a', 'b', 'c', 'd'}) l[uint8_t(ch)] = 1;
                    PutCLens(&bw, 101, ItemsFor(l));
                    return Module(&bw, 4);
                },
                LH5_ERR_TABLE, 0},
        BadCase{"IncompleteLiteralCodeInSecondPiece",
                [] {
                    return AfterGoodBlock(
                        [](BitWriter* bw) {
                            bw->Put(16, 4);
                            std::vector<unsigned> l = AbcdLens();
                            l['d'] = 0;
                            PutCLens(bw, 101, ItemsFor(l));
                        },
                        20000);
                },
                LH5_ERR_TABLE, 8192},
        // Code lengths above 16: a 3-bit 7 followed by ten 1 bits is 17; the
        // longest form (thirteen 1 bits) is 20.
        BadCase{"CodeLength17",
                [] {
                    BitWriter bw;
                    bw.Put(16, 1);
                    PutPtLens(&bw, {17, 1, 2}, 5, 3);
                    return Module(&bw, 100);
                },
                LH5_ERR_TABLE, 0},
        BadCase{"CodeLength20",
                [] {
                    BitWriter bw;
                    bw.Put(16, 1);
                    bw.Put(5, 2);
                    bw.Put(16, 0xFFFF);  // 111 and thirteen 1 bits: 20
                    bw.Put(3, 1);
                    return Module(&bw, 100);
                },
                LH5_ERR_TABLE, 0},
        // Single values outside their alphabets, when a code is read from them.
        BadCase{"SingleLiteralValueOutOfRange",
                [] {
                    BitWriter bw;
                    bw.Put(16, 10);
                    bw.Put(5, 0), bw.Put(5, 0);
                    bw.Put(9, 0), bw.Put(9, 510);
                    bw.Put(4, 0), bw.Put(4, 0);
                    return Module(&bw, 10);
                },
                LH5_ERR_CODE, 0},
        BadCase{"SingleDistanceValueOutOfRangeUsed",
                [] {
                    return AfterGoodBlock(
                        [](BitWriter* bw) {
                            // Literal 'a' and the length-3 code, 1 bit each.
                            std::vector<unsigned> l(257, 0);
                            l['a'] = 1, l[256] = 1;
                            bw->Put(16, 2);
                            PutCLens(bw, 257, ItemsFor(l));
                            bw->Put(4, 0), bw->Put(4, 14);
                            bw->Put(1, 0), bw->Put(1, 1);  // 'a', then a match
                        },
                        9004);
                },
                LH5_ERR_CODE, 8192},
        BadCase{"SingleCodeLengthValueOutOfRange",
                [] {
                    BitWriter bw;
                    bw.Put(16, 1);
                    bw.Put(5, 0), bw.Put(5, 19);
                    bw.Put(9, 3);
                    return Module(&bw, 1);
                },
                LH5_ERR_CODE, 0},
        // An all-zero set of distance lengths, when a match needs it.
        BadCase{"AllZeroDistanceLengthsUsed",
                [] {
                    std::vector<unsigned> l(257, 0);
                    l['a'] = 1, l[256] = 1;
                    BitWriter bw;
                    bw.Put(16, 2);
                    PutCLens(&bw, 257, ItemsFor(l));
                    PutPtLens(&bw, {0, 0, 0}, 4, -1);
                    bw.Put(1, 0), bw.Put(1, 1);
                    return Module(&bw, 4);
                },
                LH5_ERR_CODE, 0},
        // A header that claims more bytes than the source holds.
        BadCase{"SourceShorterThanCompsize",
                [] {
                    Bytes m = torlek::lh5enc::Compress(RandomBytes(20000, 13));
                    m.resize(m.size() - 40);
                    return m;
                },
                LH5_ERR_SHORT, 16384}),
    [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

// A stream cut short, with compsize telling the truth: where the data run
// out depends on the encoder, so only the form of the output is checked.
TEST(Lh5Malformed, TruncatedTextStopsAtAPieceBoundary) {
    Bytes in = TextLike(40000, 12);
    Bytes m = torlek::lh5enc::Compress(in);
    size_t cut = 8 + (m.size() - 8) / 2;
    m.resize(cut);
    for (int i = 0; i < 4; i++) m[i] = uint8_t(uint32_t(cut) >> (8 * i));
    Decoded d = Decode(m, true);
    EXPECT_EQ(d.result, LH5_ERR_SHORT);
    EXPECT_EQ(d.out.size() % 8192, 0u);
    EXPECT_LT(d.out.size(), in.size());
    EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), in.begin()));
}

// Written by hand, so that it does not depend on the encoder's choices: every
// table sent as a count of 0 and a single value, whose codes take no bits.
TEST(Lh5Decoder, CountZeroTablesYieldTheirValueWithoutBits) {
    BitWriter bw;
    bw.Put(16, 5);                  // five codes
    bw.Put(5, 0), bw.Put(5, 0);     // code-length code: single value 0
    bw.Put(9, 0), bw.Put(9, 'A');   // literal/length code: single value 'A'
    bw.Put(4, 0), bw.Put(4, 0);     // distance code: single value 0
    bw.Put(16, 2);                  // two codes
    bw.Put(5, 0), bw.Put(5, 7);
    bw.Put(9, 0), bw.Put(9, 256);   // every code a match of 3
    bw.Put(4, 0), bw.Put(4, 0);     // at distance 0
    Bytes m = WithHeader(bw.Finish(), 11);
    Decoded d = Decode(m);
    EXPECT_EQ(d.result, LH5_OK);
    EXPECT_TRUE(d.out == Bytes(11, 'A'));
}

// Tables never used by a block may be anything that the decoder can build
// without fault: a distance table of one out-of-range value or of all-zero
// lengths in a block without matches decodes normally.
TEST(Lh5Decoder, UnusedOddDistanceTablesAreAccepted) {
    for (int variant = 0; variant < 2; variant++) {
        BitWriter bw;
        bw.Put(16, 4);
        PutCLens(&bw, unsigned(AbcdLens().size()), ItemsFor(AbcdLens()));
        if (variant == 0) bw.Put(4, 0), bw.Put(4, 15);
        else PutPtLens(&bw, {0, 0, 0}, 4, -1);
        PutAbcd(&bw, "dcba");
        Decoded d = Decode(Module(&bw, 4));
        EXPECT_EQ(d.result, LH5_OK) << variant;
        EXPECT_TRUE(d.out == Bytes({'d', 'c', 'b', 'a'})) << variant;
    }
}

// Random bytes as streams: whatever they decode to, every decode ends, with
// at most origsize bytes (exactly origsize when zero-filling).
TEST(Lh5Decoder, GarbageStreamsTerminateWithinOrigsize) {
    std::mt19937 rng(2024);
    lh5::HostDecoder dec;
    for (int i = 0; i < 1500; i++) {
        size_t n = 10 + rng() % 600;
        Bytes m = RandomBytes(n, rng());
        uint32_t origsize = rng() % 40000;
        uint32_t compsize = (i % 3 == 0) ? uint32_t(n) : rng() % 1000;
        for (int k = 0; k < 4; k++) m[k] = uint8_t(compsize >> (8 * k)), m[4 + k] = uint8_t(origsize >> (8 * k));
        if (i % 5 == 0) m[8] = 0, m[9] = 1;  // one code per block
        for (bool stop : {true, false}) {
            size_t total = 0;
            lh5::Sink sink = [&](const uint8_t*, size_t k) { total += k; };
            uint16_t r = dec.Decode(m.data(), m.size(), sink, stop);
            ASSERT_LE(total, origsize);
            if (!stop) ASSERT_EQ(total, origsize);
            ASSERT_LE(r, LH5_ERR_SHORT);
        }
    }
}

}  // namespace
}  // namespace lh5test
