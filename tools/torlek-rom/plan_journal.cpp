// The update journal in a plan (see plan_journal.h): the file read and judged
// by the program's own rules (src/flash/journalfmt.h); this module gathers
// what they need and explains the outcome.
#include "plan_journal.h"

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "bytes/vector_source.h"
#include "flash/journalfmt.h"

namespace torlek::romtool {
namespace {

const uint32_t kChunk = JOURNAL_CHUNK;
const char kName[] = "\\TORLEK.JNL";

// The journal's records: per 4 KB chunk of the image, its record's number
// (the last one that holds it), -1 for none.
void NoteRecord(void* ctx, uint16_t rec, uint32_t chunk) { (*(std::vector<int>*)ctx)[chunk] = rec; }

// Callback for JournalOfBoard, which gets the board's table as ctx: the start address goes in
// block[0], the size in block[1].
void TableBlock(void* ctx, uint16_t i, uint32_t* block) {
    const PlanTable_T& t = *(const PlanTable_T*)ctx;
    block[0] = t.StartAddr[i];
    block[1] = t.Size[i];
}

// Always eight digits, so 0x1F000 becomes "0001F000"; callers put the "0x" in front themselves.
std::string Hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

// Callers join the result straight to the text before it, without adding a space.
std::string OptionText(uint32_t o) {
    char text[JOURNAL_OPT_TEXT];
    JournalOptionText(o, text, sizeof text);
    return text;
}

// Returns false in every case, so that a caller can record the refusal and leave with one return
// statement.
bool Refuse(PlanReport& rep, const std::string& msg, int status) {
    rep.refused = true;
    rep.refusal = msg;
    rep.exit_status = status;
    return false;
}

// Calls fn with the image offset of each 4 KB chunk block i overlaps.
template <typename Fn>
void EachChunk(const JournalInput& in, uint32_t image_size, uint16_t i, Fn fn) {
    uint32_t first, end;
    // The range is half open: first 0x4000 and end 0x6000 call fn with 0x4000 and 0x5000.
    JournalBlockChunks(in.table->StartAddr[i], in.table->Size[i], in.rom_disp, image_size, &first, &end);
    for (uint32_t off = first; off < end; off += kChunk) fn(off);
}

std::string NotThisBoard() {
    return std::string("The update journal ") + kName + " is another board's, or this board's kept bytes changed";
}

}  // namespace

// True means either no journal or an accepted one; js->found tells them apart. js must come in
// fresh, as the lists in it are only appended to. On a refusal img is still unchanged.
bool StageWithJournal(const JournalInput& in, std::vector<uint8_t>& img, const std::vector<bool>& from_flash,
                      PlanReport& rep, JournalStaging* js) {
    namespace fs = std::filesystem;
    fs::path path = fs::path(in.rom_path).parent_path() / "TORLEK.JNL";
    std::ifstream file(path, std::ios::binary);
    // A journal that cannot be opened counts as none, and js keeps its defaults.
    if (!file) return true;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    js->found = true;
    js->image_size = (uint32_t)img.size();
    rep.notes.push_back("the disk holds the update journal of an earlier update that did not finish (" +
                        path.string() + ")");
    // Rounded up so that a short last chunk counts too: an image of 0x20800 bytes has 33 chunks,
    // the last of 0x800 bytes.
    const uint32_t size = (uint32_t)img.size(), chunks = (size + kChunk - 1) / kChunk;
    ByteSource src = VectorSource(bytes);
    JournalHead_T h;
    uint8_t state[JOURNAL_MAX_BLOCKS];
    uint32_t addr[JOURNAL_MAX_BLOCKS], bsize[JOURNAL_MAX_BLOCKS];
    // Sized by the same chunk count that JournalParse is given, because NoteRecord stores at the
    // chunk number without a check of its own.
    std::vector<int> rec(chunks, -1);
    if (!JournalParse(&src, chunks, &h, state, addr, bsize, NoteRecord, &rec))
        return Refuse(rep, std::string("Unable to read the update journal ") + kName, in.read_file_status);
    const PlanTable_T& t = *in.table;
    std::string id = in.rom_id;
    // Pads a short id with zeros or cuts a long one, so that exactly 8 characters can be compared.
    id.resize(8, '\0');
    uint16_t blocks = t.NumBlocks < JOURNAL_MAX_BLOCKS ? t.NumBlocks : (uint16_t)JOURNAL_MAX_BLOCKS;
    if (!JournalOfBoard(&h, addr, bsize, id.data(), size, blocks, TableBlock, (void*)&t))
        return Refuse(rep, NotThisBoard(), 0x35);
    js->options = h.Options;
    // A record's data, as the program reads it again: its length must be the
    // chunk's.
    auto data = [&](uint32_t off) {
        // Valid only for a chunk that has a record: the -1 of a chunk without one would turn into
        // record 65535.
        return bytes.data() + JournalRecordPos(h.Blocks, (uint16_t)rec[off / kChunk]) + JOURNAL_REC_HEAD;
    };
    auto length = [&](uint32_t off) { return JournalGet32(data(off) - 8); };
    uint32_t crc = 0;
    // This first pass only checks. Every record and the fingerprint must hold before the second
    // pass changes the image.
    for (uint32_t off = 0; off < size; off += kChunk) {
        bool has = rec[off / kChunk] >= 0;
        // Judged by the options stored in the journal, not this run's, since the fingerprint to be
        // matched belongs to the earlier update.
        bool own = JournalOwnChunk(in.regions, off, h.Options);
        if (!has && !own) continue;
        uint32_t n = std::min(kChunk, size - off);
        // The lower bound is tested first because the unsigned subtraction would wrap for an
        // offset below flash_base.
        if (off < in.flash_base || off - in.flash_base + n > in.flash->size())
            return Refuse(rep, "Unable to read block: 0x" + Hex8(off), in.read_flash_status);
        const uint8_t* b = in.flash->data() + (off - in.flash_base);
        if (has) {
            if (length(off) != n) return Refuse(rep, std::string("Unable to read the update journal ") + kName, in.read_file_status);
            if (JournalAgainstFlash(b, data(off), n) == 2) return Refuse(rep, NotThisBoard(), 0x35);
            // From here the journal's copy stands in for the flash, so a chunk already erased
            // still adds its former bytes to the fingerprint.
            b = data(off);
        }
        // The CRC runs on from chunk to chunk, so the ascending order of the loop is part of the
        // result.
        if (own) crc = JournalCrc(crc, b, n);
    }
    if (crc != h.Fingerprint) return Refuse(rep, NotThisBoard(), 0x35);
    for (uint32_t off = 0; off < size; off += kChunk) {
        // A record alone is not enough: where this run takes the chunk from the ROM file, the
        // file's bytes stay.
        if (rec[off / kChunk] < 0 || !from_flash[off / kChunk]) continue;
        // The first pass found each record's length equal to its chunk's, so the copy ends within
        // the image even for a short last chunk.
        std::copy(data(off), data(off) + length(off), img.begin() + off);
        js->restored.push_back(off);
    }
    for (uint16_t i = 0; i < h.Blocks; ++i)
        if (state[i] == JOURNAL_ERASE) js->unfinished.push_back(i);
    rep.notes.push_back("the journal is this board's (update options:" + OptionText(h.Options) + "): " +
                        std::to_string(js->restored.size()) + " kept 4 KB chunks come from it, " +
                        std::to_string(js->unfinished.size()) + " blocks were left erased or half-written");
    return true;
}

// Needs the js that StageWithJournal filled, the same from_flash, and rep.rows already built,
// since it edits those rows.
bool JournalRows(const JournalInput& in, const JournalStaging& js, const std::vector<bool>& from_flash,
                 PlanReport& rep) {
    if (!js.found) return true;
    const PlanTable_T& t = *in.table;
    // The blocks the passes may erase: those the plan erases should they all
    // differ from the image.
    Plan_T all;
    PlanImage_T none{0, 0};
    MakePlan(in.table, in.regions, in.options, &none, &all);
    // Only the erase set of this second plan is used; the rows in rep remain those of the real
    // plan.
    uint32_t may_erase = all.Erase;
    struct Facts {
        const JournalStaging& js;
        const std::vector<bool>& from_flash;
    } facts{js, from_flash};
    // A kept chunk that the journal holds is one the staging restored from it.
    auto chunk = [](void* ctx, uint32_t off) {
        // The lambda captures nothing and reaches its data through ctx, as the callbacks above do.
        const Facts& f = *(const Facts*)ctx;
        bool held = std::find(f.js.restored.begin(), f.js.restored.end(), off) != f.js.restored.end();
        // A kept chunk without a record gives JOURNAL_KEPT alone, one restored by the staging
        // gives both flags, and one taken from the file gives 0.
        return (uint8_t)((f.from_flash[off / kChunk] ? JOURNAL_KEPT : 0) | (held ? JOURNAL_HELD : 0));
    };
    for (uint32_t i : js.unfinished) {
        uint32_t first, end;
        JournalBlockChunks(t.StartAddr[i], t.Size[i], in.rom_disp, js.image_size, &first, &end);
        if (!JournalBlockCovered(may_erase, (uint16_t)i, first, end, chunk, &facts)) {
            std::string rom = std::filesystem::path(in.rom_path).filename().string();
            // A refused run touches nothing, so every row loses its operations, not just that of
            // the unfinished block.
            for (PlanRow& row : rep.rows) {
                row.erase = row.write = row.verify = false;
                row.fate = flashmap::Fate::kUntouched;
                row.action = flashmap::FateName(row.fate);
            }
            rep.erase_order.clear();
            // The first block not covered ends the check. The message repeats the earlier update's
            // options, not this run's, because those are what finishes the block.
            return Refuse(rep,
                          "Block 0x" + Hex8(t.StartAddr[i]) +
                              " was left unfinished by an earlier update: finish it with TORLEK " + rom +
                              OptionText(js.options),
                          0x36);
        }
    }
    for (PlanRow& row : rep.rows) {
        bool restored = false;
        // One restored chunk is enough to mark the row, even if the block spans several.
        EachChunk(in, js.image_size, row.index, [&](uint32_t off) {
            restored = restored || std::find(js.restored.begin(), js.restored.end(), off) != js.restored.end();
        });
        bool unfinished = std::find(js.unfinished.begin(), js.unfinished.end(), row.index) != js.unfinished.end();
        std::string why;
        if (unfinished) why = "left erased or half-written by an earlier update: this run finishes it";
        if (restored) why += std::string(why.empty() ? "" : "; ") + "kept bytes restored from the journal";
        // A reason the plan already gave stays in front, and the journal's is added after a
        // semicolon.
        if (!why.empty()) row.why = row.why.empty() ? why : row.why + "; " + why;
    }
    return true;
}

}  // namespace torlek::romtool
