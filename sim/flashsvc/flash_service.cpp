#include "flashsvc/flash_service.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "flashsvc/content.h"
#include "lh5enc.h"
#include "romkit/romkit.h"
#include "text/hex.h"

namespace torlek::sim::flash {

using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The failed commands listed in the report; later ones are only counted.
constexpr size_t kMaxFailedListed = 256;

// The report's addresses and bytes: "0x" and all their digits.
std::string Hex8(uint32_t v) { return text::Hex0x(v, 8); }
std::string Hex2(uint8_t v) { return text::Hex0x(v, 2); }

// Puts the value together byte by byte, lowest byte first, so neither the alignment of p nor the
// host's byte order matters: 00 04 00 00 gives 0x400.
uint32_t Get32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void Set32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

// An address of flash-incomplete.json as SaveState writes it: "0x" and 1 to 8
// hexadecimal digits.
bool ParseAddress(const std::string& s, uint32_t* addr) {
    // The upper limit of 10 characters leaves at most eight digits, which is what keeps the shifts
    // below from pushing bits out of 32.
    if (s.size() < 3 || s.size() > 10 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
    uint32_t v = 0;
    for (size_t i = 2; i < s.size(); ++i) {
        char c = s[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        // Each digit moves the earlier ones up four bits: "0x1F" gives 1, then 1 << 4 | 15 = 31.
        v = v << 4 | (uint32_t)d;
    }
    *addr = v;
    return true;
}

// A folder or device is no file to read: its size means nothing, and reading
// it fails.
std::vector<uint8_t> ReadWholeFile(const std::string& path, bool* ok) {
    std::error_code ec;
    *ok = fs::is_regular_file(path, ec);
    if (!*ok) return {};
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    *ok = (bool)in;
    if (!in) return {};
    std::streamoff n = in.tellg();
    in.seekg(0);
    // Grown a piece at a time, each piece cleared and then read: a part's
    // image is megabytes, and clearing them all at once before the read is
    // a pass over them for nothing (the C library's large fills are REP STOSB).
    constexpr size_t kPiece = 2048;
    const size_t size = n > 0 ? (size_t)n : 0;
    std::vector<uint8_t> bytes;
    bytes.reserve(size);
    *ok = true;
    while (bytes.size() < size && *ok) {
        size_t at = bytes.size(), k = std::min(kPiece, size - at);
        bytes.resize(at + k);
        in.read(reinterpret_cast<char*>(bytes.data() + at), (std::streamsize)k);
        *ok = !in.bad() && in.gcount() == (std::streamsize)k;
    }
    return bytes;
}

// The part's contents from the profile: an image file, a ROM builder
// description, or the generated default contents.
std::vector<uint8_t> MakeContents(const FlashProfile& p) {
    // A ROM description wins over a named image, and generated contents are used when the profile
    // has neither.
    if (p.rom.is_object()) {
        std::vector<uint8_t> bytes;
        try {
            bytes = romkit::Build(p.rom, [](const std::vector<uint8_t>& d) { return lh5enc::Compress(d); });
        } catch (const romkit::BuildError& e) {
            Bad("flash.rom", e.what());
        }
        // The part is replaced as one vector, so a built image must match its size exactly; it is
        // neither padded nor cut.
        if (bytes.size() != p.size())
            Bad("flash.rom", "the image holds " + std::to_string(bytes.size()) + " bytes; the part holds " +
                                 std::to_string(p.size()));
        return bytes;
    }
    if (p.image.empty()) return GenerateContents(p);
    bool ok;
    std::vector<uint8_t> bytes = ReadWholeFile(p.image, &ok);
    if (!ok) Bad("flash.image", "cannot read " + p.image);
    if (bytes.size() != p.size())
        Bad("flash.image", p.image + " holds " + std::to_string(bytes.size()) + " bytes; the part holds " +
                               std::to_string(p.size()) + " (" + std::to_string(p.size_kb) + " KB)");
    return bytes;
}

}  // namespace

// One SMI command as OnSmiCommand decodes it. The fields from the record stay zero until the
// record is known to lie inside memory.
struct FlashService::Command {
    // Starts at 1 in each run; the failure list and the power loss entry use it to name the
    // command.
    uint64_t seq;
    Kind kind;
    uint8_t code;
    bool addressed;      // read, erase, write: the record's FlashAddr counts
    uint32_t rec;        // physical address of the SMI data block
    uint32_t address;    // FlashAddr
    uint32_t size;       // DataSize
    uint32_t buffer;     // BufPhyAddr
    uint32_t checksum;   // DataChkSum
};

// The combined result of the planned faults that match one command. Match fills it before the
// command runs, so that OnSmiCommand can decide whether to run it at all.
struct FlashService::Effects {
    // Unset means the command is executed; a value, even 0, replaces the execution.
    std::optional<uint8_t> status;
    std::string status_field;
    bool bad_checksum = false;
    bool corrupt = false;
    std::optional<FaultPlan::When> power;
    std::string power_field;
    uint16_t key = 0;
};

FlashService::FlashService(const json& section, const std::string& profile_dir)
    : FlashService(ParseFlashSection(section, profile_dir)) {}

// The BIOS image and the chip are built from profile_, so profile_ must stay declared before them
// in the class: members are initialized in the order of declaration.
FlashService::FlashService(FlashProfile profile)
    : profile_(std::move(profile)), bios_(profile_), chip_(profile_.base(), profile_.size()) {
    // One counter for each planned fault, at the same index as the fault; Match relies on the two
    // vectors having equal length.
    fault_matches_.assign(profile_.faults.size(), 0);
    // A named image must be there and of the right size from the start.
    if (!profile_.image.empty()) SetContents(MakeContents(profile_), profile_.image);
}

// Const because reading accessors need it, hence the mutable chip and flag. The flag is cleared
// last, so if making the contents throws, the next call tries again.
void FlashService::Materialize() const {
    if (!contents_pending_) return;
    chip_.bytes() = MakeContents(profile_);
    contents_pending_ = false;
}

// Damage to the part outlives a restart, so incomplete_ and cuts_ are deliberately not among the
// members reset here. Clearing start_ makes the next command take a new snapshot.
void FlashService::InstallBios(uint8_t* mem, size_t size) {
    bios_.Install(mem, size);
    enabled_ = false;
    power_lost_ = false;
    pressed_key_ = 0;
    seq_ = 0;
    for (auto& c : counts_) c = 0;
    fault_matches_.assign(profile_.faults.size(), 0);
    failed_ = json::array();
    failed_not_listed_ = 0;
    erased_.clear();
    start_.clear();
    written_kb_.clear();
    read_through_.clear();
    read_kb_.clear();
    sequence_.clear();
    power_loss_ = nullptr;
}

// Goes through the whole fault list, since several faults may hit the same command, and counts
// matches as it goes. It must therefore run once for a command, or the nth counts would drift.
FlashService::Effects FlashService::Match(const Command& c) {
    Effects fx;
    for (size_t i = 0; i < profile_.faults.size(); ++i) {
        const FaultPlan& f = profile_.faults[i];
        if (f.kind && *f.kind != c.kind) continue;
        // A fault tied to an address or block can't match an enable, a disable or an unknown code,
        // whose FlashAddr has no meaning.
        if ((f.address || f.block) && !c.addressed) continue;
        if (f.address && *f.address != c.address) continue;
        if (f.block && !f.block->Contains(c.address)) continue;
        // Counted before the nth test, so nth numbers the matching commands: with nth 3 the first
        // two matches pass by, the third takes effect and the fourth doesn't.
        ++fault_matches_[i];
        if (f.nth && fault_matches_[i] != *f.nth) continue;
        switch (f.effect) {
            case FaultPlan::Effect::kStatus:
                // The first matching fault in the profile's order sets the status; later ones
                // leave it and its field name alone.
                if (!fx.status) fx.status = f.status, fx.status_field = f.field;
                break;
            case FaultPlan::Effect::kBadChecksum: fx.bad_checksum = true; break;
            case FaultPlan::Effect::kCorrupt: fx.corrupt = true; break;
            case FaultPlan::Effect::kPowerLoss:
                // A loss during the command outranks one after it, whichever comes first in the
                // list, because a command that was cut has no "after".
                if (!fx.power || f.when == FaultPlan::When::kDuring) fx.power = f.when, fx.power_field = f.field;
                break;
            case FaultPlan::Effect::kKey: fx.key = f.key; break;
        }
    }
    return fx;
}

// Numbers and counts the command before any check, so refused and failed commands appear in the
// totals, the sequence and the modeled time too.
void FlashService::OnSmiCommand(uint8_t code, uint8_t* mem, size_t size) {
    if (power_lost_) return;
    Materialize();
    // Taken before the first command can change anything; ModeledTime compares the final contents
    // with it.
    if (start_.empty()) start_ = chip_.bytes();
    Command c{};
    c.seq = ++seq_;
    c.kind = KindOf(code);
    c.code = code;
    c.addressed = c.kind == Kind::kRead || c.kind == Kind::kErase || c.kind == Kind::kWrite;
    c.rec = bios_.record_phys();
    ++counts_[(unsigned)c.kind];
    // Extends the current run or opens a new one: enable, read, read, read becomes (enable, 1),
    // (read, 3).
    if (sequence_.empty() || sequence_.back().first != c.kind) sequence_.push_back({c.kind, 0});
    ++sequence_.back().second;
    // Added in 64 bits so that a record near 4 GB can't wrap round and pass. There is no Status
    // byte to write in this case, and the command doesn't reach Match, so it doesn't count towards
    // a fault's nth.
    if ((uint64_t)c.rec + kRecSize > size) {
        Failed(c, 0, "the SMI data block at " + Hex8(c.rec) + " lies outside the board's memory");
        return;
    }
    uint8_t* rec = mem + c.rec;
    c.buffer = Get32(rec + kRecBufPhyAddr);
    c.address = Get32(rec + kRecFlashAddr);
    c.size = Get32(rec + kRecDataSize);
    c.checksum = Get32(rec + kRecDataChkSum);

    // Needs the FlashAddr just read, as faults may select by address or block.
    Effects fx = Match(c);
    // An unset power never equals kDuring. When a status fault matches as well, the command is not
    // started and the part stays as it was.
    if (fx.power == FaultPlan::When::kDuring) {
        // The command starts and the power goes: no status is ever written.
        if (!fx.status) Execute(c, mem, size, fx, true);
        LosePower(c, "during", fx.power_field);
        return;
    }
    Result r;
    if (fx.status) {
        // The BIOS refuses the command: nothing happens but the status.
        r.status = *fx.status;
        r.reason = "planned fault " + fx.status_field;
    } else {
        r = Execute(c, mem, size, fx, false);
    }
    // Written after the command has run, because the result isn't known earlier; a successful read
    // has by then stored its checksum in the same record.
    rec[kRecStatus] = r.status;
    // The reason, not the status, marks a failure: a planned status is listed even when it is 0,
    // while an enable that answers with a value other than kStatusRefused is not.
    if (!r.reason.empty()) Failed(c, r.status, r.reason);
    if (fx.key) pressed_key_ = fx.key;
    if (fx.power) LosePower(c, "after", fx.power_field);
}

// Handles enable, disable and unknown codes first, since they don't depend on the flash being
// enabled, then refuses the rest unless it is. With partial set, an erase or write does half its
// work and the caller discards the result.
FlashService::Result FlashService::Execute(const Command& c, uint8_t* mem, size_t size, const Effects& fx,
                                           bool partial) {
    switch (c.kind) {
        case Kind::kEnable:
            if (profile_.enable_status == kStatusRefused)
                return {kStatusRefused, "the BIOS refuses to enable the flash (flash.enable_status is 1)"};
            // Any enable_status other than kStatusRefused still enables the flash, and the program
            // sees that value.
            enabled_ = true;
            return {profile_.enable_status, ""};
        case Kind::kDisable:
            if (!enabled_) return {kStatusNotEnabled, "disable while the flash is not enabled"};
            enabled_ = false;
            return {};
        case Kind::kOther:
            return {kStatusUnknownCommand, "unknown command code " + Hex2(c.code)};
        default:
            break;
    }
    if (!enabled_) return {kStatusNotEnabled, std::string(KindName(c.kind)) + " while the flash is not enabled"};
    switch (c.kind) {
        // A read cut by a power loss leaves no trace: the buffer, the checksum and the read
        // records stay as they were.
        case Kind::kRead: return partial ? Result{} : Read(c, mem, size, fx);
        case Kind::kErase: return Erase(c, partial);
        default: return Write(c, mem, size, partial);
    }
}

namespace {

// The 1 KB transfer buffer must be memory the BIOS can reach below 1 MB.
bool BufferUsable(uint32_t buffer, size_t mem_size) {
    // In 32 bits a buffer at 0xFFFFFC00 would end at 0 and pass; in 64 bits it ends at 0x100000000
    // and is refused.
    uint64_t end = (uint64_t)buffer + kXferSize;
    return end <= kOneMb && end <= mem_size;
}

std::string BufferProblem(uint32_t buffer) {
    return "transfer buffer at physical " + Hex8(buffer) + " is not 1 KB of the board's memory below 1 MB";
}

}  // namespace

// Checks size, range and buffer before touching memory, so a refused read leaves the buffer and
// DataChkSum alone. Unlike a write, a read may start off a kilobyte boundary.
FlashService::Result FlashService::Read(const Command& c, uint8_t* mem, size_t size, const Effects& fx) {
    if (c.size != kXferSize) return {kStatusBadRange, "read of " + Hex8(c.size) + " bytes; a read moves 1024"};
    if (!chip_.Holds(c.address, kXferSize))
        return {kStatusBadRange, "read at " + Hex8(c.address) + ", outside the flash (" + Hex8(chip_.base()) + ".." +
                                     Hex8(chip_.base() + chip_.size() - 1) + ")"};
    if (!BufferUsable(c.buffer, size)) return {kStatusBadBuffer, BufferProblem(c.buffer)};
    uint8_t* buf = mem + c.buffer;
    // The copy is what a planned corruption alters, never the part itself. The byte hit follows
    // from the address: a read at 0x1400 is kilobyte 5, so byte 5 of the buffer changes.
    std::memcpy(buf, chip_.At(c.address), kXferSize);
    // A corrupted read-back: one bit of the kilobyte flips on its way out,
    // and the checksum is taken over what arrives.
    if (fx.corrupt) buf[(c.address / kXferSize) % kXferSize] ^= 0x10;
    // Counts a corrupted read like a good one, as NoteRead judges the block by the part's contents
    // and not by the buffer.
    NoteRead(c.address);
    uint32_t sum = TransferChecksum(buf);
    // The complement differs from the true sum in all bits, so it can't match by chance.
    if (fx.bad_checksum) sum = ~sum;
    Set32(mem + c.rec + kRecDataChkSum, sum);
    return {};
}

// Erases exactly one block of the profile's table; a range over several blocks, or a part of one,
// is refused before anything changes.
FlashService::Result FlashService::Erase(const Command& c, bool partial) {
    if (profile_.write_protected()) return {kStatusWriteProtected, "erase while the flash is write-protected"};
    int index = profile_.BlockAt(c.address);
    if (index < 0 || profile_.blocks[(size_t)index].size != c.size)
        return {kStatusBadRange, "erase of " + Hex8(c.size) + " bytes at " + Hex8(c.address) +
                                     ": an erase must name a block's start and its size"};
    const Block& b = profile_.blocks[(size_t)index];
    // Power lost during an erase leaves the first half of the block erased.
    chip_.Erase(b.start, partial ? b.size / 2 : b.size);
    // Even a whole erase leaves the block unfinished, as its new data is still to come.
    MarkIncomplete(b.start, false);
    // A cut erase replaces whatever cut was noted for the block; a whole erase removes it, because
    // no torn bytes are left.
    if (partial) cuts_[b.start] = Cut{true, 0};
    else cuts_.erase(b.start);
    // Cut erases are left out, so they show neither in the report's erased list nor as erase time
    // in ModeledTime.
    if (!partial) erased_.push_back(b.start);
    return {};
}

// All checks come before Program, so a refused write changes no byte. The checksum is compared
// before the erased state, so a damaged buffer is reported as such and not as a missing erase.
FlashService::Result FlashService::Write(const Command& c, uint8_t* mem, size_t size, bool partial) {
    if (profile_.write_protected()) return {kStatusWriteProtected, "write while the flash is write-protected"};
    if (c.size != kXferSize) return {kStatusBadRange, "write of " + Hex8(c.size) + " bytes; a write moves 1024"};
    if (c.address % kXferSize || !chip_.Holds(c.address, kXferSize))
        return {kStatusBadRange, "write at " + Hex8(c.address) + ": not a kilobyte boundary inside the flash (" +
                                     Hex8(chip_.base()) + ".." + Hex8(chip_.base() + chip_.size() - 1) + ")"};
    if (!BufferUsable(c.buffer, size)) return {kStatusBadBuffer, BufferProblem(c.buffer)};
    const uint8_t* buf = mem + c.buffer;
    uint32_t sum = TransferChecksum(buf);
    if (sum != c.checksum)
        return {kStatusBadChecksum, "write at " + Hex8(c.address) + ": DataChkSum " + Hex8(c.checksum) +
                                        ", the buffer's checksum is " + Hex8(sum)};
    // Programming can clear bits but not set them: 0xF0 can become 0x30, but not 0xF1. A negative
    // result means that the whole kilobyte can be programmed.
    int64_t bad = chip_.FirstUnprogrammable(c.address, buf, kXferSize);
    if (bad >= 0) {
        uint32_t at = c.address + (uint32_t)bad;
        return {kStatusNotErased, "write at " + Hex8(c.address) + ": flash byte " + Hex8(at) + " holds " +
                                      Hex2(*chip_.At(at)) + ", which cannot become " + Hex2(buf[bad]) +
                                      " without an erase"};
    }
    // Power lost during a write leaves the first half of the kilobyte programmed.
    chip_.Program(c.address, buf, partial ? kXferSize / 2 : kXferSize);
    // A cut write makes its block unfinished even if the block was complete before.
    MarkIncomplete(c.address, !partial);
    {
        // A cut write leaves its kilobyte torn only when the half it did not
        // program was to hold something else than erased bytes.
        uint32_t start = profile_.blocks[(size_t)profile_.BlockHolding(c.address)].start;
        bool undone = false;
        for (uint32_t i = kXferSize / 2; i < kXferSize && !undone; ++i) undone = buf[i] != 0xFF;
        // Looked up after MarkIncomplete, which may have removed this entry; an iterator taken
        // earlier could be dangling.
        auto cut = cuts_.find(start);
        // A whole write clears a write cut at the same kilobyte only. A cut erase stays noted,
        // since one kilobyte doesn't repair the block, until its last kilobyte is written or it is
        // erased whole.
        if (partial && undone) cuts_[start] = Cut{false, c.address};
        else if (!partial && cut != cuts_.end() && !cut->second.erase && cut->second.at == c.address) cuts_.erase(cut);
    }
    if (!partial) {
        int index = profile_.BlockHolding(c.address);
        ++written_kb_[profile_.blocks[(size_t)index].start];
    }
    return {};
}

// Takes the write of a block's last kilobyte as its completion, without checking the others. For a
// 64 KB block at 0xFFFE0000 that is the write at 0xFFFEFC00, which ends at 0xFFFF0000.
void FlashService::MarkIncomplete(uint32_t addr, bool done) {
    int index = profile_.BlockHolding(addr);
    if (index < 0) return;
    const Block& b = profile_.blocks[(size_t)index];
    // The contents have changed, so earlier reads prove nothing and a read-through must begin
    // again.
    read_through_.erase(b.start);
    if (!done) {
        incomplete_.insert(b.start);
    } else if (addr + kXferSize == b.end()) {
        incomplete_.erase(b.start);
        cuts_.erase(b.start);
    }
}

// A block the program has read through, every kilobyte in order (its
// comparison or its verify), holds what the program wants: a difference would
// have stopped the reads or led to an erase.
void FlashService::NoteRead(uint32_t addr) {
    int index = profile_.BlockHolding(addr);
    if (index < 0) return;
    const Block& b = profile_.blocks[(size_t)index];
    ++read_kb_[b.start];
    // A block not seen before starts at 0, the same as one whose read-through was broken off.
    uint32_t& got = read_through_[b.start];
    if (addr == b.start) got = 0;
    // Reads at offsets 0 and 0x400 bring got to 0x800; a read at 0xC00 then breaks the order, and
    // only a read at the block's start can begin anew.
    if (addr != b.start + got) {
        got = 0;
        return;
    }
    got += kXferSize;
    // The comparison that found a block left unfinished equal to the image
    // shows it finished; but a save reads every block through as well, so
    // the contents decide: a block still blank, or still showing where its
    // erase or write was cut, stays unfinished however often it is read.
    if (got == b.size && !Blank(b) && !Torn(b)) {
        incomplete_.erase(b.start);
        cuts_.erase(b.start);
    }
}

namespace {
bool Erased(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0xFF) return false;
    return true;
}
}  // namespace

// For a write cut at 0xFFFE0400 this looks at 0xFFFE0600 to 0xFFFE07FF, the half that was not
// programmed. Once data stands there the cut no longer shows, even while its entry is still in
// cuts_.
bool FlashService::Torn(const Block& b) const {
    auto cut = cuts_.find(b.start);
    if (cut == cuts_.end()) return false;
    if (cut->second.erase) return true;
    return Erased(chip_.At(cut->second.at + kXferSize / 2), kXferSize / 2);
}

bool FlashService::Blank(const Block& b) const { return Erased(chip_.At(b.start), b.size); }

// Keeps the report bounded: of 300 failures the first 256 are listed and 44 only counted.
void FlashService::Failed(const Command& c, uint8_t status, const std::string& reason) {
    if (failed_.size() >= kMaxFailedListed) {
        ++failed_not_listed_;
        return;
    }
    json e = {{"seq", c.seq},
              {"kind", KindName(c.kind)},
              {"code", Hex2(c.code)},
              {"address", c.addressed ? json(Hex8(c.address)) : json(nullptr)},
              {"status", status},
              {"reason", reason}};
    failed_.push_back(std::move(e));
}

// The contents are left as the command left them. Dropping enabled_ matches a board without power,
// and OnSmiCommand ignores further commands until InstallBios.
void FlashService::LosePower(const Command& c, const std::string& when, const std::string& field) {
    power_lost_ = true;
    enabled_ = false;
    power_loss_ = {{"seq", c.seq},
                   {"kind", KindName(c.kind)},
                   {"address", c.addressed ? json(Hex8(c.address)) : json(nullptr)},
                   {"when", when},
                   {"fault", field}};
}

// The run's time on the part: every erase, kilobyte written and kilobyte
// read at the profile's figures, and every SMI command's round trip; and the
// least an update to the same final contents takes: an erase and a write of
// every block whose contents changed, with their commands, and no reads; and
// the least a safe update takes, which also knows the flash before it acts
// and what it wrote after: that much, a read of every block of the part, and
// a read-back of every block it changed.
json FlashService::ModeledTime(uint64_t commands) const {
    const FlashProfile::Timing& t = profile_.timing;
    auto erase_us = [&](uint32_t size) { return (uint64_t)t.erase_us_per_64k * std::max<uint32_t>(1, (size + 0xFFFF) >> 16); };
    auto block_size = [&](uint32_t start) {
        for (const Block& b : profile_.blocks)
            if (b.start == start) return b.size;
        return 0u;
    };
    uint64_t us = commands * t.smi_us + counts_[(unsigned)Kind::kWrite] * (uint64_t)t.program_us_per_kb +
                  counts_[(unsigned)Kind::kRead] * (uint64_t)t.read_us_per_kb;
    for (uint32_t a : erased_) us += erase_us(block_size(a));
    uint64_t bound = 0, read_kb = 0;
    const std::vector<uint8_t>& now = chip_.bytes();
    if (start_.size() == now.size())
        for (const Block& b : profile_.blocks) {
            size_t off = b.start - profile_.base();
            if (std::equal(start_.begin() + off, start_.begin() + off + b.size, now.begin() + off)) continue;
            uint64_t kb = (b.size + 1023) / 1024;
            bound += erase_us(b.size) + kb * t.program_us_per_kb + (1 + kb) * t.smi_us;
            read_kb += kb;
        }
    // Nothing changed, nothing to know: the safe bound is 0 as the other.
    uint64_t safe = bound;
    if (bound) {
        for (const Block& b : profile_.blocks) read_kb += (b.size + 1023) / 1024;
        safe += read_kb * (t.read_us_per_kb + t.smi_us);
    }
    return {{"modeled_ms", us / 1000}, {"lower_bound_ms", bound / 1000}, {"safe_bound_ms", safe / 1000}};
}

json FlashService::Report() const {
    json counts = json::object();
    uint64_t total = 0;
    for (unsigned k = 0; k < kKinds; ++k) {
        counts[KindName((Kind)k)] = counts_[k];
        total += counts_[k];
    }
    json erased = json::array();
    for (uint32_t a : erased_) erased.push_back(Hex8(a));
    json written = json::object();
    for (const auto& [start, kb] : written_kb_) written[Hex8(start)] = kb;
    json r = {{"commands", counts},
              {"total", total},
              {"failed", failed_},
              {"failed_not_listed", failed_not_listed_},
              {"erased", erased},
              {"written_kb", written},
              {"enabled", enabled_},
              {"power_lost", power_lost_}};
    if (power_lost_) r["power_loss"] = power_loss_;
    // Whether the board would still start, judged from the contents of its
    // boot block (the table's boot blocks, else the last block) and of its
    // descriptor region: none of their blocks blank, and none left unfinished
    // by an erase or a write that no later write or matching comparison has
    // completed.
    Materialize();
    json incomplete = json::array();
    bool boot_ok = true, descriptor_ok = true;
    size_t n = profile_.blocks.size();
    // The count is held to the number of blocks, and without a boot count the last block alone is
    // taken.
    size_t boot = profile_.boot_blocks ? std::min<size_t>(profile_.boot_blocks, n) : 1;
    for (size_t i = 0; i < n; ++i) {
        const Block& b = profile_.blocks[i];
        bool unfinished = incomplete_.count(b.start) != 0;
        if (unfinished) incomplete.push_back(Hex8(b.start));
        bool bad = unfinished || Blank(b);
        // Selects the last blocks of the table: with 8 blocks and 2 boot blocks, those at index 6
        // and 7.
        if (bad && i + boot >= n) boot_ok = false;
        // An overlap test on ranges whose end is exclusive, so a block that merely touches the
        // region doesn't count. Without a descriptor region descriptor_ok stays true.
        if (bad && profile_.descriptor && b.start < profile_.descriptor->descriptor.end() &&
            profile_.descriptor->descriptor.start < b.end())
            descriptor_ok = false;
    }
    json read = json::object();
    for (const auto& [start, kb] : read_kb_) read[Hex8(start)] = kb;
    r["read_kb"] = read;
    json sequence = json::array();
    for (const auto& [kind, count] : sequence_) sequence.push_back(json::array({KindName(kind), count}));
    r["sequence"] = sequence;
    r["incomplete"] = incomplete;
    r["time"] = ModeledTime(total);
    r["boot_block_intact"] = boot_ok;
    r["descriptor_intact"] = descriptor_ok;
    r["would_start"] = boot_ok && descriptor_ok;
    return r;
}

// Checks the size before changing anything. Clearing the pending flag keeps a later Materialize
// from replacing these bytes with the profile's contents.
void FlashService::SetContents(std::vector<uint8_t> bytes, const std::string& what) {
    if (bytes.size() != chip_.size())
        throw FlashStateError(what + ": " + std::to_string(bytes.size()) + " bytes, but the board's flash holds " +
                              std::to_string(chip_.size()) + " (" + std::to_string(chip_.size() / 1024) + " KB)");
    chip_.bytes() = std::move(bytes);
    contents_pending_ = false;
}

// Without flash.bin the other two files aren't looked at, and the profile's contents stay in use.
// The lists are replaced after the contents, so an exception from one of them leaves the new
// contents in place.
bool FlashService::LoadState(const std::string& dir) {
    if (dir.empty()) return false;
    fs::path path = fs::path(dir) / kStateFile;
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st)) return false;
    if (!fs::is_regular_file(st)) throw FlashStateError(path.string() + ": not a regular file");
    bool ok;
    std::vector<uint8_t> bytes = ReadWholeFile(path.string(), &ok);
    if (!ok) throw FlashStateError(path.string() + ": cannot be read");
    SetContents(std::move(bytes), path.string());
    incomplete_.clear();
    const std::string inc = (fs::path(dir) / kIncompleteFile).string();
    // A state JSON file, when it is there (null when not).
    auto read_json = [&](const std::string& file) {
        fs::file_status fst = fs::status(file, ec);
        if (!fs::exists(fst)) return json();
        if (!fs::is_regular_file(fst)) throw FlashStateError(file + ": not a regular file");
        std::vector<uint8_t> text = ReadWholeFile(file, &ok);
        if (!ok) throw FlashStateError(file + ": cannot be read");
        // With exceptions off, malformed text gives a discarded value, which is neither null, a
        // list nor an object, so the callers' type checks reject it.
        json j = json::parse(text.begin(), text.end(), nullptr, false);
        if (j.is_null()) return json(json::value_t::discarded);  // "null": neither a list nor an object
        return j;
    };
    json list = read_json(inc);
    if (!list.is_null() && !list.is_array()) throw FlashStateError(inc + ": not a list");
    for (const json& a : list.is_array() ? list : json::array()) {
        uint32_t addr;
        if (!a.is_string() || !ParseAddress(a.get<std::string>(), &addr))
            throw FlashStateError(inc + ": " + a.dump() + " is not a flash address (\"0x\" and 1 to 8 hex digits)");
        incomplete_.insert(addr);
    }
    cuts_.clear();
    const std::string cuts = (fs::path(dir) / kCutsFile).string();
    json map = read_json(cuts);
    if (map.is_null()) return true;
    if (!map.is_object()) throw FlashStateError(cuts + ": not an object");
    for (auto it = map.begin(); it != map.end(); ++it) {
        // For an erase, at stays 0 and so passes the kilobyte test below.
        uint32_t block, at = 0;
        bool erase = it.value() == "erase";
        if (!ParseAddress(it.key(), &block) ||
            !(erase || (it.value().is_string() && ParseAddress(it.value().get<std::string>(), &at))))
            throw FlashStateError(cuts + ": \"" + it.key() + "\": " + it.value().dump() +
                                  " is not a block and \"erase\" or the address of a write");
        int index = profile_.BlockAt(block);
        // A write's kilobyte must lie in the block it is filed under and on a kilobyte boundary,
        // because Torn reads the part at that address without checking it again.
        if (index < 0 || (!erase && profile_.BlockHolding(at) != index) || at % kXferSize)
            throw FlashStateError(cuts + ": \"" + it.key() + "\": no block of this flash, or a write outside it");
        cuts_[block] = Cut{erase, at};
    }
    return true;
}

// Writes the contents first and the two lists after them; LoadState reads all three back. Making
// pending contents first means flash.bin always gets the full size that SetContents demands.
void FlashService::SaveState(const std::string& dir) const {
    if (dir.empty()) return;
    Materialize();
    fs::path folder(dir);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw FlashStateError(folder.string() + ": cannot create the state folder: " + ec.message());
    fs::path path = folder / kStateFile;
    // In the same folder as its target, so the rename stays within one file system and the old
    // flash.bin remains until the new one is complete.
    fs::path tmp = folder / (std::string(kStateFile) + ".tmp");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(chip_.bytes().data()), (std::streamsize)chip_.size());
        // Closed before the test, because buffered bytes may fail to reach the disk only at this
        // point.
        out.close();
        if (!out) {
            fs::remove(tmp, ec);
            throw FlashStateError(tmp.string() + ": cannot be written");
        }
    }
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        throw FlashStateError(path.string() + ": cannot be replaced");
    }
    fs::path cuts = folder / kCutsFile;
    if (cuts_.empty()) {
        // A file from an earlier save would bring back cuts that have since been repaired.
        // Removing a file that isn't there is no error.
        fs::remove(cuts, ec);
    } else {
        json map = json::object();
        for (const auto& [block, cut] : cuts_) map[Hex8(block)] = cut.erase ? json("erase") : json(Hex8(cut.at));
        std::ofstream(cuts) << map.dump() << "\n";
    }
    fs::path inc = folder / kIncompleteFile;
    // As with the cuts, an empty list means no file, which LoadState reads as nothing unfinished.
    if (incomplete_.empty()) {
        fs::remove(inc, ec);
    } else {
        json list = json::array();
        for (uint32_t a : incomplete_) list.push_back(Hex8(a));
        std::ofstream(inc) << list.dump() << "\n";
    }
}

}  // namespace torlek::sim::flash
