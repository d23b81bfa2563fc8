#include "sim/board/phys_mem.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace torlek::sim {

namespace {

// memmove in pieces of 2 KB, front to back (a target below its source gets
// the same bytes as from one memmove): the C library moves such pieces with
// its vector loop, where a larger move is left to REP MOVSB, which an
// instruction counter such as callgrind counts once a byte. The board's
// memory moves are the program's staging and block copies, megabytes a run.
constexpr size_t kPiece = 2048;

void MovePieces(uint8_t* dst, const uint8_t* src, size_t n) {
    if ((uintptr_t)dst > (uintptr_t)src && (uintptr_t)dst - (uintptr_t)src < n) {
        std::memmove(dst, src, n);  // back to front: one move
        return;
    }
    for (size_t done = 0; done < n; done += kPiece) std::memmove(dst + done, src + done, std::min(kPiece, n - done));
}

// Most moves are a few bytes to a kilobyte (the program's far reads and writes).
inline void MoveBytes(uint8_t* dst, const uint8_t* src, size_t n) {
    if (n <= kPiece) std::memmove(dst, src, n);
    else MovePieces(dst, src, n);
}

}  // namespace

PhysMem::PhysMem(uint32_t size) : bytes_(static_cast<uint8_t*>(std::calloc(size ? size : 1, 1))), size_(size) {
    if (!bytes_) throw std::bad_alloc();
}

PhysMem::~PhysMem() { std::free(bytes_); }

void PhysMem::Fault(const std::string& reason) {
    if (fault_) fault_(reason);
    // A sink that returns would let the access go on: never allowed.
    throw std::logic_error("memory fault sink returned: " + reason);
}

uint32_t PhysMem::Map(uint32_t lin, size_t n, const char* what, bool read) {
    uint64_t end = (uint64_t)lin + n;
    if (a20_ || end <= kOneMb || !n) return lin;
    char msg[160];
    // A read of what a real-mode far pointer reaches above 1 MB (FFFF:0010 to
    // FFFF:FFFF) wraps even when strict: that is how a program tells whether
    // the gate is on.
    bool wrap_read = read && lin >= kOneMb && end <= (uint64_t)kRealModeTop + 1;
    if (a20_strict_ && !wrap_read) {
        std::snprintf(msg, sizeof msg, "%s of %zu bytes at %06Xh reaches above 1 MB while the A20 gate is off",
                      what, n, lin);
        Fault(msg);
    }
    // Address line 20 held low: the access lands one megabyte lower.
    if ((lin >> 20) != ((end - 1) >> 20)) {
        std::snprintf(msg, sizeof msg, "%s of %zu bytes at %06Xh straddles the A20 wrap", what, n, lin);
        Fault(msg);
    }
    return lin & ~kOneMb;
}

void PhysMem::OpenBus(uint32_t lin) {
    if (open_bus_count_++ == 0) first_open_bus_ = lin;
}

uint8_t PhysMem::Read8(uint32_t lin) {
    uint8_t v;
    Read(lin, &v, 1);
    return v;
}

uint16_t PhysMem::Read16(uint32_t lin) {
    uint8_t b[2];
    Read(lin, b, 2);
    return (uint16_t)(b[0] | b[1] << 8);
}

uint32_t PhysMem::Read32(uint32_t lin) {
    uint8_t b[4];
    Read(lin, b, 4);
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

void PhysMem::Write8(uint32_t lin, uint8_t v) { Write(lin, &v, 1); }

void PhysMem::Write16(uint32_t lin, uint16_t v) {
    uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
    Write(lin, b, 2);
}

void PhysMem::Write32(uint32_t lin, uint32_t v) {
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    Write(lin, b, 4);
}

void PhysMem::Read(uint32_t lin, void* dst, size_t n) {
    if (!n) return;
    uint32_t i = Map(lin, n, "read", true);
    uint8_t* out = static_cast<uint8_t*>(dst);
    if ((uint64_t)i + n <= size_) {
        MoveBytes(out, bytes_ + i, n);
        return;
    }
    // Past the installed memory nothing answers: the bus reads all ones.
    OpenBus((uint32_t)std::max<uint64_t>(i, size_));
    for (size_t k = 0; k < n; ++k) out[k] = (uint64_t)i + k < size_ ? bytes_[i + k] : 0xFF;
}

void PhysMem::Write(uint32_t lin, const void* src, size_t n) {
    if (!n) return;
    uint32_t i = Map(lin, n, "write");
    const uint8_t* in = static_cast<const uint8_t*>(src);
    if ((uint64_t)i + n <= size_) {
        MoveBytes(bytes_ + i, in, n);
        Note(i, n);
        return;
    }
    OpenBus((uint32_t)std::max<uint64_t>(i, size_));
    for (size_t k = 0; k < n && (uint64_t)i + k < size_; ++k) bytes_[i + k] = in[k];
    if (i < size_) Note(i, size_ - i);
}

void PhysMem::Fill(uint32_t lin, uint8_t v, size_t n) {
    if (!n) return;
    uint32_t i = Map(lin, n, "write");
    size_t inside = (uint64_t)i + n <= size_ ? n : (i < size_ ? size_ - i : 0);
    if (inside < n) OpenBus((uint32_t)std::max<uint64_t>(i, size_));
    if (!inside) return;
    std::memset(bytes_ + i, v, inside);
    Note(i, inside);
}

void PhysMem::SystemRead(uint32_t phys, void* dst, size_t n) {
    if (!n) return;
    uint8_t* out = static_cast<uint8_t*>(dst);
    if ((uint64_t)phys + n <= size_) {
        MoveBytes(out, bytes_ + phys, n);
        return;
    }
    OpenBus((uint32_t)std::max<uint64_t>(phys, size_));
    for (size_t k = 0; k < n; ++k) out[k] = (uint64_t)phys + k < size_ ? bytes_[phys + k] : 0xFF;
}

void PhysMem::SystemWrite(uint32_t phys, const void* src, size_t n) {
    if (!n) return;
    const uint8_t* in = static_cast<const uint8_t*>(src);
    size_t inside = (uint64_t)phys + n <= size_ ? n : (phys < size_ ? size_ - phys : 0);
    if (inside < n) OpenBus((uint32_t)std::max<uint64_t>(phys, size_));
    if (!inside) return;
    MoveBytes(bytes_ + phys, in, inside);
    Note(phys, inside);
}

void PhysMem::SystemMove(uint32_t dst, uint32_t src, size_t n) {
    if (!n) return;
    if ((uint64_t)dst + n <= size_ && (uint64_t)src + n <= size_) {
        MoveBytes(bytes_ + dst, bytes_ + src, n);
        Note(dst, n);
        return;
    }
    std::vector<uint8_t> tmp(n);
    SystemRead(src, tmp.data(), n);
    SystemWrite(dst, tmp.data(), n);
}

void PhysMem::Copy(uint32_t dst, uint32_t src, size_t n) {
    if (!n) return;
    uint32_t d = Map(dst, n, "write"), s = Map(src, n, "read");
    if ((uint64_t)d + n <= size_ && (uint64_t)s + n <= size_) {
        if (d > s && d - s < n) {
            for (size_t i = 0; i < n; ++i) bytes_[d + i] = bytes_[s + i];  // the pattern repeats, as REP MOVSB
        } else {
            MoveBytes(bytes_ + d, bytes_ + s, n);  // a forward copy gives the same bytes here
        }
        Note(d, n);
        return;
    }
    // A range past the installed memory: in pieces, through the open bus.
    uint8_t chunk[4096];
    for (size_t done = 0; done < n;) {
        size_t k = std::min(n - done, sizeof chunk);
        if (d > s && d - s < n) k = std::min<size_t>(k, d - s);
        Read(src + (uint32_t)done, chunk, k);
        Write(dst + (uint32_t)done, chunk, k);
        done += k;
    }
}

int PhysMem::Compare(uint32_t a, uint32_t b, size_t n) {
    if (!n) return 0;
    uint32_t x = Map(a, n, "read"), y = Map(b, n, "read");
    if ((uint64_t)x + n <= size_ && (uint64_t)y + n <= size_) return std::memcmp(bytes_ + x, bytes_ + y, n);
    uint8_t p[1024], q[1024];
    for (size_t done = 0; done < n;) {
        size_t k = std::min(n - done, sizeof p);
        Read(a + (uint32_t)done, p, k);
        Read(b + (uint32_t)done, q, k);
        if (int c = std::memcmp(p, q, k)) return c;
        done += k;
    }
    return 0;
}

size_t PhysMem::Find(uint32_t lin, uint8_t v, size_t n) {
    if (!n) return 0;
    uint32_t i = Map(lin, n, "read", true);
    if ((uint64_t)i + n <= size_) {
        const void* hit = std::memchr(bytes_ + i, v, n);
        return hit ? (size_t)(static_cast<const uint8_t*>(hit) - (bytes_ + i)) : n;
    }
    uint8_t p[1024];
    for (size_t done = 0; done < n;) {
        size_t k = std::min(n - done, sizeof p);
        Read(lin + (uint32_t)done, p, k);
        if (const void* hit = std::memchr(p, v, k)) return done + (size_t)(static_cast<const uint8_t*>(hit) - p);
        done += k;
    }
    return n;
}

void PhysMem::ReadSeg(uint16_t seg, uint16_t off, void* dst, uint32_t n) {
    uint8_t* out = static_cast<uint8_t*>(dst);
    while (n) {
        uint32_t run = 0x10000u - off;  // bytes before the offset wraps
        if (run > n) run = n;
        Read(Linear(seg, off), out, run);
        out += run;
        n -= run;
        off = (uint16_t)(off + run);
    }
}

void PhysMem::WriteSeg(uint16_t seg, uint16_t off, const void* src, uint32_t n) {
    const uint8_t* in = static_cast<const uint8_t*>(src);
    while (n) {
        uint32_t run = 0x10000u - off;
        if (run > n) run = n;
        Write(Linear(seg, off), in, run);
        in += run;
        n -= run;
        off = (uint16_t)(off + run);
    }
}

bool PhysMem::ReadAsciiz(uint16_t seg, uint16_t off, size_t max, std::string* out) {
    out->clear();
    for (size_t i = 0; i <= max; ++i) {
        uint8_t c = Read8(Linear(seg, (uint16_t)(off + i)));
        if (c == 0) return true;
        out->push_back((char)c);
    }
    return false;
}

}  // namespace torlek::sim
