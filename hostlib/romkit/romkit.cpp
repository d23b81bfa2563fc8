// ROM image builder.
#include "romkit/romkit.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace torlek::romkit {

using nlohmann::json;

namespace {

// Turns a JSON description into the bytes of a BIOS image. Build fills the image, lays regions
// down as background, then places text records and modules, claiming the span of each through
// Layout so that no two share bytes. Module headers go in with their last link and their sum still
// open. Once all modules have places the chain pointers are written, and the sums come last
// because they cover those pointers. Field checks report through Fail, which throws BuildError
// with the path of the field.
[[noreturn]] void Fail(const std::string& where, const std::string& what) { throw BuildError(where + ": " + what); }

// Numbers may be written as JSON numbers or as strings ("0x1F000", "64").
uint64_t Number(const json& v, const std::string& where) {
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer() && v.get<int64_t>() >= 0) return (uint64_t)v.get<int64_t>();
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        try {
            size_t used = 0;
            // Base 0 takes the base from the prefix, so "0x40" is 64 and "010" is 8. The whole
            // string must be used up: "64K" is refused although stoull reads 64 from it.
            uint64_t n = std::stoull(s, &used, 0);
            if (used == s.size()) return n;
        } catch (...) {
        }
    }
    // Exceptions from stoull are swallowed above, so text that is no number, or is too large for
    // 64 bits, also ends here with the path of the field.
    Fail(where, "expected a non-negative number");
}

// Checks that an object has only the keys it may have.
void Keys(const json& obj, const std::string& where, std::initializer_list<const char*> allowed) {
    if (!obj.is_object()) Fail(where, "expected an object");
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        bool ok = false;
        for (const char* a : allowed) ok = ok || it.key() == a;
        // A misspelt field stops the build instead of quietly leaving a default in force.
        if (!ok) Fail(where + "." + it.key(), "unknown field");
    }
}

// Only an absent key gives dflt; a key that is present with null or a wrong type fails in Number.
uint64_t Get(const json& obj, const char* key, const std::string& where, uint64_t dflt) {
    return obj.contains(key) ? Number(obj[key], where + "." + key) : dflt;
}

// Numbers such as 1 are refused, not converted.
bool Flag(const json& obj, const char* key, const std::string& where) {
    if (!obj.contains(key)) return false;
    if (!obj[key].is_boolean()) Fail(where + "." + key, "expected true or false");
    return obj[key].get<bool>();
}

// Xorshift generator: one seed gives the same sequence on every run. The constructor scrambles the
// seed so that neighbouring seeds, as successive modules get by default, start from very different
// states.
struct Rng {
    uint32_t s;
    explicit Rng(uint32_t seed) : s(seed * 2654435761u + 0x9E3779B9u) {
        // Zero must not be the state: shifts and xors of zero stay zero, and Next would return 0
        // for ever.
        if (!s) s = 1;
    }
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

// Content of a given kind: "random", "text", "zeros", "pattern", "fill" (with
// "byte"), or "hex" (with "hex": the bytes, repeated).
std::vector<uint8_t> Content(const json& desc, const std::string& where, size_t n, uint32_t seed) {
    std::string kind = desc.contains("content") ? desc["content"].get<std::string>() : "random";
    // The vector starts zeroed, which is all that "zeros" needs; its branch below is therefore
    // empty.
    std::vector<uint8_t> out(n);
    Rng rng(seed);
    if (kind == "random") {
        for (auto& b : out) b = (uint8_t)rng.Next();
    } else if (kind == "zeros") {
    } else if (kind == "pattern") {
        // The i >> 8 term makes each 256-byte page differ from the one before. With seed 1, byte 0
        // is 1 and byte 256 is 1792 + 1 + 1 = 1794, stored as 02h.
        for (size_t i = 0; i < n; ++i) out[i] = (uint8_t)(i * 7 + (i >> 8) + seed);
    } else if (kind == "fill") {
        std::fill(out.begin(), out.end(), (uint8_t)Get(desc, "byte", where, 0xFF));
    } else if (kind == "text") {
        static const char* words[] = {"flash", "block", "BIOS", "setup", "boot", "module", "the", "of", "and",
                                      "memory", "ROM", "image", "CMOS", "defaults", "table", "update"};
        size_t i = 0;
        while (i < n) {
            const char* w = words[rng.Next() % 16];
            // Both writes test i against n, so the last word is cut at the requested size.
            for (const char* c = w; *c && i < n; ++c) out[i++] = (uint8_t)*c;
            if (i < n) out[i++] = (rng.Next() % 9 == 0) ? '\n' : ' ';
        }
    } else if (kind == "hex") {
        if (!desc.contains("hex") || !desc["hex"].is_string()) Fail(where + ".hex", "expected hex digits");
        std::string h = desc["hex"].get<std::string>();
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i + 1 < h.size(); i += 2) bytes.push_back((uint8_t)std::stoul(h.substr(i, 2), nullptr, 16));
        if (bytes.empty()) Fail(where + ".hex", "no bytes");
        // The bytes repeat to fill n: "A1B2" over five bytes gives A1 B2 A1 B2 A1. The empty check
        // above keeps the modulus from being zero.
        for (size_t i = 0; i < n; ++i) out[i] = bytes[i % bytes.size()];
    } else {
        Fail(where + ".content", "unknown content \"" + kind + "\"");
    }
    return out;
}

// Stores the lowest byte first. The caller must have made sure that all four bytes lie in the
// image.
void Put32(std::vector<uint8_t>& img, uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) img[at + i] = (uint8_t)(v >> (8 * i));
}
void Put16(std::vector<uint8_t>& img, uint32_t at, uint16_t v) {
    img[at] = (uint8_t)v;
    img[at + 1] = (uint8_t)(v >> 8);
}

// Chooses the pointer form in PutPointer: segment and offset up to 1 MB, a plain image offset
// above that.
bool Small(const std::vector<uint8_t>& img) { return img.size() <= 0x100000; }

// Spans already written, so that nothing lands on top of anything else.
struct Layout {
    std::vector<std::pair<uint64_t, uint64_t>> used;  // [start, end)
    uint64_t size;
    void Claim(uint64_t at, uint64_t n, const std::string& where) {
        if (at + n > size) Fail(where, "does not fit in the image");
        // Spans are half-open, so neighbours may touch: after [0, 20) a claim of [20, 40) passes,
        // while one starting at 19 fails.
        for (auto& u : used)
            if (at < u.second && u.first < at + n) Fail(where, "overlaps something placed before");
        used.push_back({at, at + n});
    }
};

// The setup module's data: "$SDSPOST" (checksum byte, optimal table) and
// "$SDS" (two word lists, failsafe table), in the order asked.
std::vector<uint8_t> SetupData(const json& s, const std::string& where) {
    Keys(s, where, {"optimal_seed", "failsafe_seed", "checksum", "order", "padding", "lead"});
    std::vector<uint8_t> optimal = DefaultsTable((uint32_t)Get(s, "optimal_seed", where, 1));
    std::vector<uint8_t> failsafe = DefaultsTable((uint32_t)Get(s, "failsafe_seed", where, 2));
    uint8_t cks = (uint8_t)Get(s, "checksum", where, 0x5A);
    std::string order = s.contains("order") ? s["order"].get<std::string>() : "post-first";
    size_t lead = (size_t)Get(s, "lead", where, 0x200);
    std::vector<uint8_t> post, sds;
    const char* p = "$SDSPOST";
    // The tag goes in without its terminator. With the two fixed bytes and the checksum byte after
    // it, the optimal table starts 11 bytes into this block.
    post.insert(post.end(), p, p + 8);
    post.push_back(0x01);
    post.push_back(0x00);
    post.push_back(cks);
    post.insert(post.end(), optimal.begin(), optimal.end());
    post.push_back(0x00);  // the byte after the table
    const char* f = "$SDS";
    sds.insert(sds.end(), f, f + 4);
    sds.insert(sds.end(), {0x02, 0x00, 0x00, 0x00});
    // Two lists, each closed by a zero word. They take 10 bytes, so the failsafe table starts 18
    // bytes into this block.
    for (uint16_t w : {0x1234, 0x0101, 0x0000, 0x4321, 0x0000}) {
        sds.push_back((uint8_t)w);
        sds.push_back((uint8_t)(w >> 8));
    }
    sds.insert(sds.end(), failsafe.begin(), failsafe.end());
    sds.push_back(0x00);
    std::vector<uint8_t> out;
    // The fixed seed makes the padding the same for every setup module, whatever its table seeds.
    Rng rng(7);
    for (size_t i = 0; i < lead; ++i) out.push_back((uint8_t)("setup data "[i % 11]));
    if (order == "post-first") {
        out.insert(out.end(), post.begin(), post.end());
        out.insert(out.end(), 16, 0);
        out.insert(out.end(), sds.begin(), sds.end());
    } else if (order == "sds-first") {
        out.insert(out.end(), sds.begin(), sds.end());
        out.insert(out.end(), 16, 0);
        out.insert(out.end(), post.begin(), post.end());
    } else if (order == "post-only") {
        out.insert(out.end(), post.begin(), post.end());
    } else if (order == "sds-only") {
        out.insert(out.end(), sds.begin(), sds.end());
    } else if (order == "none") {
    } else {
        Fail(where + ".order", "one of post-first, sds-first, post-only, sds-only, none");
    }
    // With default lead, order and padding the size is 512 + 224 + 16 + 231 + 256 = 1239 bytes;
    // one zero byte then makes it 1240, because Build takes only whole dwords.
    size_t pad = (size_t)Get(s, "padding", where, 0x100);
    for (size_t i = 0; i < pad; ++i) out.push_back((uint8_t)rng.Next());
    while (out.size() % 4) out.push_back(0);
    return out;
}

// One stored part of a module. P is the value that chain pointers carry: it addresses the link
// field inside the 20-byte header, so the header starts at P - 8 and the data at P + 12.
struct Piece {
    uint32_t P;    // module pointer: header + 8
    uint32_t own;  // data bytes of this piece
};

}  // namespace

// Adding 1000 to the seed keeps the table from repeating the start of "random" content made with
// the same seed.
std::vector<uint8_t> DefaultsTable(uint32_t seed) {
    std::vector<uint8_t> t(212);
    Rng rng(seed + 1000);
    for (auto& b : t) b = (uint8_t)rng.Next();
    return t;
}

void PutPointer(std::vector<uint8_t>& img, uint32_t at, uint32_t target) {
    if (Small(img)) {
        // A small image is taken to end at the 1 MB mark. In a 512 KB image, target 1008h becomes
        // linear 81008h, stored as offset 8 and segment 8100h.
        uint32_t linear = target + (uint32_t)(0x100000 - img.size());
        Put16(img, at, (uint16_t)(linear & 0xF));
        Put16(img, at + 2, (uint16_t)(linear >> 4));
    } else {
        img[at] = (uint8_t)target;
        img[at + 1] = (uint8_t)(target >> 8);
        img[at + 2] = (uint8_t)(target >> 16);
        img[at + 3] = 0;
    }
}

// PutPointer cannot produce this value: its segment form has offsets of at most 0Fh, and its long
// form has a zero top byte.
void PutEndMarker(std::vector<uint8_t>& img, uint32_t at) { Put32(img, at, 0xFFFFFFFFu); }

// Adds little-endian dwords modulo 2^32. Bytes beyond the image count as 0, and a len that is not
// a multiple of 4 is rounded up to the next dword.
uint32_t DwordSum(const std::vector<uint8_t>& img, uint32_t off, uint32_t len) {
    uint32_t s = 0;
    for (uint32_t i = 0; i < len; i += 4) {
        uint32_t w = 0;
        for (uint32_t b = 0; b < 4; ++b) {
            uint32_t o = off + i + b;
            w |= (uint32_t)(o < img.size() ? img[o] : 0) << (8 * b);
        }
        s += w;
    }
    return s;
}

// The order of the steps matters: regions before everything that may lie on them, all modules
// before the chain, the chain before the sums. A null compress is accepted as long as no module
// asks for compression.
std::vector<uint8_t> Build(const json& d, const Compressor& compress) {
    Keys(d, "rom", {"comment", "size_kb", "fill", "seed", "header", "modules", "romid", "meinfo", "regions", "records",
                    "chain_end"});
    uint64_t size_kb = Get(d, "size_kb", "rom", 1024);
    if (size_kb == 0 || size_kb > 65536) Fail("rom.size_kb", "from 1 to 65536");
    std::vector<uint8_t> img(size_kb * 1024, (uint8_t)Get(d, "fill", "rom", 0xFF));
    uint32_t seed = (uint32_t)Get(d, "seed", "rom", 1);
    Layout layout{{}, img.size()};

    // Regions are not claimed in the layout: they are background that texts, records and modules
    // may overwrite, and a later region overwrites an earlier one.
    if (d.contains("regions")) {
        const json& rs = d["regions"];
        if (!rs.is_array()) Fail("rom.regions", "expected a list");
        for (size_t i = 0; i < rs.size(); ++i) {
            std::string w = "rom.regions[" + std::to_string(i) + "]";
            Keys(rs[i], w, {"at", "size", "content", "byte", "hex", "seed"});
            uint64_t at = Get(rs[i], "at", w, 0), n = Get(rs[i], "size", w, 0);
            if (at + n > img.size()) Fail(w, "does not fit in the image");
            // The index gives each region its own default seed, and the 100 keeps the first ones
            // apart from the module defaults, which start at seed itself.
            auto c = Content(rs[i], w, n, (uint32_t)Get(rs[i], "seed", w, seed + 100 + i));
            std::copy(c.begin(), c.end(), img.begin() + at);
        }
    }

    // Claims extra bytes after the text but does not write them; the caller fills them in.
    auto place_text = [&](const std::string& w, uint64_t at, const std::string& text, int extra) {
        layout.Claim(at, text.size() + extra, w);
        std::copy(text.begin(), text.end(), img.begin() + at);
    };
    if (d.contains("romid")) {
        const json& r = d["romid"];
        Keys(r, "rom.romid", {"text", "at"});
        std::string t = r.contains("text") ? r["text"].get<std::string>() : "TORLEK01";
        if (t.size() != 8) Fail("rom.romid.text", "8 characters");
        // In a 1024 KB image the default place is 100000h - 10000h + 100h = F0100h.
        place_text("rom.romid", Get(r, "at", "rom.romid", img.size() - 0x10000 + 0x100), "_TG_" + t, 0);
    }
    if (d.contains("meinfo")) {
        const json& m = d["meinfo"];
        Keys(m, "rom.meinfo", {"at", "version"});
        uint64_t at = Get(m, "at", "rom.meinfo", 0xF0100);
        place_text("rom.meinfo", at, "MEINFO", 2);
        img[at + 6] = 0;
        img[at + 7] = (uint8_t)Get(m, "version", "rom.meinfo", 1);
    }
    if (d.contains("records")) {
        for (size_t i = 0; i < d["records"].size(); ++i) {
            const json& r = d["records"][i];
            std::string w = "rom.records[" + std::to_string(i) + "]";
            Keys(r, w, {"at", "ascii", "hex"});
            std::vector<uint8_t> bytes;
            if (r.contains("ascii")) {
                std::string s = r["ascii"].get<std::string>();
                bytes.assign(s.begin(), s.end());
            } else if (r.contains("hex")) {
                json c = {{"content", "hex"}, {"hex", r["hex"]}};
                // Half the number of digits is exactly one pass over the bytes, so nothing is
                // repeated.
                bytes = Content(c, w, r["hex"].get<std::string>().size() / 2, 0);
            }
            uint64_t at = Get(r, "at", w, 0);
            layout.Claim(at, bytes.size(), w);
            std::copy(bytes.begin(), bytes.end(), img.begin() + at);
        }
    }

    // Modules: each a list of pieces (one piece unless split).
    std::vector<std::vector<Piece>> modules;
    // Runs parallel to modules: the sum pass looks up "spoil" here by the same index.
    std::vector<json> specs;
    if (d.contains("modules")) {
        const json& ms = d["modules"];
        if (!ms.is_array()) Fail("rom.modules", "expected a list");
        for (size_t i = 0; i < ms.size(); ++i) {
            std::string w = "rom.modules[" + std::to_string(i) + "]";
            const json& m = ms[i];
            Keys(m, w, {"at", "type", "size", "content", "byte", "hex", "seed", "no_checksum", "spoil", "pieces",
                        "compress", "setup", "size16"});
            bool is_setup = m.contains("setup");
            uint8_t type = (uint8_t)Get(m, "type", w, is_setup ? 0x1B : 0x10);
            std::vector<uint8_t> data = is_setup ? SetupData(m["setup"], w + ".setup")
                                                 : Content(m, w, Get(m, "size", w, 4096),
                                                           (uint32_t)Get(m, "seed", w, seed + i));
            // The sums are taken over dwords, so data must fill whole ones.
            if (data.size() % 4) Fail(w + ".size", "a multiple of 4");
            bool compressed = Flag(m, "compress", w);
            if (compressed) {
                if (!compress) Fail(w + ".compress", "no encoder in this build");
                // Encoder output can have any length, so it is padded with zeros again; the sizes
                // in the header include that padding.
                data = compress(data);
                while (data.size() % 4) data.push_back(0);
            }
            std::vector<Piece> pieces;
            if (m.contains("pieces")) {
                if (compressed) Fail(w + ".pieces", "a split module cannot be compressed here");
                uint32_t total = 0;
                for (size_t k = 0; k < m["pieces"].size(); ++k) {
                    std::string pw = w + ".pieces[" + std::to_string(k) + "]";
                    const json& p = m["pieces"][k];
                    Keys(p, pw, {"at", "size"});
                    uint32_t own = (uint32_t)Get(p, "size", pw, 0);
                    if (own % 4) Fail(pw + ".size", "a multiple of 4");
                    // "at" names the start of the header, while P lies 8 bytes further on.
                    pieces.push_back({(uint32_t)Get(p, "at", pw, 0) + 8, own});
                    total += own;
                }
                if (pieces.size() < 2) Fail(w + ".pieces", "at least two");
                // The piece sizes decide the length: longer data is cut and shorter data is
                // extended with zeros, so the copies below stay within data.
                if (total != data.size()) data.resize(total);
            } else {
                pieces.push_back({(uint32_t)Get(m, "at", w, 0) + 8, (uint32_t)data.size()});
            }
            uint32_t total = 0, pos = 0;
            for (size_t k = 0; k < pieces.size(); ++k) {
                Piece& p = pieces[k];
                std::string pw = w + (pieces.size() > 1 ? ".pieces[" + std::to_string(k) + "]" : "");
                // The claim covers the 20 header bytes as well as the data, and comes before any
                // write to the image.
                layout.Claim(p.P - 8, 20 + p.own, pw);
                uint32_t H = p.P - 8;
                total += p.own;
                bool last = k + 1 == pieces.size();
                // The last piece of a split module records the total, the others their own size:
                // pieces of 1000h and 800h bytes store 1000h and 1800h.
                uint32_t size32 = pieces.size() > 1 && last ? total : p.own;
                Put32(img, H, size32);
                Put32(img, H + 4, 0);
                // The 16-bit size stops at FFFFh instead of wrapping, so 10000h bytes are not
                // recorded as 0. A "size16" field replaces it in every piece.
                Put16(img, H + 0x0C, m.contains("size16") ? (uint16_t)Get(m, "size16", w, 0)
                                                           : (uint16_t)(size32 >= 0xFFFF ? 0xFFFF : size32));
                img[H + 0x0E] = type;
                uint8_t flags = compressed ? 0x00 : 0x80;  // bit 7: stored as is
                // Bit 5 says that the link leads to another piece of this module, not to the next
                // module.
                if (!last) flags |= 0x20;
                if (Flag(m, "no_checksum", w)) flags |= 0x40;
                img[H + 0x0F] = flags;
                // The sum field must be zero while the sum is taken, since DwordSum reads it with
                // the rest of the header.
                Put32(img, H + 0x10, 0);
                std::copy(data.begin() + pos, data.begin() + pos + p.own, img.begin() + H + 20);
                pos += p.own;
                // The last piece is left out because its link depends on the module after it,
                // which has no place yet.
                if (!last) PutPointer(img, H + 8, pieces[k + 1].P);
            }
            modules.push_back(pieces);
            specs.push_back(m);
        }
    }

    // The chain: the header points at the first module, each module's last
    // piece at the next module.
    if (d.contains("header")) {
        const json& h = d["header"];
        Keys(h, "rom.header", {"at", "text"});
        uint64_t at = Get(h, "at", "rom.header", 0x10000);
        std::string text = h.contains("text") ? h["text"].get<std::string>() : "KYRBIOSC0800";
        if (text.size() != 12) Fail("rom.header.text", "12 characters");
        // The header takes 18h bytes: 12 of text and 12 more that are claimed here and zeroed
        // below. The zeroing must come before the pointer at 12h, which lies inside that range.
        place_text("rom.header", at, text, 0x18 - 12);
        for (int i = 12; i < 0x18; ++i) img[at + i] = 0;
        if (!modules.empty()) PutPointer(img, (uint32_t)at + 0x12, modules[0][0].P);
        else PutEndMarker(img, (uint32_t)at + 0x12);
    }
    std::string chain_end = d.contains("chain_end") ? d["chain_end"].get<std::string>() : "marker";
    for (size_t i = 0; i < modules.size(); ++i) {
        // The link to the next module sits in the last piece, so a reader passes through all
        // pieces of a module first.
        uint32_t H = modules[i].back().P - 8;
        if (i + 1 < modules.size()) PutPointer(img, H + 8, modules[i + 1][0].P);
        else if (chain_end == "marker") PutEndMarker(img, H + 8);
        else if (chain_end == "loop") PutPointer(img, H + 8, modules[0][0].P);
        else if (chain_end == "outside") PutPointer(img, H + 8, (uint32_t)img.size() + 0x1000);
        else Fail("rom.chain_end", "one of marker, loop, outside");
    }
    // The sums: the dword at header offset 10h of the last piece makes the
    // module (or, for a split module, its pieces' data and the last header) add
    // up to 0.
    for (size_t i = 0; i < modules.size(); ++i) {
        const auto& pieces = modules[i];
        uint32_t H = pieces.back().P - 8;
        uint32_t s;
        if (pieces.size() > 1) {
            s = 0;
            // Only the data of the earlier pieces counts; their headers stay outside the sum.
            for (const Piece& p : pieces) s += DwordSum(img, p.P - 8 + 20, p.own);
            s += DwordSum(img, H, 20);
        } else {
            s = DwordSum(img, H, 20 + pieces[0].own);
        }
        // The negative modulo 2^32: for a sum of 12345678h the field becomes EDCBA988h, and the
        // two add up to 0. A spoiled module adds up to 1 instead.
        uint32_t fix = 0u - s;
        if (Flag(specs[i], "spoil", "rom.modules[" + std::to_string(i) + "]")) fix += 1;
        Put32(img, H + 0x10, fix);
    }
    return img;
}

}  // namespace torlek::romkit
