// torlek-rom info: what a ROM file holds, as TORLEK reads it.
//
// The module chain is walked here with the program's own pointer rules (a
// real-mode far pointer into the top of the 1 MB address space in an image of
// at most 1 MB, a 24-bit image offset in a larger one), over the whole image
// in memory. Unlike the program, the walk goes on past a module whose sum is
// bad, so that every module is reported; it stops at a pointer that leads
// outside the image or back to a module already seen.
#include "rominfo/rominfo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "bytes/vector_source.h"
#include "flash/romchecks.h"
#include "flash/setupsearch.h"
#include "cli/cli.h"
#include "cli/paths.h"
#include "sim/board/board_map.h"
#include "sim/board/board_file.h"
#include "sds/host/lh5mem.h"
#include "text/hex.h"

namespace torlek::rominfo {

using nlohmann::json;

namespace {

// Decoded sizes above this are not believed (the decoder would have to make
// them), and the modules of one image are decoded up to this much in all.
const uint32_t kMostDecoded = 64u << 20;
// The budget is counted over one walk of the chain, from the decoded sizes the module headers
// give. It is 64 bits wide so that the running total and the next module's 32-bit size add up
// without wrapping.
const uint64_t kDecodeBudget = 256u << 20;

using text::Hex2;
using text::Hex8;

// Printable text of raw bytes: other bytes as \xNN.
std::string Printable(const std::string& s) {
    // The result is printed between double quotes, so a quote or backslash in the data is escaped
    // too: the byte 22h comes out as \x22. Reading the bytes as unsigned char keeps those from 80h
    // up out of the printable range and gives Hex2 their plain value.
    std::string o;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') o += (char)c;
        else o += "\\x" + Hex2(c);
    }
    return o;
}

// A read-only view of the file's bytes with 32-bit offsets. It keeps a reference and copies
// nothing, so the vector must outlive the view and must not change size while the view is in use.
class Image {
public:
    // The cast to 32 bits loses nothing for a file from the command line, because InfoCommand
    // refuses any file above FFFFFFF0h bytes.
    explicit Image(const std::vector<uint8_t>& b) : b_(b), n_((uint32_t)b.size()) {}
    uint32_t size() const { return n_; }
    bool small() const { return n_ <= 0x100000u; }
    // A read past the end gives 0 instead of failing, so header fields can be fetched without a
    // check each time. A 0 from here does not prove that the byte exists; where that matters,
    // callers ask Holds first.
    uint8_t At(uint64_t off) const { return off < n_ ? b_[off] : 0; }
    uint16_t Le16(uint64_t off) const { return (uint16_t)(At(off) | At(off + 1) << 8); }
    uint32_t Le32(uint64_t off) const { return Le16(off) | (uint32_t)Le16(off + 2) << 16; }
    // Written as a subtraction so that no sum can overflow: with 100 bytes, 20 bytes at 90 fail
    // because 20 > 100 - 90. The first test must stay first, since it keeps n_ - off from going
    // below zero.
    bool Holds(uint64_t off, uint64_t len) const { return off <= n_ && len <= n_ - off; }
    // The dword sum of len bytes at off; a length that is not a multiple of 4
    // takes in the whole last dword.
    uint32_t Sum(uint32_t off, uint32_t len) const {
        uint32_t s = 0;
        SumImageSpan(source(), nullptr, off, len, &s);
        return s;
    }
    // The source carries a pointer to the vector itself, so it is good only as long as the vector
    // is. The cast drops const because the context is passed as a plain void pointer.
    ByteSource source() const { return {VectorSourceGet, (void*)&b_, n_}; }
    // The image offset of the module pointer stored at `at`, or kNone, by the
    // chain's pointer rules.
    uint32_t Pointer(uint32_t at, bool first) const {
        (void)first;
        // The bytes come through At, so a pointer field cut off by the end of the image reads as
        // zeros there. The image size goes along because it decides which of the two pointer forms
        // applies.
        uint8_t p[4] = {At(at), At(at + 1), At(at + 2), At(at + 3)};
        uint32_t P = ChainPointer(n_, p);
        return P == CHAIN_NONE ? kNone : P;
    }
    // The next pointer at `at` is the end marker.
    bool End(uint32_t at) const {
        // Callers ask this before they follow the pointer, so that a proper end of the chain is
        // told apart from a pointer that leads nowhere.
        uint8_t p[4] = {At(at), At(at + 1), At(at + 2), At(at + 3)};
        return ChainEndsAt(n_, p);
    }
    const uint8_t* data() const { return b_.data(); }

private:
    const std::vector<uint8_t>& b_;
    uint32_t n_;
};


// Decodes the compressed data (8-byte header and -lh5- stream) of `len`
// bytes at `at`; false with `error` set when it cannot be used.
bool Decode(const Image& img, uint32_t at, uint32_t len, uint32_t* packed, uint32_t* decoded,
            std::vector<uint8_t>* out, std::string* error) {
    // The length counts the 8-byte header as well as the stream. Holds has to come before
    // ReadHeader, which works on the raw data pointer and has none of At's protection at the end
    // of the image.
    lh5::Header h;
    if (!img.Holds(at, len) || !lh5::ReadHeader(img.data() + at, len, &h)) {
        *error = "too short for the 8-byte header of compressed data";
        return false;
    }
    *packed = h.compsize;
    *decoded = h.origsize;
    // Both sizes have been handed back by now, so the caller can still report them for a module
    // that is refused here. A decoded size of exactly 64 MB passes.
    if (h.origsize > kMostDecoded) {
        *error = "the header gives a decoded size of " + std::to_string(h.origsize) + " bytes; not decoded";
        return false;
    }
    // A caller that only wants to know whether the data decode passes no vector; the bytes then go
    // to this local one and are dropped on return.
    std::vector<uint8_t> mine;
    if (!out) out = &mine;
    uint16_t r = lh5::DecodeToVector(img.data() + at, len, out, true);
    // A good status is not enough: the output must also have exactly the length the header
    // promised, so a stream that gives fewer bytes counts as failed.
    if (r != LH5_OK || out->size() != h.origsize) {
        *error = std::string("the -lh5- stream does not decode: ") + lh5::ResultText(r);
        return false;
    }
    return true;
}

// Fills info->chain by following module pointers from the "KYRBIOSC" header. A module header is 20
// bytes with its data behind it: the size at +0, the next pointer at +8, a 16-bit size at +0Ch,
// the type at +0Eh and the flags at +0Fh. Pointers aim at +8, not at the start, so a pointer to
// 1008h means a module at 1000h. On an early return the modules found so far stay in the list and
// c.error says why the walk stopped.
void WalkChain(const Image& img, Info* info) {
    Chain& c = info->chain;
    c.header = FindChainHeader(img.source(), nullptr);
    if (c.header == kNone) {
        c.error = "no \"KYRBIOSC\" header lies wholly inside a 64 KB piece of the image";
        return;
    }
    uint32_t P = img.Pointer(c.header + 0x12, true);
    // Names the pointer being followed, so that the checks at the top of the loop can say which
    // one was bad.
    std::string from = "the header's first-module pointer";
    // Recorded before the loop checks the place, so the report can show a first module whose
    // header does not fit in the image. A pointer below 8 has no room for the header's start and
    // counts as none.
    c.first = P == kNone || P < 8 ? kNone : P - 8;
    // Offsets of the module headers visited. Each pass must add a new one, which is what ends the
    // walk on a chain that leads back into itself.
    std::set<uint32_t> seen;
    uint64_t decoded = 0;
    for (;;) {
        // The whole 20-byte header must lie in the image before a field is read, since At would
        // otherwise supply zeros that look like real values.
        if (P == kNone || P < 8 || !img.Holds(P - 8, 20)) {
            c.error = from + " leads outside the image";
            return;
        }
        const uint32_t H = P - 8;
        if (!seen.insert(H).second) {
            c.error = from + " leads back to the module at " + Hex8(H) + ": the chain loops";
            return;
        }
        Module m;
        m.offset = H;
        m.size = img.Le32(H);
        m.size16 = img.Le16(H + 0x0C);
        m.type = img.At(H + 0x0E);
        m.flags = img.At(H + 0x0F);
        // Bit 40h exempts a module from the sum, but bit 20h, a split module, overrides it: flags
        // 00h and 60h are summed, 40h alone is not.
        m.summed = !(m.flags & 0x40) || (m.flags & 0x20);
        uint32_t last = H;  // the header whose next pointer goes on
        if (m.flags & 0x20) {
            // A split module: the pieces' data and the last piece's header.
            if (!img.Holds(H + 20, m.size)) {
                c.modules.push_back(m);
                c.error = "the first piece of the split module at " + Hex8(H) + " runs past the end of the image";
                return;
            }
            m.pieces.push_back({H, m.size});
            // For the pieces before the last only the data are summed, not their 20-byte headers.
            // The running total is also needed to work out the last piece's own length.
            uint32_t total = m.size, sum = img.Sum(H + 20, m.size);
            // Kept apart from the chain's own set: this one catches a piece pointer that leads
            // back within the same split module, including back to its first piece.
            std::set<uint32_t> pieces = {H};
            uint32_t cur = H;
            // Bit 20h in a piece's flags means another piece follows. The first piece has it set,
            // so the body runs at least once, and the loop ends with cur at the last piece.
            while (img.At(cur + 0x0F) & 0x20) {
                std::string why;
                // The end marker is tested before the pointer is decoded, so that a chain which
                // ends too early gets its own message instead of being called a bad pointer.
                uint32_t np = img.End(cur + 8) ? kNone : img.Pointer(cur + 8, false);
                if (img.End(cur + 8)) why = "its pieces end before the last one";
                else if (np == kNone || np < 8 || !img.Holds(np - 8, 20)) why = "a piece pointer leads outside the image";
                else if (!pieces.insert(np - 8).second) why = "its pieces loop";
                // From here each step runs only while no fault has been found, so cur moves on
                // only to a piece whose header lies in the image and is new.
                if (why.empty()) {
                    cur = np - 8;
                    uint32_t size = img.Le32(cur), own = size;
                    // The last piece's size field covers the whole module, not just that piece.
                    // With earlier pieces of 1000h and 800h bytes and a last size of 2000h, its
                    // own data are 2000h - 1800h = 800h bytes.
                    if (!(img.At(cur + 0x0F) & 0x20)) {
                        if (size < total) why = "the last piece's size is below the other pieces' data";
                        // When size is below total this wraps, but the reason has been set by then
                        // and the steps below, the only users of the value, are skipped.
                        own = size - total;
                    }
                    if (why.empty() && !img.Holds(cur + 20, own)) why = "a piece runs past the end of the image";
                    if (why.empty()) {
                        m.pieces.push_back({cur, own});
                        sum += img.Sum(cur + 20, own);
                        total += own;
                    }
                }
                if (!why.empty()) {
                    m.sum_ok = false;
                    c.modules.push_back(m);
                    c.error = "split module at " + Hex8(H) + ": " + why;
                    return;
                }
            }
            // After the last piece the total equals that piece's size field, the size of the whole
            // module's data.
            m.size = total;
            // The last piece's header is the one header that enters the sum. All the pieces' data
            // and these 20 bytes must add up to 0 modulo 2^32.
            m.sum = sum + img.Sum(cur, 20);
            m.sum_ok = m.sum == 0;
            last = cur;
        } else {
            m.pieces.push_back({H, m.size});
            // The sum is made in 64 bits: a size field of FFFFFFF0h plus 20 would wrap to 4 in 32
            // bits and pass as a tiny module. Once this check has passed, m.size + 20 below cannot
            // wrap.
            if (!img.Holds(H, (uint64_t)m.size + 20)) {
                m.sum_ok = false;
                c.modules.push_back(m);
                c.error = "the module at " + Hex8(H) + " (" + std::to_string(m.size) +
                          " data bytes) runs past the end of the image";
                return;
            }
            // Unlike a split module's earlier pieces, a whole module is summed with its header.
            // The sum is taken even when the flags exempt the module, but then it does not count
            // against it.
            m.sum = img.Sum(H, m.size + 20);
            m.sum_ok = !m.summed || m.sum == 0;
            // Only flags of exactly 0 mark compressed data. Any other value without bit 20h is
            // listed as stored, and split modules are not decoded in this walk.
            if (m.flags == 0) {
                m.compressed = true;
                lh5::Header h;
                // The header is looked at first so that the budget is checked before any decoding.
                // With 200 MB counted so far, a module of 60 MB would reach 260 MB and is skipped;
                // it adds nothing to the count, so a smaller one after it may still be decoded. A
                // header that cannot be read falls through to Decode, which supplies the error
                // text.
                if (lh5::ReadHeader(img.data() + H + 20, m.size, &h) && decoded + h.origsize > kDecodeBudget) {
                    // Told, not held against the image.
                    m.packed_size = h.compsize;
                    m.decoded_size = h.origsize;
                    m.decode_skipped = true;
                    m.decode_error = "not decoded: the image's modules decode to more than 256 MB";
                } else {
                    m.decoded_ok =
                        Decode(img, H + 20, m.size, &m.packed_size, &m.decoded_size, nullptr, &m.decode_error);
                    // Charged by the size the header gives, whether or not the decoding worked.
                    decoded += m.decoded_size;
                }
            }
        }
        // The module joins the list whatever its sum came to; Inspect turns a bad sum into a
        // problem later.
        c.modules.push_back(m);
        // For a split module the chain goes on from the last piece, not the first, which is why
        // this reads at last and not at H.
        if (img.End(last + 8)) {
            c.ended = true;
            return;
        }
        // Not checked here: the top of the loop tests every pointer, the first one included, in
        // the same way.
        P = img.Pointer(last + 8, false);
        from = "the next pointer of the module at " + Hex8(H);
    }
}

// Takes the first "_TG_" in the image and the 8 bytes behind it. When the mark is so close to the
// end that fewer than 8 follow, At fills up with zero bytes, which Text shows as \x00.
void FindRomId(const Image& img, Info* info) {
    for (uint32_t i = 0; i + 4 <= img.size(); ++i)
        if (img.At(i) == '_' && std::memcmp(img.data() + i, "_TG_", 4) == 0) {
            info->rom_id.offset = i;
            for (uint32_t k = 0; k < 8; ++k) info->rom_id.text += (char)img.At(i + 4 + k);
            return;
        }
}

// The ME version records as the program scans the file for them.
void FindMe(const std::vector<uint8_t>& bytes, Info* info) {
    ByteSource file = {VectorSourceGet, (void*)&bytes, (uint32_t)bytes.size()};
    MeScan_T scan;
    ScanMeVersions(&file, 0, &scan);
    // Without a record info->me stays as it was, and the reports take its offset of kNone to mean
    // none.
    if (scan.Offset == ME_NONE) return;
    info->me.offset = scan.Offset;
    info->me.version = scan.Version;
    info->me.records = scan.Records;
}

// The setup module as the CMOS defaults of /L2 and /L3 find it.
void FindSetup(const std::vector<uint8_t>& bytes, const Image& img, Info* info) {
    Setup& s = info->setup;
    ByteSource file = {VectorSourceGet, (void*)&bytes, img.size()};
    s.header = FindRomHeader(file);
    if (s.header == SETUP_NONE) {
        // The search has its own value for "not found"; it is turned into kNone, the one value the
        // rest of this code tests for.
        s.header = kNone;
        s.error = "no \"KYRBIOSC0800\" header lies wholly inside an 8 KB page";
        return;
    }
    // M points 8 bytes into the module header, as chain pointers do, so the fields sit 8 lower
    // than in WalkChain: the flags at M + 7, the data at M + 12. The 28 bytes asked for are the
    // 20-byte header and the first 8 bytes of data, which makes the read at M + 16 below a real
    // one.
    uint32_t M = FindSetupModule(file, s.header);
    if (M == SETUP_NONE || M < 8 || !img.Holds(M - 8, 28)) {
        s.error = "the module chain has no setup module (type 1Bh) that the CMOS defaults search reaches";
        return;
    }
    // From here the module counts as found even if its data turn out unusable: the reports then
    // show its place and sizes along with the error.
    s.module = M - 8;
    s.compressed = img.At(M + 7) == 0;
    if (s.compressed) {
        s.stored = img.Le32(M - 8);
        s.extracted = img.Le32(M + 16);
    } else {
        // A stored module gives its size in the 16-bit field. FFFFh there means that the size is
        // in the dword at the start of the header instead.
        s.stored = img.Le16(M + 4);
        if (s.stored == 0xFFFF) s.stored = img.Le32(M - 8);
        s.extracted = s.stored;
    }
    // Added in 64 bits, so a stored size close to 4 GB cannot wrap round to a short range.
    uint64_t data = (uint64_t)s.stored + 0x14;
    if (s.stored >= img.size() || !img.Holds(M + 12, data)) {
        s.error = "its data (" + std::to_string(s.stored) + " bytes) run past the end of the file";
        return;
    }
    std::vector<uint8_t> module;
    if (s.compressed) {
        uint32_t packed, decoded;
        if (!Decode(img, M + 12, (uint32_t)data, &packed, &decoded, &module, &s.error)) return;
        module.resize(s.extracted);
    } else {
        // The copy stays in the file because the range checked above is longer than the stored
        // size, and extracted equals stored on this path.
        module.assign(bytes.begin() + M + 12, bytes.begin() + M + 12 + s.extracted);
    }
    // Set before the tables are looked for: a module without one of them is still a readable
    // module, and the report says "none" for that table.
    s.extracted_ok = true;
    // The source points at the local vector, so everything wanted from the module has to be copied
    // into s before this function returns.
    ByteSource mod = {VectorSourceGet, &module, (uint32_t)module.size()};
    uint8_t cks = 0;
    uint32_t t = FindDefaultsTable(mod, 2, &cks);
    s.optimal = t == SETUP_NONE ? kNone : t;
    // The byte is kept from the search for the /L2 table only, and must be taken here because the
    // next search is given the same variable.
    if (s.optimal != kNone) s.checksum = cks;
    t = FindDefaultsTable(mod, 3, &cks);
    s.failsafe = t == SETUP_NONE ? kNone : t;
    // The length of one defaults table in bytes. Both copies need that many bytes between the
    // offset found and the end of the module.
    const uint32_t n = 212;
    if (s.optimal != kNone) s.optimal_table.assign(module.begin() + s.optimal, module.begin() + s.optimal + n);
    if (s.failsafe != kNone) s.failsafe_table.assign(module.begin() + s.failsafe, module.begin() + s.failsafe + n);
}

void CheckBoard(const Image& img, const sim::flash::FlashProfile& p, const std::string& name, Info* info) {
    Board b;
    b.name = name;
    b.size = p.size();
    b.size_ok = img.size() == p.size();
    flashmap::BoardRegions r = flashmap::RegionsOf(p);
    // The range the program reads for the ROM ID (the whole table when it
    // names more boot blocks than blocks).
    PlanTable_T t{};
    t.NumBlocks = (uint16_t)std::min<size_t>(p.blocks.size(), PLAN_MAX_BLOCKS);
    t.NumBootBlocks = r.boot_blocks;
    for (uint16_t i = 0; i < t.NumBlocks; ++i) t.StartAddr[i] = p.blocks[i].start, t.Size[i] = p.blocks[i].size;
    uint32_t range_off = 0, range_size = 0;
    if (RomIdRange(&t, (uint32_t)p.base(), &range_off, &range_size)) b.boot_start = range_off, b.boot_size = range_size;
    b.rom_id = p.rom_id ? p.rom_id->id : "";
    std::string want = b.rom_id.substr(0, 5);
    want.resize(5, '\0');
    if (r.boot_blocks == 0) {
        b.rom_id_ok = true;  // the program looks for no ROM ID then
    } else if (b.size_ok) {
        ByteSource file = img.source();
        uint32_t at = RomIdFind(&file, b.boot_start, b.boot_size, (const uint8_t*)want.data());
        b.rom_id_ok = at < ROMID_UNREADABLE;
        if (b.rom_id_ok) b.rom_id_at = b.boot_start + at;
    }
    // The region of every module, by the blocks its pieces lie in.
    if (b.size_ok)
        for (Module& m : info->chain.modules) {
            std::vector<std::string> names;
            for (const Piece& pc : m.pieces) {
                uint64_t end = (uint64_t)pc.offset + 20 + pc.size;
                for (const auto& blk : p.blocks) {
                    uint64_t bs = blk.start - p.base(), be = bs + blk.size;
                    if (bs >= end || be <= pc.offset) continue;
                    std::string rn = flashmap::RegionName(flashmap::RegionOf(p, r, blk.start));
                    bool have = false;
                    for (auto& x : names) have = have || x == rn;
                    if (!have) names.push_back(rn);
                }
            }
            for (size_t k = 0; k < names.size(); ++k) m.region += (k ? ", " : "") + names[k];
        }
    info->board = b;
}

}  // namespace

Info Inspect(const std::vector<uint8_t>& bytes, const sim::flash::FlashProfile* board, const std::string& board_name) {
    Info info;
    Image img(bytes);
    info.size = img.size();
    for (uint32_t i = 0; i + 8 <= img.size(); ++i)
        if (img.At(i) == 'K' && std::memcmp(img.data() + i, "KYRBIOSC", 8) == 0) info.headers.push_back(i);
    // On a board with a descriptor the update walks the staged image, whose
    // descriptor, ME and non-critical chunks are the board's own: a header the
    // file holds there is not the one it finds. Those chunks are left out of
    // the walk (read as FFh), by the staging's own rule.
    std::vector<uint8_t> staged;
    if (board && board->descriptor) {
        const auto& d = *board->descriptor;
        PlanRegions_T r{};
        r.iFDStart = d.descriptor.start, r.iFDEnd = (uint32_t)d.descriptor.end();
        r.MEStart = d.me.start, r.MEEnd = (uint32_t)d.me.end();
        r.NonCriticalStart = d.noncritical.start, r.NonCriticalEnd = (uint32_t)d.noncritical.end();
        StageOptions_T so{0, 0, 0};
        struct Blank {
            const std::vector<uint8_t>& bytes;
            std::vector<uint8_t>& staged;
        } bl{bytes, staged};
        StageWalk(&r, &so, (uint32_t)bytes.size(), [](void* ctx, uint32_t off, uint32_t n, uint8_t src) -> uint8_t {
            Blank& b = *(Blank*)ctx;
            if (src != STAGE_FLASH) return 1;
            if (b.staged.empty()) b.staged = b.bytes;
            std::fill(b.staged.begin() + off, b.staged.begin() + off + n, 0xFF);
            return 1;
        }, &bl);
    }
    if (staged.empty()) {
        WalkChain(img, &info);
    } else {
        Image staged_img(staged);
        WalkChain(staged_img, &info);
        for (uint32_t h : info.headers)
            if (staged[h] == 0xFF) {
                info.notes.push_back("the \"KYRBIOSC\" at " + Hex8(h) +
                                     " lies in a chunk the update keeps from the flash (descriptor, ME or "
                                     "non-critical region): the chain is walked without it");
                break;
            }
    }
    FindRomId(img, &info);
    FindMe(bytes, &info);
    FindSetup(bytes, img, &info);
    if (board) CheckBoard(img, *board, board_name, &info);

    const Chain& c = info.chain;
    if (info.setup.module == kNone)
        for (const Module& m : c.modules)
            if (m.type == 0x1B) {
                info.notes.push_back("the chain holds a setup module (type 1Bh) at " + Hex8(m.offset) +
                                     " that the CMOS defaults search of /L2 and /L3 does not reach");
                break;
            }
    if (!c.error.empty()) info.problems.push_back(c.error);
    for (const Module& m : c.modules) {
        if (!m.sum_ok && c.error.empty())
            info.problems.push_back("the module at " + Hex8(m.offset) + " sums to " + Hex8(m.sum) + ", not 0");
        // The update takes such an image (it checks the module sums, and
        // decodes only the setup module, for /L2 and /L3): a note, not a fault.
        if (m.compressed && !m.decoded_ok && !m.decode_skipped)
            info.notes.push_back("the compressed module at " + Hex8(m.offset) + ": " + m.decode_error);
    }
    if (info.board) {
        const Board& b = *info.board;
        if (!b.size_ok)
            info.problems.push_back("the file has " + std::to_string(info.size) + " bytes, the board's flash " +
                                    std::to_string(b.size));
        else if (!b.rom_id_ok)
            info.problems.push_back("the boot-block range " + Hex8(b.boot_start) + "-" +
                                    Hex8(b.boot_start + b.boot_size - 1) + " does not hold the board's ROM ID \"" +
                                    Printable(b.rom_id.substr(0, 5)) + "\"");
    }
    return info;
}

std::string Text(const Info& info, const std::string& file_name) {
    std::ostringstream o;
    o << file_name << ": " << info.size << " bytes (" << flashmap::SizeText(info.size) << "), "
      << (info.size <= 0x100000 ? "pointers are far pointers into the top of the 1 MB address space"
                                : "pointers are 24-bit image offsets")
      << "\n";
    const Chain& c = info.chain;
    if (c.header != kNone)
        o << "\"KYRBIOSC\" header at " << Hex8(c.header) << ", first module at "
          << (c.first == kNone ? std::string("(outside)") : Hex8(c.first)) << "\n";
    // The list holds the chain's own header too, so there is something more to tell only from two
    // entries up.
    if (info.headers.size() > 1) {
        o << "  \"KYRBIOSC\" also at";
        for (uint32_t h : info.headers)
            if (h != c.header) o << " " << Hex8(h);
        o << "\n";
    }
    o << "module chain: " << c.modules.size() << (c.modules.size() == 1 ? " module" : " modules")
      << (c.ended ? ", ended by an end marker" : "") << "\n";
    if (!c.modules.empty()) {
        o << "  offset    type flags   size     sum    data";
        if (info.board) o << "                        region";
        o << "\n";
    }
    for (const Module& m : c.modules) {
        char line[160];
        // A module exempt from the sum shows "none" whatever its bytes add up to; "good" and "BAD"
        // are for modules whose sum counts.
        std::snprintf(line, sizeof line, "  %s  %s   %s  %8u  %-5s  ", Hex8(m.offset).c_str(), Hex2(m.type).c_str(),
                      Hex2(m.flags).c_str(), m.size, !m.summed ? "none" : m.sum_ok ? "good" : "BAD");
        std::string data;
        // Tested before the compressed case. Each piece is shown as offset+size, for example
        // 00012000+4096, and the last one with its own share, not the module's total.
        if (m.pieces.size() > 1) {
            data = "split:";
            for (const Piece& p : m.pieces) data += " " + Hex8(p.offset) + "+" + std::to_string(p.size);
        } else if (m.compressed) {
            data = "-lh5- " + std::to_string(m.packed_size) + " -> " + std::to_string(m.decoded_size) +
                   (m.decode_error.empty() ? " bytes" : " bytes, " + m.decode_error);
        } else {
            data = "stored";
        }
        o << line << data;
        if (info.board && !m.region.empty()) {
            // Pads short entries so that the regions line up. The test is needed because 28 -
            // data.size() is unsigned and would become a huge count for a longer entry, such as a
            // module of many pieces.
            if (data.size() < 28) o << std::string(28 - data.size(), ' ');
            o << "  " << m.region;
        }
        o << "\n";
    }
    if (!c.error.empty()) o << "  the walk stopped: " << c.error << "\n";

    if (info.rom_id.offset != kNone)
        o << "ROM ID: \"" << Printable(info.rom_id.text) << "\" (\"_TG_\" at " << Hex8(info.rom_id.offset) << ")\n";
    else
        o << "ROM ID: none (no \"_TG_\")\n";
    if (info.me.offset != kNone)
        o << "ME version record: \"MEINFO\" at " << Hex8(info.me.offset) << ", version " << (int)info.me.version
          << (info.me.records > 1 ? " (the last of " + std::to_string(info.me.records) + " chunks that hold one)" : "")
          << "\n";
    else
        o << "ME version record: none (no \"MEINFO\" in a 4 KB chunk from F0000 up)\n";

    const Setup& s = info.setup;
    // A module whose data could not be used still gets this line, with the reason after its sizes;
    // the tables follow only when it was extracted.
    if (s.module != kNone) {
        o << "setup module: at " << Hex8(s.module) << ", "
          << (s.compressed ? "compressed, " + std::to_string(s.stored) + " bytes -> " + std::to_string(s.extracted) + " bytes"
                           : "stored, " + std::to_string(s.stored) + " bytes")
          << (s.extracted_ok ? "" : ": " + s.error) << "\n";
        if (s.extracted_ok) {
            o << "  optimal defaults (/L2): "
              << (s.optimal != kNone ? "\"$SDSPOST\" table at +" + Hex8(s.optimal) : std::string("none")) << "\n";
            o << "  failsafe defaults (/L3): "
              << (s.failsafe != kNone ? "\"$SDS\" table at +" + Hex8(s.failsafe) : std::string("none")) << "\n";
            if (s.checksum) o << "  setup checksum byte: " << Hex2(*s.checksum) << "\n";
        }
    } else {
        o << "setup module: none found: " << s.error << "\n";
    }

    if (info.board) {
        const Board& b = *info.board;
        o << "board " << b.name << ": flash of " << b.size << " bytes: "
          << (b.size_ok ? "the size matches" : "the size does NOT match") << "\n";
        // An empty range has no last byte, so boot_start + boot_size - 1 is worked out only when
        // the size is not 0.
        if (b.size_ok && b.boot_size) {
            o << "  boot-block range " << Hex8(b.boot_start) << "-" << Hex8(b.boot_start + b.boot_size - 1) << ": ROM ID \""
              << Printable(b.rom_id.substr(0, 5)) << "\" ";
            if (b.rom_id_ok) o << "at " << Hex8(b.rom_id_at) << "\n";
            else o << "NOT found\n";
        } else if (b.size_ok) {
            o << "  the board names no boot block: no ROM ID is looked for\n";
        }
    }
    // Notes are printed for sound and refused images alike, as they do not affect the verdict.
    for (const std::string& n : info.notes) o << "note: " << n << "\n";
    if (info.sound()) {
        o << "sound: TORLEK takes this image" << (info.board ? " for this board" : "") << "\n";
    } else {
        for (const std::string& p : info.problems) o << "BAD: " << p << "\n";
    }
    return o.str();
}

// The ordered variant keeps the keys in the order in which they are added here. The local alias
// hides the namespace's json, which would sort them by name.
nlohmann::ordered_json Json(const Info& info, const std::string& file_name) {
    using json = nlohmann::ordered_json;
    // Offsets and addresses as "0x%08X" text, as in `plan` and the run report;
    // sizes and counts as numbers.
    auto off = [](uint32_t v) { return v == kNone ? json(nullptr) : json("0x" + Hex8(v)); };
    json j;
    j["file"] = file_name;
    j["size"] = info.size;
    j["header"] = off(info.chain.header);
    json headers = json::array();
    for (uint32_t h : info.headers) headers.push_back(off(h));
    j["headers"] = headers;
    json mods = json::array();
    for (const Module& m : info.chain.modules) {
        json pieces = json::array();
        for (const Piece& p : m.pieces) pieces.push_back({{"offset", off(p.offset)}, {"size", p.size}});
        json e = {{"offset", off(m.offset)}, {"type", m.type},  {"size", m.size},      {"size16", m.size16},
                  {"flags", m.flags},   {"summed", m.summed}, {"sum_ok", m.sum_ok}, {"pieces", pieces}};
        if (m.compressed)
            e["compressed"] = {{"packed_size", m.packed_size},
                               {"decoded_size", m.decoded_size},
                               {"decoded_ok", m.decoded_ok}};
        // Written after the "compressed" object has been created, since the assignment adds a key
        // to it. The walk sets decode_skipped only on modules it has marked compressed.
        if (m.decode_skipped) e["compressed"]["decode_skipped"] = true;
        // Present only when a board was named; the text is empty when the file does not have the
        // board's size, as no region was worked out then.
        if (info.board) e["region"] = m.region;
        mods.push_back(e);
    }
    j["modules"] = mods;
    j["chain"] = {{"first", off(info.chain.first)},
                  {"ended", info.chain.ended},
                  {"error", info.chain.error.empty() ? json(nullptr) : json(info.chain.error)}};
    j["rom_id"] = info.rom_id.offset == kNone ? json(nullptr)
                                              : json{{"offset", off(info.rom_id.offset)}, {"text", info.rom_id.text}};
    j["me"] = info.me.offset == kNone ? json(nullptr)
                                      : json{{"offset", off(info.me.offset)}, {"version", info.me.version},
                                             {"records", info.me.records}};
    const Setup& s = info.setup;
    if (s.module == kNone) {
        j["setup"] = nullptr;
    } else {
        json st = {{"offset", off(s.module)},        {"compressed", s.compressed}, {"stored_size", s.stored},
                   {"extracted_size", s.extracted}, {"extracted_ok", s.extracted_ok}};
        // Gives null for a table that was not found, otherwise its offset and its bytes as hex
        // text without spaces: 212 bytes make 424 digits.
        auto table = [&off](uint32_t at, const std::vector<uint8_t>& t) {
            if (at == kNone) return json(nullptr);
            std::string hex;
            for (uint8_t b : t) hex += Hex2(b);
            return json{{"offset", off(at)}, {"table", hex}};
        };
        st["optimal"] = table(s.optimal, s.optimal_table);
        st["failsafe"] = table(s.failsafe, s.failsafe_table);
        st["checksum"] = s.checksum ? json(*s.checksum) : json(nullptr);
        if (!s.error.empty()) st["error"] = s.error;
        j["setup"] = st;
    }
    if (info.board) {
        const Board& b = *info.board;
        j["board"] = {{"name", b.name},          {"size", b.size},          {"size_ok", b.size_ok},
                      {"boot_start", off(b.boot_start)}, {"boot_size", b.boot_size}, {"rom_id", b.rom_id},
                      {"rom_id_ok", b.rom_id_ok}, {"rom_id_at", off(b.rom_id_at)}};
    }
    j["notes"] = info.notes;
    j["sound"] = info.sound();
    j["problems"] = info.problems;
    return j;
}

int InfoCommand(const std::vector<std::string>& args) {
    std::string board_file;
    bool as_json = false;
    cli::Command cmd;
    cmd.name = "torlek-rom info";
    cmd.usage =
        "usage: torlek-rom info ROM [--board PROFILE] [--json]\n"
        "What a ROM file holds, read as TORLEK reads it: the header, the module chain with\n"
        "every module's sum, the ROM ID, the ME version, the setup module; with a board,\n"
        "whether TORLEK would take the file and which region each module lies in.\n"
        "  --board PROFILE  a board profile (JSON), or \"default\" for the built-in board\n"
        "  --json           one JSON object instead of the text (docs/rom-info.md)\n"
        "  -h, --help       this text\n"
        "  --version        the version of TORLEK\n"
        "Exit status: 0 for an image TORLEK takes, 1 for one it refuses or a file that\n"
        "cannot be read, 2 for a bad command line.\n";
    cmd.options = {
        {"board", true, [&](const std::string& v, std::string*) { return board_file = v, true; }},
        {"json", false, [&](const std::string&, std::string*) { return as_json = true; }},
    };
    std::vector<std::string> files;
    int status = cli::Parse(cmd, args, &files);
    if (status != cli::kRun) return status;
    if (files.empty()) return cli::BadCommandLine(cmd, "no ROM file named");
    if (files.size() > 1) return cli::BadCommandLine(cmd, "more than one ROM file: " + files[1]);
    const std::string& rom = files[0];
    std::vector<uint8_t> bytes;
    try {
        bytes = cli::ReadFile(rom);
    } catch (const cli::PathError& e) {
        std::fprintf(stderr, "torlek-rom info: %s\n", e.what());
        return 1;
    }
    std::optional<sim::flash::FlashProfile> board;
    std::string board_name;
    std::string no_service;  // the board whose BIOS has no flash service
    if (!board_file.empty()) {
        try {
            sim::BoardFile b = sim::ReadBoardFile(board_file);
            board_name = b.name;
            if (!b.flash_service) no_service = b.label;
            board = b.flash;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "torlek-rom info: %s\n", e.what());
            return 1;
        }
    }
    Info info = Inspect(bytes, board ? &*board : nullptr, board_name);
    if (!no_service.empty())
        info.notes.push_back("the BIOS of " + no_service +
                             " has no flash service (\"flash\": null): the program stops at start-up, and the "
                             "image is read without a board");
    if (as_json) std::printf("%s\n", Json(info, rom).dump(2).c_str());
    else std::fputs(Text(info, rom).c_str(), stdout);
    return info.sound() ? 0 : 1;
}

}  // namespace torlek::rominfo
