// libFuzzer target for the reading of an update journal (TKxxxxxx.JNL) as a
// run finds it on the disk: the head and every frame after it, on the
// fuzzer's bytes. The first byte picks the size of the image the records must
// lie in (1 to 256 chunks of 4 KB) and whether the CRCs are made right first
// (bit 0 of the second byte), so that the checks behind them are reached too.
// Nothing may be read outside the bytes, and what a sound journal hands out
// must lie inside what it was asked for.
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
    size_t size;
};

void Record(void* ctx, uint16_t rec, uint32_t chunk, uint32_t data) {
    Seen* s = static_cast<Seen*>(ctx);
    if (chunk >= s->chunks || rec != s->records || (uint64_t)data + JOURNAL_CHUNK > s->size) std::abort();
    ++s->records;
}

// The head's CRC and every frame's, made right where the bytes are there: a
// frame's kind taken from its first byte, its place where the last one ended
// (a zero kind word inside a sector skipping to the next).
void Repair(std::vector<uint8_t>& f) {
    if (f.size() < 36) return;
    uint32_t blocks = JournalGet32(&f[24]) % (JOURNAL_MAX_BLOCKS + 1);
    JournalPut32(&f[0], JOURNAL_MAGIC_LO);
    JournalPut32(&f[4], JOURNAL_MAGIC_HI);
    JournalPut32(&f[20], JOURNAL_CHUNK);
    JournalPut32(&f[24], blocks);
    uint32_t head = JournalHeadSize((uint16_t)blocks);
    if (head + 4 > f.size()) return;
    JournalPut32(&f[head], JournalCrc(0, f.data(), head));
    uint32_t salt = JournalGet32(&f[28]);
    static const uint32_t kKinds[] = {JOURNAL_KIND_UPDATE, JOURNAL_KIND_RECORD, JOURNAL_KIND_MARK, 0};
    static const uint32_t kSizes[] = {JOURNAL_UPDATE_BYTES, JOURNAL_CHUNK, 0, 0};
    for (size_t pos = JournalPadded(head + 4); pos + JOURNAL_FRAME <= f.size();) {
        int k = f[pos] & 3;
        if (k == 3) {
            std::memset(&f[pos], 0, 4);
            pos = pos % JOURNAL_SECTOR ? JournalPadded((uint32_t)pos) : pos + JOURNAL_SECTOR;
            continue;
        }
        if (pos + JOURNAL_FRAME + kSizes[k] > f.size()) break;
        JournalPut32(&f[pos], kKinds[k]);
        if (k == 2) JournalPut32(&f[pos + 8], f[pos + 8] & 1 ? JOURNAL_WORD_ERASE : JOURNAL_WORD_DONE);
        JournalPut32(&f[pos + 12], JournalCrc(JournalFrameCrc(salt, &f[pos]), &f[pos + JOURNAL_FRAME], kSizes[k]));
        pos += JOURNAL_FRAME + kSizes[k];
    }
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
    Seen seen{chunks, 0, f.size()};
    bool failed = false;
    if (JournalParse(&src, &failed, chunks, &h, state, addr, bsize, Record, &seen) != JOURNAL_SOUND) return 0;
    if (h.Blocks > JOURNAL_MAX_BLOCKS || seen.records != h.Records || h.End % 4) std::abort();
    for (uint16_t i = 0; i < h.Blocks; ++i) {
        if (state[i] > JOURNAL_DONE) std::abort();
        if (((h.Begun >> i) & 1u) != (state[i] == JOURNAL_ERASE)) std::abort();
    }
    if (h.RomFile[JOURNAL_FILE_NAME - 1] != '\0') std::abort();
    return 0;
}
