// The update journal in a plan (see plan_journal.h; the layout is
// src/flash/journal.cpp's).
#include "plan_journal.h"

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace torlek::romtool {
namespace {

const uint32_t kChunk = 0x1000, kHead = 64, kEntry = 16, kRecord = 16 + kChunk;
const char kName[] = "\\TORLEK.JNL";

uint32_t Get32(const std::vector<uint8_t>& v, size_t at) {
    return (uint32_t)v[at] | (uint32_t)v[at + 1] << 8 | (uint32_t)v[at + 2] << 16 | (uint32_t)v[at + 3] << 24;
}

uint32_t Crc(uint32_t crc, const uint8_t* p, size_t n) {
    crc = ~crc;
    while (n--) {
        crc ^= *p++;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string Hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

std::string OptionText(uint32_t o) {
    static const char* const kWords[] = {" /P", " /B", " /N", " /K", " /Fd", " /A"};
    std::string s;
    for (int k = 0; k < 6; ++k)
        if (o & (1u << k)) s += kWords[k];
    return s;
}

bool Refuse(PlanReport& rep, const std::string& msg, int status) {
    rep.refused = true;
    rep.refusal = msg;
    rep.exit_status = status;
    return false;
}

struct Journal {
    std::string rom_id;
    uint32_t image_size = 0, options = 0, fingerprint = 0;
    std::vector<uint32_t> addr, size, state;  // state: 0 none, 1 wait, 2 erase begun, 3 done
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> records;
};

// The whole file, checked as the program checks it; false when damaged.
bool Parse(const std::vector<uint8_t>& f, Journal* j) {
    if (f.size() < kHead || std::string(f.begin(), f.begin() + 8) != "TLKJRNL1") return false;
    if (Crc(0, f.data(), 60) != Get32(f, 60) || Get32(f, 20) != kChunk) return false;
    uint32_t blocks = Get32(f, 24), records = Get32(f, 28);
    if (blocks > PLAN_MAX_BLOCKS || records > 0xFFFF) return false;
    if (f.size() < kHead + (uint64_t)kEntry * blocks + (uint64_t)kRecord * records) return false;
    j->rom_id.assign(f.begin() + 8, f.begin() + 16);
    j->image_size = Get32(f, 16);
    j->options = Get32(f, 40);
    j->fingerprint = Get32(f, 44);
    static const char* const kStates[] = {"NONE", "WAIT", "ERAS", "DONE"};
    for (uint32_t i = 0; i < blocks; ++i) {
        size_t e = kHead + kEntry * i;
        if (Crc(0, &f[e], 8) != Get32(f, e + 8)) return false;
        int s = -1;
        for (int k = 0; k < 4; ++k)
            if (std::string(f.begin() + (long)e + 12, f.begin() + (long)e + 16) == kStates[k]) s = k;
        if (s < 0) return false;
        j->addr.push_back(Get32(f, e));
        j->size.push_back(Get32(f, e + 4));
        j->state.push_back((uint32_t)s);
    }
    for (uint32_t r = 0; r < records; ++r) {
        size_t p = kHead + kEntry * blocks + (size_t)kRecord * r;
        if (std::string(f.begin() + (long)p, f.begin() + (long)p + 4) != "KREC") return false;
        uint32_t off = Get32(f, p + 4), len = Get32(f, p + 8);
        if (off % kChunk || len == 0 || len > kChunk) return false;
        uint32_t crc = Crc(Crc(0, &f[p + 4], 8), &f[p + 16], kChunk);
        if (crc != Get32(f, p + 12)) return false;
        j->records.emplace_back(off, std::vector<uint8_t>(f.begin() + (long)p + 16, f.begin() + (long)(p + 16 + len)));
    }
    return true;
}

bool In(uint32_t s, uint32_t e, uint32_t a) { return s <= a && a < e; }

// The chunks whose own bytes name the board (keep.cpp's OwnChunk).
bool OwnChunk(const PlanRegions_T& r, uint32_t off, uint32_t o) {
    if (In(r.iFDStart, r.iFDEnd, off)) return !In(r.MEStart, r.MEEnd, off) && !(o & 0x10u);
    return In(r.NonCriticalStart, r.NonCriticalEnd, off) && !(o & 0x08u);
}

std::string NotThisBoard() {
    return std::string("The update journal ") + kName + " is another board's, or this board's kept bytes changed";
}

}  // namespace

bool StageWithJournal(const JournalInput& in, std::vector<uint8_t>& img, const std::vector<bool>& from_flash,
                      PlanReport& rep, JournalStaging* js) {
    namespace fs = std::filesystem;
    fs::path path = fs::path(in.rom_path).parent_path() / "TORLEK.JNL";
    std::ifstream file(path, std::ios::binary);
    if (!file) return true;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    js->found = true;
    rep.notes.push_back("the disk holds the update journal of an earlier update that did not finish (" +
                        path.string() + ")");
    Journal j;
    if (!Parse(bytes, &j)) return Refuse(rep, std::string("Unable to read the update journal ") + kName, 0x31);
    const PlanTable_T& t = *in.table;
    std::string id = in.rom_id;
    id.resize(8, '\0');
    bool same = j.rom_id == id && j.image_size == img.size() && j.addr.size() == t.NumBlocks;
    for (size_t i = 0; same && i < j.addr.size(); ++i) same = j.addr[i] == t.StartAddr[i] && j.size[i] == t.Size[i];
    if (!same) return Refuse(rep, NotThisBoard(), 0x35);
    js->options = j.options;
    std::vector<const std::vector<uint8_t>*> rec(img.size() / kChunk + 1, nullptr);
    for (auto& r : j.records)
        if (r.first / kChunk < rec.size()) rec[r.first / kChunk] = &r.second;
    uint32_t crc = 0;
    for (uint32_t off = 0; off < img.size(); off += kChunk) {
        const std::vector<uint8_t>* r = rec[off / kChunk];
        bool own = OwnChunk(*in.regions, off, j.options);
        if (!r && !own) continue;
        uint32_t n = (uint32_t)std::min<size_t>(kChunk, img.size() - off);
        if (off < in.flash_base || off - in.flash_base + n > in.flash->size())
            return Refuse(rep, "Unable to read block: 0x" + Hex8(off), 0x42);
        const uint8_t* f = in.flash->data() + (off - in.flash_base);
        const uint8_t* b = f;
        if (r) {
            if (r->size() != n) return Refuse(rep, std::string("Unable to read the update journal ") + kName, 0x31);
            for (uint32_t i = 0; i < n; ++i)
                if (f[i] != (*r)[i] && f[i] != 0xFF) return Refuse(rep, NotThisBoard(), 0x35);
            b = r->data();
        }
        if (own) crc = Crc(crc, b, n);
    }
    if (crc != j.fingerprint) return Refuse(rep, NotThisBoard(), 0x35);
    for (uint32_t off = 0; off < img.size(); off += kChunk) {
        const std::vector<uint8_t>* r = rec[off / kChunk];
        if (!r || !from_flash[off / kChunk]) continue;
        std::copy(r->begin(), r->end(), img.begin() + off);
        js->restored.push_back(off);
    }
    for (size_t i = 0; i < j.state.size(); ++i)
        if (j.state[i] == 2) js->unfinished.push_back((uint32_t)i);
    rep.notes.push_back("the journal is this board's (update options:" + OptionText(j.options) + "): " +
                        std::to_string(js->restored.size()) + " kept 4 KB chunks come from it, " +
                        std::to_string(js->unfinished.size()) + " blocks were left erased or half-written");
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
    auto chunks = [&](uint16_t i, auto fn) {
        uint64_t s = (uint64_t)t.StartAddr[i] - in.rom_disp;
        for (uint64_t off = s / kChunk * kChunk; off < s + t.Size[i] && off / kChunk < from_flash.size(); off += kChunk)
            fn((uint32_t)off);
    };
    for (uint32_t i : js.unfinished) {
        bool covered = (may_erase >> i) & 1u;
        chunks((uint16_t)i, [&](uint32_t off) {
            bool restored = std::find(js.restored.begin(), js.restored.end(), off) != js.restored.end();
            if (from_flash[off / kChunk] && !restored) covered = false;
        });
        if (!covered) {
            std::string rom = std::filesystem::path(in.rom_path).filename().string();
            for (PlanRow& row : rep.rows) {
                row.erase = row.write = row.verify = false;
                row.fate = flashmap::Fate::kUntouched;
                row.action = flashmap::FateName(row.fate);
            }
            rep.erase_order.clear();
            return Refuse(rep,
                          "Block 0x" + Hex8(t.StartAddr[i]) +
                              " was left unfinished by an earlier update: finish it with TORLEK " + rom +
                              OptionText(js.options),
                          0x36);
        }
    }
    for (PlanRow& row : rep.rows) {
        bool restored = false;
        chunks(row.index, [&](uint32_t off) {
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
