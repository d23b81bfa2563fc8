// The rules a run applies to a journal it finds: how a record stands to the
// flash chunk it was taken from, and whether the run finishes a block an
// earlier update left with its erase begun.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "flash/journalfmt.h"

namespace {

std::vector<uint8_t> Chunk(uint8_t fill) { return std::vector<uint8_t>(JOURNAL_CHUNK, fill); }

// A record's chunk of the board's own bytes, none of them FFh.
std::vector<uint8_t> Record() {
    std::vector<uint8_t> r(JOURNAL_CHUNK);
    for (uint32_t i = 0; i < JOURNAL_CHUNK; ++i) r[i] = (uint8_t)(i * 7 + 3) == 0xFF ? 0x5A : (uint8_t)(i * 7 + 3);
    return r;
}

std::vector<uint8_t> With(std::vector<uint8_t> v, uint32_t at, uint8_t b) {
    v[at] = b;
    return v;
}

// A part's erase only sets bits and its write only clears them: a record's
// erase or write cut short leaves every bit set in the record's byte set on
// the flash. A bit of the record's that is clear on the flash is another
// board's byte, or one written since.
TEST(JournalRules, RecordAgainstFlash) {
    const std::vector<uint8_t> rec = Record();
    std::vector<uint8_t> half_erased = rec;  // the erase reached the first half
    for (uint32_t i = 0; i < JOURNAL_CHUNK / 2; ++i) half_erased[i] = 0xFF;
    struct Case {
        const char* what;
        std::vector<uint8_t> rec, flash;
        uint32_t n;
        uint8_t want;
    };
    const Case cases[] = {
        {"equal", rec, rec, JOURNAL_CHUNK, 0},
        {"erased: all FFh", rec, Chunk(0xFF), JOURNAL_CHUNK, 1},
        {"erased up to the middle, the rest the record's", rec, half_erased, JOURNAL_CHUNK, 1},
        {"a byte half erased (12h as 1Fh)", {0x12}, {0x1F}, 1, 1},
        {"a byte half erased (12h as 93h)", {0x12}, {0x93}, 1, 1},
        {"a byte half written (00h as 40h)", {0x00}, {0x40}, 1, 1},
        {"another board's byte: a bit of 31h clear in 34h", {0x31}, {0x34}, 1, 2},
        {"a bit clear where the record has FFh", {0xFF}, {0xFE}, 1, 2},
        {"written since: 00h where the record has 01h", {0x01}, {0x00}, 1, 2},
        {"erased, the last byte another board's", rec, With(Chunk(0xFF), JOURNAL_CHUNK - 1, 0x00),
         JOURNAL_CHUNK, 2},
        {"equal, the last byte another board's", rec,
         With(rec, JOURNAL_CHUNK - 1, (uint8_t)(rec[JOURNAL_CHUNK - 1] & 0x0F)), JOURNAL_CHUNK, 2},
        {"another board's byte first, then erased bytes", {0x31, 0x12, 0x00}, {0x34, 0xFF, 0xFF}, 3, 2},
        {"an interrupted byte first, then equal bytes", {0x12, 0x34, 0x56}, {0x1F, 0x34, 0x56}, 3, 1},
        {"no bytes", {0x31}, {0x34}, 0, 0},
        {"only the bytes before n", {0x31, 0x31, 0x31}, {0x31, 0xFF, 0x00}, 1, 0},
        {"an interruption before n, a foreign byte past it", {0x31, 0x31, 0x31}, {0x31, 0xFF, 0x00}, 2, 1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.rec.size(), c.flash.size()) << c.what;
        EXPECT_EQ(JournalAgainstFlash(c.flash.data(), c.rec.data(), c.n), c.want) << c.what;
    }
}

// What the staging does with each chunk of a block: the chunk's offset to the
// value the callback gives. An offset the case leaves out counts as kept but
// not held, so a rule that looks outside [first, end) finds a chunk that
// stops it.
struct Chunks {
    std::map<uint32_t, uint8_t> at;
    static uint8_t Of(void* ctx, uint32_t off) {
        const auto& m = static_cast<Chunks*>(ctx)->at;
        auto it = m.find(off);
        return it == m.end() ? (uint8_t)JOURNAL_KEPT : it->second;
    }
};

// A block an earlier update began to erase is finished by this run only if the
// passes may erase it and every one of its chunks comes from the file or the
// journal's records: a chunk kept from the flash that the journal does not
// hold would be lost to the erase.
TEST(JournalRules, BlockCovered) {
    const uint8_t K = JOURNAL_KEPT, H = JOURNAL_HELD, KH = JOURNAL_KEPT | JOURNAL_HELD, F = 0;
    struct Case {
        const char* what;
        uint32_t may;
        uint16_t i;
        uint32_t first;
        std::vector<uint8_t> chunks;  // from `first` on, one per 4 KB; end after the last
        bool want;
    };
    const Case cases[] = {
        {"file chunks", 1u << 4, 4, 0x40000, {F, F, F, F}, true},
        {"held chunks", 1u << 4, 4, 0x40000, {H, H, H, H}, true},
        {"kept and held", 1u << 4, 4, 0x40000, {KH, KH, KH, KH}, true},
        {"file, held, kept and held mixed", 0xFFFFFFFFu, 4, 0x40000, {F, H, KH, F, H}, true},
        {"not a block the passes may erase", 0xFFFFFFFFu & ~(1u << 4), 4, 0x40000, {F, F, F, F}, false},
        {"only the block before may be erased", 1u << 3, 4, 0x40000, {F, F}, false},
        {"only the block after may be erased", 1u << 5, 4, 0x40000, {F, F}, false},
        {"the last block of 32", 1u << 31, 31, 0xF0000, {H, F}, true},
        {"a chunk kept but not held first", 1u << 4, 4, 0x40000, {K, H, F, KH}, false},
        {"a chunk kept but not held in the middle", 1u << 4, 4, 0x40000, {F, H, K, KH, F}, false},
        {"a chunk kept but not held last", 1u << 4, 4, 0x40000, {KH, H, F, K}, false},
        {"a block of one chunk, kept but not held", 1u << 0, 0, 0, {K}, false},
        {"a block of one chunk, held", 1u << 0, 0, 0, {H}, true},
        {"no chunks of the image", 1u << 4, 4, 0x40000, {}, true},
        {"no chunks, not a block the passes may erase", 0, 4, 0x40000, {}, false},
    };
    for (const Case& c : cases) {
        Chunks ch;
        uint32_t end = c.first;
        for (uint8_t v : c.chunks) {
            ch.at[end] = v;
            end += JOURNAL_CHUNK;
        }
        EXPECT_EQ(JournalBlockCovered(c.may, c.i, c.first, end, &Chunks::Of, &ch), c.want) << c.what;
    }
}

// What a journal of the model is to this board, from its records' verdicts
// and the fingerprint.
TEST(JournalRules, Judge) {
    struct Case {
        const char* what;
        uint8_t seen;
        bool fingerprint;
        uint8_t want;
    } cases[] = {
        {"records equal, the fingerprint given", 0, true, JOURNAL_OURS},
        {"a chunk cut short, the fingerprint given", 1, true, JOURNAL_OURS},
        {"other bytes under a record", 2, true, JOURNAL_OTHERS},
        {"nothing cut short, another fingerprint", 0, false, JOURNAL_OTHERS},
        {"a chunk cut short, another fingerprint: copies lost", 1, false, JOURNAL_LOST},
        {"cut short and other bytes: kept bytes changed", 3, false, JOURNAL_CHANGED},
        {"cut short and other bytes, the fingerprint given", 3, true, JOURNAL_CHANGED},
    };
    for (const Case& c : cases) EXPECT_EQ(JournalJudge(c.seen, c.fingerprint), c.want) << c.what;
}

}  // namespace
