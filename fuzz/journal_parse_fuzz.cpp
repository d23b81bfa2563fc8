// libFuzzer target for the reading of an update journal (TORLEK.JNL) as a run
// finds it on the disk: the head, the block entries and every counted record,
// on the fuzzer's bytes. The first byte picks the size of the image the
// records must lie in (1 to 256 chunks of 4 KB) and whether the CRCs are made
// right first (bit 0 of the second byte), so that the checks behind them are
// reached too. Nothing may be read outside the bytes, and what a sound journal
// hands out must lie inside what it was asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "flash/journalfmt.h"
#include "fuzz/fuzz_source.h"

namespace {

struct Seen {
    uint32_t chunks;
    uint32_t records;
};

void Record(void* ctx, uint16_t rec, uint32_t chunk) {
    Seen* s = static_cast<Seen*>(ctx);
    if (chunk >= s->chunks || rec != s->records) std::abort();
    ++s->records;
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

// The CRCs of the head, the entries and the records the head counts, made
// right where the bytes are there.
void Repair(std::vector<uint8_t>& f) {
    if (f.size() < JOURNAL_HEAD) return;
    uint32_t blocks = JournalGet32(&f[24]) % (JOURNAL_MAX_BLOCKS + 1);
    uint32_t records = JournalGet32(&f[28]) & 0xFFFFu;
    Put32(&f[0], JOURNAL_MAGIC_LO);
    Put32(&f[4], JOURNAL_MAGIC_HI);
    Put32(&f[20], JOURNAL_CHUNK);
    Put32(&f[24], blocks);
    for (uint32_t i = 0; i < blocks; ++i) {
        size_t e = JOURNAL_HEAD + JOURNAL_ENTRY * i;
        if (e + JOURNAL_ENTRY > f.size()) break;
        Put32(&f[e + 8], JournalCrc(0, &f[e], 8));
        std::memcpy(&f[e + 12], kJournalStates[f[e + 12] & 3], 4);
    }
    for (uint32_t r = 0; r < records; ++r) {
        size_t p = JournalRecordPos((uint16_t)blocks, (uint16_t)r);
        if (p + JOURNAL_REC_HEAD + JOURNAL_CHUNK > f.size()) break;
        Put32(&f[p], JOURNAL_REC_MAGIC);
        Put32(&f[p + 12], JournalCrc(JournalCrc(0, &f[p + 4], 8), &f[p + JOURNAL_REC_HEAD], JOURNAL_CHUNK));
    }
    Put32(&f[60], JournalCrc(0, f.data(), 60));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 0x200000) return 0;
    uint32_t chunks = 1u + data[0];
    std::vector<uint8_t> f(data + 2, data + size);
    if (data[1] & 1) Repair(f);
    FuzzBytes b{f.data(), f.size()};
    ByteSource src = FuzzSource(&b);
    JournalHead_T h;
    uint8_t state[JOURNAL_MAX_BLOCKS];
    uint32_t addr[JOURNAL_MAX_BLOCKS], bsize[JOURNAL_MAX_BLOCKS];
    Seen seen{chunks, 0};
    if (!JournalParse(&src, chunks, &h, state, addr, bsize, Record, &seen)) return 0;
    if (h.Blocks > JOURNAL_MAX_BLOCKS || seen.records != h.Records) std::abort();
    for (uint16_t i = 0; i < h.Blocks; ++i)
        if (state[i] > JOURNAL_DONE) std::abort();
    // Every counted record is whole in the file.
    if ((uint64_t)JournalRecordPos(h.Blocks, h.Records) > f.size()) std::abort();
    return 0;
}
