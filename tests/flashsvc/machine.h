// The program's side of the SMI flash interface, written from what the
// program does: find the header in F000h by signature, follow its byte-4
// distance to the SMI data block, fill the record, write a command byte.
#ifndef TORLEK_TESTS_FLASHSVC_MACHINE_H
#define TORLEK_TESTS_FLASHSVC_MACHINE_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "flashsvc/flash_service.h"

namespace flashsvc_test {

using nlohmann::json;
using torlek::sim::flash::FlashService;

inline json LoadProfile(const std::string& name) {
    std::ifstream in(std::string(FLASHSVC_PROFILES_DIR) + "/" + name);
    EXPECT_TRUE(in) << name;
    return json::parse(in).at("flash");
}

// The 2 MB board most tests run on, with fields of `extra` added or replaced.
inline json Board2M(json extra = json::object()) {
    json b = LoadProfile("board-2m.json");
    for (auto it = extra.begin(); it != extra.end(); ++it) b[it.key()] = it.value();
    return b;
}

inline uint32_t Rd32(const std::vector<uint8_t>& m, uint32_t a) {
    return (uint32_t)m[a] | (uint32_t)m[a + 1] << 8 | (uint32_t)m[a + 2] << 16 | (uint32_t)m[a + 3] << 24;
}
inline uint16_t Rd16(const std::vector<uint8_t>& m, uint32_t a) { return (uint16_t)(m[a] | m[a + 1] << 8); }
inline void Wr32(std::vector<uint8_t>& m, uint32_t a, uint32_t v) {
    for (int i = 0; i < 4; ++i) m[a + i] = (uint8_t)(v >> (8 * i));
}

// Complement of the 32-bit sum of the 256 little-endian words.
inline uint32_t Checksum(const uint8_t* kb) {
    uint32_t sum = 0;
    for (int i = 0; i < 1024; i += 4) sum += (uint32_t)kb[i] | kb[i + 1] << 8 | kb[i + 2] << 16 | (uint32_t)kb[i + 3] << 24;
    return ~sum;
}

// First offset in F000h (a 4-byte signature ending below FFFDh) where `sig` starts, or -1.
inline int64_t FindInBios(const std::vector<uint8_t>& m, const char* sig) {
    size_t n = std::strlen(sig);
    for (uint32_t off = 0; off + n < 0xFFFF; ++off)
        if (std::memcmp(&m[0xF0000 + off], sig, n) == 0) return off;
    return -1;
}

struct Machine {
    static constexpr uint32_t kBuf = 0x20000;  // the program's transfer buffer
    std::vector<uint8_t> mem;
    FlashService svc;
    uint32_t hdr = 0, rec = 0;

    explicit Machine(const json& section, size_t mem_size = 0x110000) : mem(mem_size, 0), svc(section) { Boot(); }

    void Boot() {
        svc.InstallBios(mem.data(), mem.size());
        int64_t aaf = FindInBios(mem, "$AAF"), asf = FindInBios(mem, "$ASF");
        int64_t off = aaf < 0 ? asf : (asf < 0 || aaf < asf ? aaf : asf);
        EXPECT_GE(off, 0);
        hdr = 0xF0000 + (uint32_t)off;
        rec = hdr + mem[hdr + 4];
    }

    uint8_t Cmd(uint8_t code) {
        svc.OnSmiCommand(code, mem.data(), mem.size());
        return mem[rec + 16];
    }
    // Enable, then hand over the buffer, as the program opens the interface.
    uint8_t Open(uint32_t buf = kBuf) {
        uint8_t s = Cmd(0x20);
        Wr32(mem, rec + 0, buf);
        return s;
    }
    void Set(uint32_t addr, uint32_t size) {
        Wr32(mem, rec + 4, addr);
        Wr32(mem, rec + 8, size);
    }
    uint8_t Read(uint32_t addr) {
        Set(addr, 1024);
        return Cmd(0x21);
    }
    uint8_t Erase(uint32_t addr, uint32_t size) {
        Set(addr, size);
        return Cmd(0x22);
    }
    uint8_t Write(uint32_t addr, const std::vector<uint8_t>& kb) {
        std::memcpy(&mem[Rd32(mem, rec)], kb.data(), 1024);
        Set(addr, 1024);
        Wr32(mem, rec + 12, Checksum(kb.data()));
        return Cmd(0x23);
    }
    uint32_t ReadChecksum() const { return Rd32(mem, rec + 12); }
    std::vector<uint8_t> Buffer() const { return {mem.begin() + Rd32(mem, rec), mem.begin() + Rd32(mem, rec) + 1024}; }
    // What the flash part holds at a flash address.
    std::vector<uint8_t> Flash(uint32_t addr, uint32_t n = 1024) const {
        auto at = svc.contents().begin() + (addr - svc.flash_base());
        return {at, at + n};
    }
    json Report() const { return svc.Report(); }
};

inline std::vector<uint8_t> Pattern(uint8_t seed) {
    std::vector<uint8_t> kb(1024);
    for (size_t i = 0; i < kb.size(); ++i) kb[i] = (uint8_t)(seed + i * 7);
    return kb;
}

}  // namespace flashsvc_test

#endif
