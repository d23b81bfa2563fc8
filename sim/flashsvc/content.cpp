#include "flashsvc/content.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace torlek::sim::flash {

namespace {

// Writes `bytes` at flash address `addr` where they fall inside the part.
void Place(std::vector<uint8_t>& img, const FlashProfile& p, uint64_t addr, const void* bytes, size_t n) {
    const uint8_t* src = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < n; ++i) {
        uint64_t a = addr + i;
        if (a >= p.base() && a < p.top()) img[(size_t)(a - p.base())] = src[i];
    }
}

void PlaceText(std::vector<uint8_t>& img, const FlashProfile& p, uint64_t addr, const std::string& s) {
    Place(img, p, addr, s.data(), s.size());
}

// Fills the part of [start, start + size) that lies inside the part.
void Fill(std::vector<uint8_t>& img, const FlashProfile& p, const Range& r, uint8_t value) {
    uint64_t lo = std::max<uint64_t>(r.start, p.base());
    uint64_t hi = std::min<uint64_t>(r.end(), p.top());
    if (lo < hi) std::memset(img.data() + (lo - p.base()), value, (size_t)(hi - lo));
}

}  // namespace

std::vector<uint8_t> GenerateContents(const FlashProfile& p) {
    std::vector<uint8_t> img(p.size());
    uint32_t x = p.seed ? p.seed : 0x9E3779B9u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    // Each 32-bit value lands least significant byte first.
    uint8_t* d = img.data();
    const size_t total = img.size();
    size_t i = 0;
    for (; i + 4 <= total; i += 4) {
        uint32_t v = next();
        d[i] = (uint8_t)v, d[i + 1] = (uint8_t)(v >> 8), d[i + 2] = (uint8_t)(v >> 16), d[i + 3] = (uint8_t)(v >> 24);
    }
    if (i < total) {
        uint32_t v = next();
        for (size_t k = 0; i + k < total; ++k) d[i + k] = (uint8_t)(v >> (8 * k));
    }

    if (p.descriptor) {
        const FlashProfile::Descriptor& d = *p.descriptor;
        Fill(img, p, d.descriptor, 0xFF);
        static const uint8_t kValid[] = {0x5A, 0xA5, 0xF0, 0x0F};  // the descriptor's signature
        Place(img, p, (uint64_t)d.descriptor.start + 0x10, kValid, sizeof kValid);
        if (d.me.size) {
            // The ME firmware: noise again, led by its partition table.
            Range me = d.me;
            uint64_t lo = std::max<uint64_t>(me.start, p.base()), hi = std::min<uint64_t>(me.end(), p.top());
            uint32_t y = p.seed ^ 0xA5A5A5A5u;
            for (uint64_t a = lo; a < hi; ++a) {
                y = y * 1664525u + 1013904223u;
                img[(size_t)(a - p.base())] = (uint8_t)(y >> 24);
            }
            PlaceText(img, p, (uint64_t)me.start + 0x10, "$FPT");
        }
        if (d.noncritical.size) {
            Fill(img, p, d.noncritical, 0xFF);
            PlaceText(img, p, d.noncritical.start, "$OEMDATA");
        }
    }
    if (p.nvram) {
        Fill(img, p, *p.nvram, 0xFF);
        PlaceText(img, p, p.nvram->start, "$NVRAM$");
        static const char* const kVars[] = {"BootOrder", "Setup", "Timeout", "Lang"};
        uint64_t at = (uint64_t)p.nvram->start + 0x10;
        for (const char* v : kVars) {
            PlaceText(img, p, at, std::string("NVAR") + v);
            at += 0x20;
        }
    }

    // The boot-block range (the last block when the table names none).
    size_t n = p.boot_blocks ? p.boot_blocks : 1;
    uint64_t boot = p.blocks[p.blocks.size() - n].start;
    if (p.rom_id) PlaceText(img, p, boot + 0x100, "_TG_" + p.rom_id->id);
    if (p.me_info) {
        std::string me = "MEINFO";
        me += '\x01';
        me += (char)p.me_info->version;
        PlaceText(img, p, boot + 0x120, me);
    }
    // jmp far F000:E05B, the date, a zero, the model byte, a checksum byte.
    static const uint8_t kTop[16] = {0xEA, 0x5B, 0xE0, 0x00, 0xF0, '0', '6', '/', '1', '5', '/', '1', '1', 0x00, 0xFC, 0x00};
    Place(img, p, p.top() - 16, kTop, sizeof kTop);
    return img;
}

}  // namespace torlek::sim::flash
