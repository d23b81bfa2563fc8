// The update journal in a plan (see plan_journal.h): the file read and judged
// by the program's own rules (src/flash/journalfmt.h); this module gathers
// what they need and explains the outcome.
#include "plan_journal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "bytes/vector_source.h"
#include "flash/journalfmt.h"
#include "text/hex.h"
#include "flash/refusal.h"

namespace torlek::romtool {
namespace {

const uint32_t kChunk = JOURNAL_CHUNK;

// The journal's records: per 4 KB chunk of the image, the file position of
// its record's data (the last one that holds it), 0 for none.
void NoteRecord(void* ctx, uint16_t, uint32_t chunk, uint32_t data) { (*(std::vector<uint32_t>*)ctx)[chunk] = data; }

// Callback for JournalOfBoard, which gets the board's table as ctx: the start address goes in
// block[0], the size in block[1].
void TableBlock(void* ctx, uint16_t i, uint32_t* block) {
    const PlanTable_T& t = *(const PlanTable_T*)ctx;
    block[0] = t.StartAddr[i];
    block[1] = t.Size[i];
}

using text::Hex8;

// Callers join the result straight to the text before it, without adding a space.
std::string OptionText(uint32_t o) {
    char text[JOURNAL_OPT_TEXT];
    JournalOptionText(o, text, sizeof text);
    return text;
}

}  // namespace

std::string RefusalSaid(const char* fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::string s = text;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

namespace {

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

// The names DOS finds for "TK*.JNL" in a folder, in the folder's order.
std::vector<std::filesystem::path> JournalFiles(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        std::string n = e.path().filename().string();
        for (char& c : n) c = (char)std::toupper((unsigned char)c);
        if (e.is_regular_file(ec) && n.size() == 12 && n.compare(0, 2, "TK") == 0 && n.compare(8, 4, ".JNL") == 0)
            found.push_back(e.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// One journal file, read and judged as the program judges it.
struct Candidate {
    std::vector<uint8_t> bytes;
    JournalHead_T h{};
    uint8_t state[JOURNAL_MAX_BLOCKS] = {};
    std::vector<uint32_t> rec;  // per chunk: its record's data position, 0 none
};

}  // namespace

bool StageWithJournal(const JournalInput& in, std::vector<uint8_t>& img, const std::vector<bool>& from_flash,
                      PlanReport& rep, JournalStaging* js) {
    namespace fs = std::filesystem;
    const uint32_t size = (uint32_t)img.size(), chunks = (size + kChunk - 1) / kChunk;
    const PlanTable_T& t = *in.table;
    std::string id = in.rom_id;
    id.resize(8, '\0');
    uint16_t blocks = t.NumBlocks < JOURNAL_MAX_BLOCKS ? t.NumBlocks : (uint16_t)JOURNAL_MAX_BLOCKS;
    // The first journal that fits no board but shows a kept chunk of this one
    // cut short, and how (JournalJudge).
    std::string suspect;
    uint8_t why = 0;
    for (const fs::path& path : JournalFiles(fs::path(in.rom_path).parent_path())) {
        const std::string name = "\\" + path.filename().string();
        std::ifstream file(path, std::ios::binary);
        Candidate c;
        c.bytes.assign((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        c.rec.assign(chunks, 0);
        ByteSource src = VectorSource(c.bytes);
        bool failed = false;
        uint32_t addr[JOURNAL_MAX_BLOCKS], bsize[JOURNAL_MAX_BLOCKS];
        uint8_t r = JournalParse(&src, &failed, chunks, &c.h, c.state, addr, bsize, NoteRecord, &c.rec);
        if (r == JOURNAL_ABSENT) {
            rep.notes.push_back(name.substr(1) + (c.h.Cut ? ": a journal cut short before any block was begun: the run removes it"
                                                          : ": no journal: left alone"));
            continue;
        }
        bool model = c.h.Blocks != JOURNAL_NO_HEAD &&
                     JournalOfBoard(&c.h, addr, bsize, id.data(), size, blocks, TableBlock, (void*)&t);
        if (r == JOURNAL_DAMAGED && (model || c.h.Blocks == JOURNAL_NO_HEAD))
            return Refuse(rep, RefusalSaid(REFUSAL_TEXT(JOURNAL_UNREADABLE), name.c_str()), in.read_file_status);
        if (r != JOURNAL_SOUND || !model) {
            rep.notes.push_back(name.substr(1) + ": another model's update journal: left alone");
            continue;
        }
        if (!c.h.Updates) {
            rep.notes.push_back(name.substr(1) + ": an update journal in which no update was begun: the run removes it");
            continue;
        }
        // The program's judgement: every record of a chunk the latest update
        // keeps on the flash or cut short there, and the own bytes (the
        // record's where there is one) summing to its fingerprint.
        const uint32_t o = c.h.Options;
        auto data = [&](uint32_t off) { return c.bytes.data() + c.rec[off / kChunk]; };
        auto length = [&](uint32_t off) { return JournalGet32(data(off) - 8); };
        struct Reads {
            const JournalInput& in;
            Candidate& c;
            const uint8_t* flash;
            bool record_short;  // the record a load failed on holds another length
            uint32_t off;
        } rd{in, c, nullptr, false, 0};
        JournalChunks_T io;
        io.record = [](void* ctx, uint32_t off) { return ((Reads*)ctx)->c.rec[off / kChunk]; };
        io.load = [](void* ctx, uint32_t off, uint32_t n, uint32_t rec) -> uint8_t {
            Reads& r = *(Reads*)ctx;
            r.off = off;
            if (off < r.in.flash_base || off - r.in.flash_base + n > r.in.flash->size()) return 0;
            r.flash = r.in.flash->data() + (off - r.in.flash_base);
            r.record_short = rec && JournalGet32(r.c.bytes.data() + rec - 8) != n;
            return !r.record_short;
        };
        io.against = [](void* ctx, uint32_t n) {
            Reads& r = *(Reads*)ctx;
            return JournalAgainstFlash(r.flash, r.c.bytes.data() + r.c.rec[r.off / kChunk], n);
        };
        io.crc = [](void* ctx, uint32_t crc, uint8_t record, uint32_t n) {
            Reads& r = *(Reads*)ctx;
            return JournalCrc(crc, record ? r.c.bytes.data() + r.c.rec[r.off / kChunk] : r.flash, n);
        };
        io.ctx = &rd;
        const uint8_t v = JournalOwnership(&c.h, in.regions, size, &io);
        if (v == JOURNAL_UNLOADED) {
            if (rd.record_short)
                return Refuse(rep, RefusalSaid(REFUSAL_TEXT(JOURNAL_UNREADABLE), name.c_str()), in.read_file_status);
            return Refuse(rep, RefusalSaid(REFUSAL_TEXT(READ_FLASH), (unsigned long)rd.off), in.read_flash_status);
        }
        if (v != JOURNAL_OURS) {
            if (v != JOURNAL_OTHERS && !why) why = v, suspect = name;
            else rep.notes.push_back(name.substr(1) + ": another board's update journal: left alone");
            continue;
        }
        js->found = true;
        js->image_size = size;
        js->options = o;
        js->rom_file = c.h.RomFile;
        js->name = name;
        for (uint32_t off = 0; off < size; off += kChunk) {
            if (!c.rec[off / kChunk] || !from_flash[off / kChunk]) continue;
            std::copy(data(off), data(off) + length(off), img.begin() + off);
            js->restored.push_back(off);
        }
        for (uint16_t i = 0; i < c.h.Blocks; ++i)
            if (c.state[i] == JOURNAL_ERASE) js->unfinished.push_back(i);
        rep.notes.push_back(name.substr(1) + " is this board's update journal, of an earlier update (TORLEK " + c.h.RomFile +
                            OptionText(o) + ") " +
                            (js->unfinished.empty() ? "whose every block was finished or never begun"
                                                    : "that did not finish") +
                            ": " + std::to_string(js->restored.size()) + " kept 4 KB chunks come from it, " +
                            std::to_string(js->unfinished.size()) + " blocks were left erased or half-written");
        return true;
    }
    // None is this board's, but one shows a kept chunk of it cut short: lost
    // kept copies (damage), or kept bytes changed since.
    if (why == JOURNAL_LOST)
        return Refuse(rep, RefusalSaid(REFUSAL_TEXT(JOURNAL_UNREADABLE), suspect.c_str()), in.read_file_status);
    if (why == JOURNAL_CHANGED)
        return Refuse(rep, RefusalSaid(REFUSAL_TEXT(JOURNAL_FOREIGN), suspect.c_str()), in.foreign_status);
    return true;
}

bool JournalRows(const JournalInput& in, const JournalStaging& js, const std::vector<bool>& from_flash,
                 PlanReport& rep) {
    if (!js.found) return true;
    const PlanTable_T& t = *in.table;
    // The blocks the passes may erase: those the plan erases should they all
    // differ from the image.
    Plan_T all;
    PlanImage_T none{0, 0};
    MakePlan(in.table, in.regions, in.options, &none, &all);
    uint32_t may_erase = all.Erase;
    struct Facts {
        const JournalStaging& js;
        const std::vector<bool>& from_flash;
    } facts{js, from_flash};
    // A kept chunk that the journal holds is one the staging restored from it.
    auto chunk = [](void* ctx, uint32_t off) {
        const Facts& f = *(const Facts*)ctx;
        bool held = std::find(f.js.restored.begin(), f.js.restored.end(), off) != f.js.restored.end();
        return (uint8_t)((f.from_flash[off / kChunk] ? JOURNAL_KEPT : 0) | (held ? JOURNAL_HELD : 0));
    };
    for (uint32_t i : js.unfinished) {
        uint32_t first, end;
        JournalBlockChunks(t.StartAddr[i], t.Size[i], in.rom_disp, js.image_size, &first, &end);
        if (!JournalBlockCovered(may_erase, (uint16_t)i, first, end, chunk, &facts)) {
            for (PlanRow& row : rep.rows) {
                row.erase = row.write = row.verify = false;
                row.fate = flashmap::Fate::kUntouched;
                row.action = flashmap::FateName(row.fate);
            }
            rep.erase_order.clear();
            return Refuse(rep,
                          RefusalSaid(REFUSAL_TEXT(JOURNAL_UNFINISHED), (unsigned long)t.StartAddr[i],
                                      js.rom_file.c_str(), OptionText(js.options).c_str()),
                          in.unfinished_status);
        }
    }
    for (PlanRow& row : rep.rows) {
        bool restored = false;
        EachChunk(in, js.image_size, row.index, [&](uint32_t off) {
            restored = restored || std::find(js.restored.begin(), js.restored.end(), off) != js.restored.end();
        });
        bool unfinished = std::find(js.unfinished.begin(), js.unfinished.end(), row.index) != js.unfinished.end();
        std::string why;
        if (unfinished) why = "left erased or half-written by an earlier update: this run finishes it";
        if (restored) why += std::string(why.empty() ? "" : "; ") + "kept bytes restored from the journal";
        if (!why.empty()) row.why = row.why.empty() ? why : row.why + "; " + why;
    }
    return true;
}

}  // namespace torlek::romtool
