/*
 * Turns the JSON "flash" section of a board profile into a FlashProfile, reporting a wrong field
 * by its path through Bad. ParseFlashSection lays the section over the default board and then
 * reads the result field by field, with helpers for the nested lists and ranges. The order of the
 * reads matters, because later defaults come from earlier results: the size fixes the address
 * range, the blocks tile it, the boot blocks are counted from its top, and the NVRAM defaults to
 * the run below them. Planned faults come last, since they look up blocks in the finished table.
 */
#include "flashsvc/profile.h"

#include "flashsvc/flash_service.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <sstream>

namespace torlek::sim::flash {

using json = nlohmann::json;

namespace {

constexpr uint32_t k64K = 0x10000;
constexpr uint32_t k128K = 0x20000;

std::string Hex(uint64_t v) {
    std::ostringstream os;
    os << "0x" << std::hex << std::uppercase << v;
    return os.str();
}

std::string Indexed(const std::string& path, size_t i) { return path + "[" + std::to_string(i) + "]"; }

// The limit of 0xFFFF matches the 16-bit result, as these offsets lie within one real-mode
// segment.
uint16_t Offset(Fields& f, uint16_t def) { return (uint16_t)f.Num("offset", def, 0xFFFF); }

// Accepts bytes 0x20 to 0x7E and counts the length in bytes. An empty string passes, so a caller
// that needs text must test for that itself, as the vendor record does.
void Ascii(const std::string& s, const std::string& field, size_t max) {
    if (s.size() > max) Bad(field, "longer than " + std::to_string(max) + " characters");
    for (unsigned char c : s)
        if (c < 0x20 || c >= 0x7F) Bad(field, "holds a character that is not printable ASCII");
}

// A number range {start, size}.
Range ReadRange(const json& v, const std::string& path) {
    // Checks only that both fields are there and fit 32 bits. Limits such as a non-zero size or a
    // place inside the part are up to the caller, as with the NVRAM range.
    Fields f = ObjectAt(v, path);
    Range r;
    // Both fields are required, so the 0 passed to Num below never serves as a real default.
    if (!f.Has("start")) Bad(f.Path("start"), "missing");
    if (!f.Has("size")) Bad(f.Path("size"), "missing");
    r.start = (uint32_t)f.Num("start", 0, 0xFFFFFFFFu);
    r.size = (uint32_t)f.Num("size", 0, 0xFFFFFFFFu);
    f.Comment();
    f.Finish();
    return r;
}

// The default block layout: the largest of 64 KB down to 1 KB that needs at
// most 32 blocks, else 32 equal blocks.
std::vector<Block> DefaultBlocks(const FlashProfile& p) {
    uint32_t size = p.size();
    uint32_t unit = 0;
    // Goes from large to small, so the first fit gives the fewest blocks. A 1024 KB part gets 16
    // blocks of 64 KB; a 100 KB part is not divisible by 64, 32, 16 or 8 KB and gets 25 blocks of
    // 4 KB.
    for (uint32_t b = k64K; b >= kXferSize; b /= 2)
        if (size % b == 0 && size / b <= kMaxBlocks) {
            unit = b;
            break;
        }
    // Reached by parts too large for 32 blocks of 64 KB, among others: 4096 KB gives 32 blocks of
    // 128 KB. The unit must still be a whole number of transfers, so 33 KB fails here, as 1056
    // bytes is not a multiple of 1024.
    if (unit == 0 && size % kMaxBlocks == 0 && (size / kMaxBlocks) % kXferSize == 0) unit = size / kMaxBlocks;
    if (unit == 0)
        Bad("flash.blocks", "no default layout for a part of " + std::to_string(p.size_kb) + " KB; list the blocks");
    std::vector<Block> blocks;
    // The unit divides the size exactly, so the last block ends at top().
    for (uint32_t a = p.base(); a < p.top(); a += unit) blocks.push_back({a, unit});
    return blocks;
}

// Lays the listed entries end to end from base(), so the profile gives sizes and counts but no
// addresses. For a 1024 KB part, 15 blocks of 65536 followed by 2 of 32768 make 960 + 64 KB and
// fill it exactly. Needs size_kb to be set in p already.
std::vector<Block> ReadBlocks(const json& v, const FlashProfile& p) {
    const std::string path = "flash.blocks";
    if (!v.is_array() || v.empty()) Bad(path, "must be a non-empty list of {\"size\", \"count\"}");
    std::vector<Block> blocks;
    // Kept in 64 bits so that adding a size of up to 0xFFFFFFFF cannot wrap and slip past the test
    // against top().
    uint64_t addr = p.base();
    for (size_t i = 0; i < v.size(); ++i) {
        Fields f = ObjectAt(v[i], Indexed(path, i));
        if (!f.Has("size")) Bad(f.Path("size"), "missing");
        uint32_t size = (uint32_t)f.Num("size", 0, 0xFFFFFFFFu);
        uint32_t count = (uint32_t)f.Num("count", 1, kMaxBlocks);
        f.Comment();
        f.Finish();
        if (size == 0) Bad(f.Path("size"), "must not be 0");
        if (size % kXferSize) Bad(f.Path("size"), "not a multiple of 1024");
        if (count == 0) Bad(f.Path("count"), "must not be 0");
        for (uint32_t k = 0; k < count; ++k) {
            // The limit on "count" bounds one entry only; this test bounds the total over all
            // entries.
            if (blocks.size() == kMaxBlocks) Bad(path, "more than 32 blocks (the BIOS's table holds 32)");
            if (addr + size > p.top())
                Bad(f.path(), "runs past the end of the part (" + std::to_string(p.size_kb) + " KB)");
            blocks.push_back({(uint32_t)addr, size});
            addr += size;
        }
    }
    // An overrun was refused in the loop, so a mismatch here means that the blocks stop short of
    // the top.
    if (addr != p.top())
        Bad(path, "the blocks cover " + std::to_string((addr - p.base()) / 1024) + " KB of the part's " +
                      std::to_string(p.size_kb) + " KB");
    return blocks;
}

// The smallest number of blocks below `end_index` (exclusive) that make at
// least 128 KB (fewer when the table runs out), and their size.
void RunBelow(const std::vector<Block>& blocks, size_t end_index, size_t* count, uint32_t* bytes) {
    *count = 0;
    *bytes = 0;
    // Walks down from the block just under end_index and takes whole blocks, so the total may
    // exceed 128 KB. Blocks of 64 KB give 2; a table ending in 64, 32, 8, 8 and 16 KB gives 5. An
    // end_index of 0 leaves both results at 0.
    while (*count < end_index && *bytes < k128K) {
        ++*count;
        *bytes += blocks[end_index - *count].size;
    }
}

// An absent table yields the caller's default; a given one must be complete, as there is no
// merging of single bytes.
std::vector<uint8_t> ReadTable(Fields& f, const std::vector<uint8_t>& def) {
    const json* v = f.Take("table");
    if (!v) return def;
    std::vector<uint8_t> t = Bytes(*v, f.Path("table"));
    if (t.size() != kCmosTableSize)
        Bad(f.Path("table"), "holds " + std::to_string(t.size()) + " bytes; a defaults table has 212");
    return t;
}

// Reads one planned fault. A filter that is not given stays unset and so does not narrow the
// match, while exactly one effect must be chosen. The blocks of p must be final, because "block"
// is resolved against them here.
FaultPlan ReadFault(const json& v, size_t i, const FlashProfile& p) {
    FaultPlan plan;
    plan.field = Indexed("flash.faults", i);
    Fields f = ObjectAt(v, plan.field);
    std::string command = f.Str("command", "any");
    // The order must follow enum Kind, because the index of the matching name is cast to the kind.
    static const char* const kNames[] = {"enable", "read", "erase", "write", "disable", "other"};
    if (command != "any") {
        bool known = false;
        for (unsigned k = 0; k < kKinds; ++k)
            if (command == kNames[k]) plan.kind = (Kind)k, known = true;
        if (!known) Bad(f.Path("command"), "\"" + command + "\" is not one of any, enable, read, erase, write, disable, other");
    }
    // With "any" the kind stays unset, and that counts as addressed, since reads, erases and
    // writes are among the commands it covers.
    bool addressed = !plan.kind || *plan.kind == Kind::kRead || *plan.kind == Kind::kErase ||
                     *plan.kind == Kind::kWrite;
    if (const json* n = f.Take("nth")) {
        plan.nth = (uint32_t)Number(*n, f.Path("nth"), 0xFFFFFFFFu);
        if (*plan.nth == 0) Bad(f.Path("nth"), "counts from 1");
    }
    if (const json* a = f.Take("address")) {
        if (!addressed) Bad(f.Path("address"), "a " + command + " command carries no flash address");
        plan.address = (uint32_t)Number(*a, f.Path("address"), 0xFFFFFFFFu);
    }
    if (const json* b = f.Take("block")) {
        if (!addressed) Bad(f.Path("block"), "a " + command + " command carries no flash address");
        uint32_t start = (uint32_t)Number(*b, f.Path("block"), 0xFFFFFFFFu);
        // Only the exact start of a block is accepted, not an address further inside it. The
        // indexing below relies on Bad not returning, as index is -1 on failure.
        int index = p.BlockAt(start);
        if (index < 0) Bad(f.Path("block"), Hex(start) + " is not the start of a block");
        plan.block = p.blocks[(size_t)index];
    }
    // Counts the effects given. A later one overwrites plan.effect, so the test after the last
    // field is what keeps two effects from silently becoming one.
    int effects = 0;
    if (const json* s = f.Take("status")) {
        ++effects;
        plan.effect = FaultPlan::Effect::kStatus;
        plan.status = (uint8_t)Number(*s, f.Path("status"), 0xFF);
        if (plan.status == 0) Bad(f.Path("status"), "0 is success; a planned status must be 1 to 255");
    }
    for (const char* key : {"bad_checksum", "corrupt"}) {
        const json* e = f.Take(key);
        if (!e) continue;
        // An explicit false is refused rather than taken as absent.
        if (!Bool(*e, f.Path(key))) Bad(f.Path(key), "give true, or leave the field out");
        // The command must be named as "read"; leaving it at "any" is refused as well.
        if (!plan.kind || *plan.kind != Kind::kRead) Bad(f.Path(key), "applies to \"command\": \"read\" only");
        ++effects;
        plan.effect = std::string(key) == "corrupt" ? FaultPlan::Effect::kCorrupt : FaultPlan::Effect::kBadChecksum;
    }
    if (const json* w = f.Take("power_loss")) {
        ++effects;
        plan.effect = FaultPlan::Effect::kPowerLoss;
        std::string when = String(*w, f.Path("power_loss"));
        if (when == "after") plan.when = FaultPlan::When::kAfter;
        else if (when == "during") plan.when = FaultPlan::When::kDuring;
        else Bad(f.Path("power_loss"), "must be \"after\" or \"during\"");
    }
    if (const json* k = f.Take("key")) {
        ++effects;
        plan.effect = FaultPlan::Effect::kKey;
        std::string key = String(*k, f.Path("key"));
        if (key == "ctrl_c") plan.key = 0x03;
        else if (key == "ctrl_break") plan.key = kKeyCtrlBreak;
        else Bad(f.Path("key"), "must be \"ctrl_c\" or \"ctrl_break\"");
    }
    f.Comment();
    f.Finish();
    // Catches a fault with no effect too, which would otherwise pass as the default kStatus with
    // status 1.
    if (effects != 1)
        Bad(plan.field, "needs exactly one of \"status\", \"bad_checksum\", \"corrupt\", \"power_loss\", \"key\"");
    return plan;
}

// The section laid over the default board's: a field the section gives
// replaces the default board's, a record object it gives changes only the
// record's fields it names. Values of the default board that follow from a
// field the section changes are left out, so that they are derived again from
// the section as on a board of its own: the layout from another part size, the
// boot blocks from other blocks, the NVRAM from other boot blocks, the extra
// table from another NVRAM, the ROM image from another size or from an image
// file or a seed of generated contents.
json OverDefaultBoard(const json& section) {
    if (!section.is_object()) return section;  // the reader names the error
    json base = FlashService::DefaultFlashSection();
    auto given = [&](const char* key) { return section.contains(key); };
    // Erases from the default board only. A key that the section gives itself comes back in the
    // merge loop below, so the drops must run before that loop.
    auto drop = [&](std::initializer_list<const char*> keys) {
        for (const char* k : keys) base.erase(k);
    };
    // Compares converted numbers, so stating the default size again, even as text, drops nothing.
    // The given() test must come first, because indexing a const json object with a missing key is
    // undefined.
    if (given("size_kb") && Number(section["size_kb"], "flash.size_kb", 0xFFFF) !=
                                Number(base["size_kb"], "flash.size_kb", 0xFFFF))
        drop({"part_name", "blocks", "boot_blocks", "boot_block_size", "nvram", "misc_blocks", "me_info",
              "descriptor", "rom"});
    // Each rule also drops what depends on the dropped values, so a change of blocks alone reaches
    // down to the extra table.
    if (given("blocks")) drop({"boot_blocks", "boot_block_size", "nvram", "misc_blocks"});
    if (given("boot_blocks")) drop({"boot_block_size", "nvram", "misc_blocks"});
    if (given("nvram")) drop({"misc_blocks"});
    // A null image names no file and keeps the default ROM description. With a real image the
    // description has to go, because the parser refuses a profile that holds both.
    if ((given("image") && !section["image"].is_null()) || given("seed")) drop({"rom"});
    // Objects not named here, such as "timing", are replaced whole, and the fields they leave out
    // take the parser's own defaults.
    static const char* const kRecords[] = {"header",  "tables",        "rom_id",           "me_info",
                                           "descriptor", "write_protect", "optimal_defaults", "failsafe_defaults",
                                           "vendor"};
    for (auto it = section.begin(); it != section.end(); ++it) {
        bool record = std::find(std::begin(kRecords), std::end(kRecords), it.key()) != std::end(kRecords);
        // Indexing creates a null slot for a key that is absent or was dropped, so a record given
        // there is taken whole instead of merged.
        json& slot = base[it.key()];
        if (record && slot.is_object() && it.value().is_object()) {
            // Merges one level deep: a nested value such as the failsafe "lists" replaces the
            // default one entirely. A null record does not come here; it overwrites the slot and
            // later reads as "no record".
            for (auto f = it.value().begin(); f != it.value().end(); ++f) slot[f.key()] = f.value();
        } else {
            slot = it.value();
        }
    }
    return base;
}

}  // namespace

// Gives the same spellings that ReadFault accepts for "command"; keep the two in step.
const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::kEnable: return "enable";
        case Kind::kRead: return "read";
        case Kind::kErase: return "erase";
        case Kind::kWrite: return "write";
        case Kind::kDisable: return "disable";
        case Kind::kOther: break;
    }
    return "other";
}

Kind KindOf(uint8_t code) {
    switch (code) {
        case 0x20: return Kind::kEnable;
        case 0x21: return Kind::kRead;
        case 0x22: return Kind::kErase;
        case 0x23: return Kind::kWrite;
        case 0x24: return Kind::kDisable;
        default: return Kind::kOther;
    }
}

// An address inside a block but past its start gives -1; BlockHolding is the lookup for those.
int FlashProfile::BlockAt(uint32_t addr) const {
    for (size_t i = 0; i < blocks.size(); ++i)
        if (blocks[i].start == addr) return (int)i;
    return -1;
}

// The blocks tile the part without overlap, so at most one can match; -1 means that the address is
// outside the part.
int FlashProfile::BlockHolding(uint32_t addr) const {
    for (size_t i = 0; i < blocks.size(); ++i)
        if (blocks[i].Contains(addr)) return (int)i;
    return -1;
}

FlashProfile ParseFlashSection(const json& section, const std::string& profile_dir) {
    // No section, or an empty one, is the built-in default board; a section
    // starts from it.
    const json sec = section.is_null() ? FlashService::DefaultFlashSection() : OverDefaultBoard(section);
    Fields f = ObjectAt(sec, "flash");
    FlashProfile p;
    f.Comment();

    // The limit of 0xFFFF KB keeps size() at or below 0x3FFFC00 bytes, so the multiplication by
    // 1024 cannot overflow 32 bits.
    p.size_kb = (uint32_t)f.Num("size_kb", 1024, 0xFFFF);
    if (p.size_kb == 0) Bad("flash.size_kb", "must not be 0");
    p.part_name = f.Str("part_name", "SPI " + std::to_string(p.size_kb) + "K");
    Ascii(p.part_name, "flash.part_name", 63);

    const json* blocks = f.Take("blocks");
    p.blocks = blocks ? ReadBlocks(*blocks, p) : DefaultBlocks(p);

    size_t def_boot;
    uint32_t def_boot_bytes;
    // The default boot area is the run of at least 128 KB at the top of the part: 2 blocks on a
    // part of 64 KB blocks.
    RunBelow(p.blocks, p.blocks.size(), &def_boot, &def_boot_bytes);
    p.boot_blocks = (uint16_t)f.Num("boot_blocks", def_boot, p.blocks.size());
    uint32_t boot_bytes = 0;
    // The limit on boot_blocks keeps this start index from going below zero. Summing again,
    // instead of using the default run's size, makes the default boot_block_size follow a count
    // given in the profile.
    for (size_t i = p.blocks.size() - p.boot_blocks; i < p.blocks.size(); ++i) boot_bytes += p.blocks[i].size;
    // A given size is not compared with the sum, since the published tables may disagree with the
    // part.
    p.boot_block_size = (uint32_t)f.Num("boot_block_size", boot_bytes, 0xFFFFFFFFu);

    if (const json* v = f.Take("nvram")) {
        // Null means a board without NVRAM and leaves p.nvram unset; only an absent field leads to
        // the derived range below.
        if (!v->is_null()) {
            Range r = ReadRange(*v, "flash.nvram");
            if (r.size == 0) Bad("flash.nvram.size", "must not be 0 (give null for a board without NVRAM)");
            if (r.start < p.base() || r.end() > p.top()) Bad("flash.nvram", "lies outside the part");
            p.nvram = r;
        }
    } else {
        size_t n;
        uint32_t bytes;
        // The default NVRAM is the next run below the boot blocks. With 16 blocks of 64 KB and 2
        // boot blocks, below is 14 and n is 2, which gives start 0xC0000 and size 0x20000. If the
        // boot blocks take up the whole table, n is 0 and there is no NVRAM.
        size_t below = p.blocks.size() - p.boot_blocks;
        RunBelow(p.blocks, below, &n, &bytes);
        if (n > 0) p.nvram = Range{p.blocks[below - n].start, bytes};
    }
    if (const json* v = f.Take("misc_blocks")) {
        if (!v->is_array()) Bad("flash.misc_blocks", "must be a list of {\"start\", \"size\"}");
        if (v->size() > kMaxMiscBlocks) Bad("flash.misc_blocks", "more than 2 entries (the BIOS's table holds 2)");
        for (size_t i = 0; i < v->size(); ++i) p.misc_blocks.push_back(ReadRange((*v)[i], Indexed("flash.misc_blocks", i)));
    } else if (p.nvram) {
        // By default the extra table holds just the NVRAM area, and it stays empty on a board
        // without one.
        p.misc_blocks.push_back(*p.nvram);
    }

    if (const json* v = f.Take("header")) {
        Fields h = ObjectAt(*v, "flash.header");
        p.signature = h.Str("signature", "$ASF");
        if (p.signature != "$ASF" && p.signature != "$AAF") Bad(h.Path("signature"), "must be \"$ASF\" or \"$AAF\"");
        p.header_offset = Offset(h, 0xA000);
        p.data_distance = (uint8_t)h.Num("data_distance", 0x10, 0xFF);
        h.Comment();
        h.Finish();
    } else {
        // Needed because the member starts at 0; the signature and data distance already hold
        // their defaults from the struct.
        p.header_offset = 0xA000;
    }
    if (p.data_distance < 14) Bad("flash.header.data_distance", "must be at least 14 (the header's own length)");
    if (const json* v = f.Take("timing")) {
        Fields tf = ObjectAt(*v, "flash.timing");
        FlashProfile::Timing& tm = p.timing;
        // Each current value is passed as the default, so a field left out keeps the figure from
        // the struct. The limit is 100 seconds.
        tm.erase_us_per_64k = (uint32_t)tf.Num("erase_us_per_64k", tm.erase_us_per_64k, 100000000);
        tm.program_us_per_kb = (uint32_t)tf.Num("program_us_per_kb", tm.program_us_per_kb, 100000000);
        tm.read_us_per_kb = (uint32_t)tf.Num("read_us_per_kb", tm.read_us_per_kb, 100000000);
        tm.smi_us = (uint32_t)tf.Num("smi_us", tm.smi_us, 100000000);
        tf.Comment();
        tf.Finish();
    }
    p.smi_port = (uint16_t)f.Num("smi_port", 0xB0, 0xFFFF);
    p.enable_status = (uint8_t)f.Num("enable_status", 0, 0xFF);
    p.info_segment = (uint16_t)f.Num("info_segment", 0xE000, 0xFFFF);

    FlashProfile::Tables& t = p.tables;
    // Must be set before the section is read, because the reads below use the current values as
    // their defaults.
    t = {0xA040, 0xA050, 0xA060, 0xA0A0, 0xA100, 0xA210};
    if (const json* v = f.Take("tables")) {
        Fields tf = ObjectAt(*v, "flash.tables");
        t.flash_found = (uint16_t)tf.Num("flash_found", t.flash_found, 0xFFFF);
        t.flash_support = (uint16_t)tf.Num("flash_support", t.flash_support, 0xFFFF);
        t.part_string = (uint16_t)tf.Num("part_string", t.part_string, 0xFFFF);
        t.routines = (uint16_t)tf.Num("routines", t.routines, 0xFFFF);
        t.block_info = (uint16_t)tf.Num("block_info", t.block_info, 0xFFFF);
        t.misc_info = (uint16_t)tf.Num("misc_info", t.misc_info, 0xFFFF);
        tf.Comment();
        tf.Finish();
    }

    // Optional records: absent = the default record, null = none.
    auto record = [&](const char* key, bool by_default, auto read) {
        // Three cases: null gives no record; an absent key gives one only if by_default is set,
        // read from an empty object so that each field takes its default; an object is read as
        // given.
        const json* v = f.Take(key);
        static const json kDefault = json::object();
        if (v && v->is_null()) return;
        if (!v && !by_default) return;
        Fields rf = ObjectAt(v ? *v : kDefault, std::string("flash.") + key);
        read(rf);
        rf.Comment();
        rf.Finish();
    };
    // Parts of at least 1 MB get the me_info and descriptor records by default; a smaller part has
    // them only if the profile gives them.
    const bool large = p.size() >= kOneMb;
    record("rom_id", true, [&](Fields& r) {
        FlashProfile::RomId id;
        id.id = r.Str("id", "ZXB10108");
        if (id.id.size() != 8) Bad(r.Path("id"), "must be exactly 8 characters");
        // The length is already settled above, so this call matters for the character test.
        Ascii(id.id, r.Path("id"), 8);
        id.offset = Offset(r, 0xA300);
        p.rom_id = id;
    });
    record("me_info", large, [&](Fields& r) {
        FlashProfile::MeInfo me;
        me.version = (uint8_t)r.Num("version", 0x07, 0xFF);
        me.offset = Offset(r, 0xA320);
        p.me_info = me;
    });
    record("descriptor", large, [&](Fields& r) {
        FlashProfile::Descriptor d;
        d.offset = Offset(r, 0xA340);
        // The default layout scales with the part. For 2048 KB a quarter is 0x80000: the
        // descriptor range is 0 to 0x80000, the ME range starts at 0x1000 with size 0x7F000, and
        // the noncritical range starts at 0x80000 with size 0x20000.
        uint32_t quarter = p.size() / 4;
        d.descriptor = {p.base(), quarter};
        d.me = {p.base() + 0x1000, quarter - 0x1000};
        d.noncritical = {p.base() + quarter, p.size() / 16};
        if (const json* v = r.Take("descriptor")) d.descriptor = ReadRange(*v, r.Path("descriptor"));
        if (const json* v = r.Take("me")) d.me = ReadRange(*v, r.Path("me"));
        if (const json* v = r.Take("noncritical")) d.noncritical = ReadRange(*v, r.Path("noncritical"));
        p.descriptor = d;
    });
    record("write_protect", true, [&](Fields& r) {
        FlashProfile::WriteProtect wp;
        wp.flag = (uint8_t)r.Num("flag", 0, 0xFF);
        wp.offset = Offset(r, 0xA370);
        p.write_protect = wp;
    });
    record("optimal_defaults", true, [&](Fields& r) {
        FlashProfile::Optimal o;
        o.offset = Offset(r, 0xA400);
        o.checksum = (uint8_t)r.Num("checksum", 0x5A, 0xFF);
        o.table = ReadTable(r, DefaultOptimalTable());
        o.after = (uint8_t)r.Num("after", 0, 0xFF);
        p.optimal = o;
    });
    record("failsafe_defaults", true, [&](Fields& r) {
        FlashProfile::Failsafe fs;
        fs.offset = Offset(r, 0xA500);
        fs.lists[0] = {0x0030, 0x0031, 0x0050};
        fs.lists[1] = {0x0060};
        if (const json* v = r.Take("lists")) {
            // Both lists must be given together, though either may be empty.
            if (!v->is_array() || v->size() != 2) Bad(r.Path("lists"), "must be two lists of 16-bit words");
            for (size_t k = 0; k < 2; ++k) {
                const json& list = (*v)[k];
                std::string lp = Indexed(r.Path("lists"), k);
                if (!list.is_array()) Bad(lp, "must be a list of 16-bit words");
                // Removes the default words, so a given list replaces them instead of extending
                // them.
                fs.lists[k].clear();
                for (size_t w = 0; w < list.size(); ++w) {
                    uint16_t word = (uint16_t)Number(list[w], Indexed(lp, w), 0xFFFF);
                    if (word == 0) Bad(Indexed(lp, w), "0 ends the list in the BIOS; leave it out");
                    fs.lists[k].push_back(word);
                }
            }
        }
        fs.table = ReadTable(r, DefaultFailsafeTable());
        fs.after = (uint8_t)r.Num("after", 0, 0xFF);
        p.failsafe = fs;
    });
    record("vendor", true, [&](Fields& r) {
        FlashProfile::Vendor vd;
        vd.text = r.Str("text", "(C) 2011 Zentriax Systems, Inc.");
        if (vd.text.empty()) Bad(r.Path("text"), "must not be empty");
        Ascii(vd.text, r.Path("text"), 64);
        vd.offset = Offset(r, 0xA800);
        p.vendor = vd;
    });

    if (const json* v = f.Take("image")) {
        if (!v->is_null()) {
            std::string path = String(*v, "flash.image");
            if (path.empty()) Bad("flash.image", "must not be empty (give null for the generated contents)");
            std::filesystem::path fp(path);
            // An absolute path is kept as it is, and without a profile_dir a relative one stays
            // relative.
            if (fp.is_relative() && !profile_dir.empty()) fp = std::filesystem::path(profile_dir) / fp;
            p.image = fp.string();
        }
    }
    if (const json* v = f.Take("rom")) {
        if (!v->is_null() && !v->is_object()) Bad("flash.rom", "must be a ROM builder description (an object)");
        // Relies on "image" having been read first; p.image is empty when the field is null or
        // absent.
        if (!v->is_null() && !p.image.empty()) Bad("flash.rom", "give either an image or a ROM description");
        p.rom = *v;
    }
    p.seed = (uint32_t)f.Num("seed", 0x544F524C, 0xFFFFFFFFu);

    if (const json* v = f.Take("faults")) {
        if (!v->is_array()) Bad("flash.faults", "must be a list of planned faults");
        // The index is passed along so that the plan can carry its own path, such as
        // flash.faults[2], for messages and reports.
        for (size_t i = 0; i < v->size(); ++i) p.faults.push_back(ReadFault((*v)[i], i, p));
    }
    f.Finish();
    return p;
}

}  // namespace torlek::sim::flash
