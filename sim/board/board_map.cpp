// The flash map of a simulated board.
#include "sim/board/board_map.h"

#include <cstring>
#include <map>

#include "flash/plan.h"

namespace torlek::flashmap {

using nlohmann::json;
using sim::flash::FlashProfile;

namespace {

// A flash address written as "0x000A0000" in the report; false for anything else.
bool ReportAddress(const json& v, uint32_t* out) {
    if (!v.is_string()) return false;
    const std::string s = v.get<std::string>();
    char* end = nullptr;
    unsigned long n = std::strtoul(s.c_str(), &end, 16);
    // A non-zero *end means characters were left over after the number. The empty string needs its
    // own test, because strtoul then converts nothing and still leaves end at the terminator. The
    // range test matters where unsigned long has 64 bits: "0x100000000" would otherwise be cut
    // down to address 0.
    if (s.empty() || *end || n > 0xFFFFFFFFul) return false;
    *out = (uint32_t)n;
    return true;
}

std::string Plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

namespace {

// The board's tables as the program reads them from the BIOS (the flash
// service publishes them so), before its corrections.
void TablesOf(const FlashProfile& p, PlanTable_T* t, PlanRegions_T* r) {
    *t = PlanTable_T{};
    *r = PlanRegions_T{};
    t->NumBlocks = (uint16_t)p.blocks.size();
    t->NumBootBlocks = p.boot_blocks;
    for (size_t i = 0; i < p.blocks.size() && i < PLAN_MAX_BLOCKS; ++i)
        t->StartAddr[i] = p.blocks[i].start, t->Size[i] = p.blocks[i].size;
    r->MiscNumBlocks = (uint16_t)p.misc_blocks.size();
    // An extra table without entries gives start 0, which looks like a real address; RegionsOf
    // keeps have_nvram to tell the two apart. The size below comes from a separate profile field,
    // not from this entry.
    r->NvramStart = p.misc_blocks.empty() ? 0 : p.misc_blocks[0].start;
    r->NRamSize = p.nvram ? p.nvram->size : 0;
    if (p.descriptor) {
        // Start and end as 32-bit flash addresses, as the program keeps them.
        const sim::flash::FlashProfile::Descriptor& d = *p.descriptor;
        // Each end is start plus size, the first address past the area: start 0x1000 with size
        // 0x2000 gives end 0x3000. Without a descriptor these fields keep the zeros set at the
        // top.
        r->iFDStart = d.descriptor.start, r->iFDEnd = d.descriptor.start + d.descriptor.size;
        r->MEStart = d.me.start, r->MEEnd = d.me.start + d.me.size;
        r->NonCriticalStart = d.noncritical.start, r->NonCriticalEnd = d.noncritical.start + d.noncritical.size;
    }
}

}  // namespace

// Builds local copies of the tables, has them corrected in place and keeps the values that can
// differ from the profile, which is itself left as it was.
BoardRegions RegionsOf(const FlashProfile& p) {
    BoardRegions r;
    r.have_nvram = !p.misc_blocks.empty();
    // The board's tables as values, corrected by the program's own rule.
    PlanTable_T t;
    PlanRegions_T pr;
    TablesOf(p, &t, &pr);
    // This changes t and pr through the pointers, so the reads below must come after it. The
    // returned bits tell which of the two corrections were made.
    uint16_t fixed = PlanCorrectTables(&t, &pr, p.base(), p.size(), p.boot_block_size);
    r.boot_blocks = t.NumBootBlocks;
    r.nvram_start = pr.NvramStart;
    r.nvram_size = pr.NRamSize;
    r.boot_corrected = (fixed & PLAN_FIXED_BOOT_COUNT) != 0;
    r.nvram_corrected = (fixed & PLAN_FIXED_NVRAM_START) != 0;
    return r;
}

// Puts the values kept in r over freshly built tables instead of running the correction again. r
// must therefore come from RegionsOf for the same profile, or the boot-block and NVRAM tests use
// another board's limits.
Region RegionOf(const FlashProfile& p, const BoardRegions& r, uint32_t start) {
    PlanTable_T t;
    PlanRegions_T pr;
    TablesOf(p, &t, &pr);
    t.NumBootBlocks = r.boot_blocks;
    pr.NvramStart = r.nvram_start;
    pr.NRamSize = r.nvram_size;
    RegionTests in;
    in.descriptor = PlanInRange(pr.iFDStart, pr.iFDEnd, start);
    in.me = PlanInRange(pr.MEStart, pr.MEEnd, start);
    in.noncritical = PlanInRange(pr.NonCriticalStart, pr.NonCriticalEnd, start);
    in.nvram = PlanIsNvram(&pr, start);
    in.boot_block = PlanIsBootBlock(&t, start);
    return RegionOf(in);
}

// The first match wins, so the order of the tests decides where ranges overlap. A block with `me`
// and `boot_block` set but not `descriptor` is a boot block, since `me` is looked at only inside
// the descriptor.
Region RegionOf(const RegionTests& in) {
    // The staging keeps the ME range inside the descriptor only, and the
    // non-critical area outside it.
    if (in.descriptor) return in.me ? Region::kMe : Region::kDescriptor;
    if (in.noncritical) return Region::kNonCritical;
    // Tested before NVRAM: a block that passes both tests is shown as a boot block.
    if (in.boot_block) return Region::kBootBlock;
    if (in.nvram) return Region::kNvram;
    return Region::kMainBios;
}

// Turns the names back into flags, so their order and repeats do not matter: "ME" before
// "descriptor" still gives kMe. A name that matches none of the five is ignored, and an empty list
// gives main BIOS.
Region RegionOf(const std::vector<std::string>& names) {
    RegionTests in;
    for (const std::string& n : names) {
        in.descriptor |= n == RegionName(Region::kDescriptor);
        in.me |= n == RegionName(Region::kMe);
        in.noncritical |= n == RegionName(Region::kNonCritical);
        in.nvram |= n == RegionName(Region::kNvram);
        in.boot_block |= n == RegionName(Region::kBootBlock);
    }
    return RegionOf(in);
}

std::vector<Block> BoardBlocks(const FlashProfile& p) {
    // Worked out once here, because the correction covers the whole table and each block's lookup
    // needs its result.
    BoardRegions r = RegionsOf(p);
    std::vector<Block> out;
    for (const auto& b : p.blocks) {
        Block m;
        m.address = b.start;
        m.size = b.size;
        m.region = RegionOf(p, r, b.start);
        out.push_back(m);
    }
    return out;
}

std::string PartText(const FlashProfile& p) {
    // top() is the first address past the part, hence the 1 taken off: a part whose top is 4 GB
    // shows FFFFFFFF as its last address.
    std::string s = SizeText(p.size()) + ", " + Plural(p.blocks.size(), "block", "blocks") + ", flash addresses " +
                    AddressText(p.base()) + "-" + AddressText((uint32_t)(p.top() - 1));
    if (!p.part_name.empty()) s += " (" + p.part_name + ")";
    return s;
}

FlashMap MapOfRun(const FlashProfile& p, const json& report, const std::vector<uint8_t>& flash,
                  const std::vector<uint8_t>& rom, const std::string& title, bool after_known) {
    // Works in three steps: collect from the report what happened to each block, choose one fate
    // per block from that and the flash contents, then word the outcome and the notes. Report
    // sections that are absent or of another JSON type are passed over, so a partial report still
    // gives a map.
    FlashMap map;
    map.title = title;
    map.part = PartText(p);
    map.blocks = BoardBlocks(p);
    const json smi = report.is_object() && report.contains("smi") && report["smi"].is_object() ? report["smi"] : json();

    // What the flash service saw, by block.
    std::map<uint32_t, std::string> failed, lost;
    // These maps are keyed by the start of the block, not by the address in the report, so that
    // the fate loop can look them up with Block::address.
    std::map<uint32_t, bool> touched;
    std::map<uint32_t, uint64_t> written_kb;
    auto block_of = [&](uint32_t a) { return p.BlockHolding(a); };
    if (smi.is_object()) {
        if (smi.contains("erased") && smi["erased"].is_array())
            for (const json& e : smi["erased"]) {
                uint32_t a;
                // The lookup runs only if the address was parsed, so `a` is not read unset. An
                // unreadable address and one outside the blocks both end as a negative index and
                // are skipped.
                int i = ReportAddress(e, &a) ? block_of(a) : -1;
                if (i >= 0) touched[p.blocks[(size_t)i].start] = true;
            }
        if (smi.contains("written_kb") && smi["written_kb"].is_object())
            for (auto it = smi["written_kb"].begin(); it != smi["written_kb"].end(); ++it) {
                uint32_t a;
                int i = ReportAddress(json(it.key()), &a) ? block_of(a) : -1;
                if (i < 0) continue;
                // Marked even when the amount is zero or not an integer, so such a block is later
                // judged by how much was written instead of counting as left alone.
                touched[p.blocks[(size_t)i].start] = true;
                // Amounts are added up because several addresses can fall in one block: two
                // entries of 32 KB in a 64 KB block make it whole. Negative amounts are dropped
                // before the cast to unsigned, which would make them huge.
                if (it.value().is_number_integer() && it.value().get<int64_t>() > 0)
                    written_kb[p.blocks[(size_t)i].start] += (uint64_t)it.value().get<int64_t>();
            }
        if (smi.contains("failed") && smi["failed"].is_array())
            for (const json& f : smi["failed"]) {
                uint32_t a;
                int i = f.is_object() && f.contains("address") && ReportAddress(f["address"], &a) ? block_of(a) : -1;
                if (i < 0) continue;
                std::string& note = failed[p.blocks[(size_t)i].start];
                // The first failure listed for a block gives its note; later ones do not replace
                // it.
                if (note.empty())
                    note = f.value("kind", std::string("command")) + " at " + AddressText(a) + " failed (status " +
                           std::to_string(f.value("status", 0)) + ")";
            }
        if (smi.value("power_lost", false) && smi.contains("power_loss") && smi["power_loss"].is_object()) {
            const json& pl = smi["power_loss"];
            uint32_t a;
            int i = pl.contains("address") && ReportAddress(pl["address"], &a) ? block_of(a) : -1;
            if (i >= 0)
                lost[p.blocks[(size_t)i].start] = "power lost " + pl.value("when", std::string("at")) + " the " +
                                                   pl.value("kind", std::string("command")) + " at " + AddressText(a);
        }
    }

    // The comparisons below use one offset into both buffers, so both must be exactly as large as
    // the part. This keeps memcmp inside them.
    const bool compare = !rom.empty() && rom.size() == p.size() && flash.size() == p.size();
    size_t counts[kFates] = {};
    for (Block& b : map.blocks) {
        // Flash address to buffer offset: with base 0xFFF00000, the block at 0xFFF10000 starts at
        // 0x10000.
        const uint32_t off = b.address - p.base();
        if (lost.count(b.address)) {
            // Power loss is tested first and a failed command second, so either one hides the
            // amount written to the block.
            b.fate = Fate::kPowerLost;
            b.note = lost[b.address];
        } else if (failed.count(b.address)) {
            b.fate = Fate::kFailed;
            b.note = failed[b.address];
        } else if (touched.count(b.address) && written_kb[b.address] * 1024 < b.size) {
            // With 48 KB written to a 64 KB block, 49152 is less than 65536 and the note reads "48
            // of 64 KB written". A block that was erased and got no writes has no entry in
            // written_kb; the subscript creates one with 0, which lands here too.
            b.fate = Fate::kErased;
            b.note = std::to_string(written_kb[b.address]) + " of " + std::to_string(b.size / 1024) + " KB written";
        } else if (touched.count(b.address)) {
            b.fate = Fate::kProgrammed;
            // Needs the contents after the run; with the earlier contents a difference would say
            // nothing about the programming. A mismatch adds a note but leaves the fate as
            // programmed.
            if (compare && after_known && std::memcmp(flash.data() + off, rom.data() + off, b.size) != 0)
                b.note = "does not hold the ROM file's bytes";
        } else if (!compare) {
            // Without a ROM image of the part's size, equal and kept blocks cannot be told apart.
            b.fate = Fate::kUntouched;
        } else {
            b.fate = LeftAloneFate(std::memcmp(flash.data() + off, rom.data() + off, b.size) == 0,
                                   p.write_protected() || b.region == Region::kDescriptor ||
                                       b.region == Region::kMe || b.region == Region::kNonCritical);
        }
        // Each branch above has set a fate, so the counts add up to the number of blocks. The fate
        // is used as an index and must stay below kFates.
        ++counts[(int)b.fate];
    }

    // The outcome.
    const json end = report.is_object() && report.contains("end") && report["end"].is_object() ? report["end"] : json();
    const std::string kind = end.is_object() ? end.value("kind", std::string()) : std::string();
    const std::string reason = end.is_object() ? end.value("reason", std::string()) : std::string();
    // A report without an exit status gets 255, so an "exit" ending is then not taken for a
    // success.
    const int status = report.is_object() ? report.value("exit_status", 255) : 255;
    if (kind == "exit") {
        map.outcome = "the program ended with exit status " + std::to_string(status);
        map.outcome_ok = status == 0;
    } else if (kind == "power_loss") {
        map.outcome = "the board lost power: " + reason;
        map.outcome_ok = false;
    } else if (kind == "reset") {
        map.outcome = "the board was reset: " + reason;
        // A reset counts as a good outcome whatever its reason, and the exit status is not looked
        // at.
        map.outcome_ok = true;
    } else if (kind == "fault") {
        map.outcome = "machine fault: " + reason;
        map.outcome_ok = false;
    } else {
        map.outcome = kind.empty() ? "the run did not end normally" : kind + ": " + reason;
        map.outcome_ok = false;
    }
    std::string tally;
    for (int f = 0; f < kFates; ++f) {
        if (!counts[f]) continue;
        if (!tally.empty()) tally += ", ";
        tally += std::to_string(counts[f]) + " " + FateName((Fate)f);
    }
    map.notes.push_back("blocks: " + tally);
    // BoardBlocks does not hand back the corrections it used, so they are worked out again from
    // the same profile.
    BoardRegions r = RegionsOf(p);
    if (r.boot_corrected)
        map.notes.push_back("the program took the boot-block count from the boot-block size: " +
                            std::to_string(r.boot_blocks) + " boot blocks");
    if (r.nvram_corrected)
        map.notes.push_back("the program moved the NVRAM start to " + AddressText(r.nvram_start) +
                            ", below the boot block");
    return map;
}

}  // namespace torlek::flashmap
