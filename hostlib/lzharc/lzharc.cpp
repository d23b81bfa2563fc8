/*
 * Reads and builds archives held whole in memory. Parse hops from header to header by the sizes
 * they state and records where the packed data lies without reading it. WriteLevel0 lays headers
 * and ready-packed data end to end. Neither computes a CRC: Parse reports the stored value and
 * WriteLevel0 stores the one in its Entry, which Crc16 can supply.
 */
#include "lzharc.h"

namespace torlek::lzh {

namespace {

// Little-endian, without a range check: at + 1, or at + 3 for U32, must lie inside b.
uint32_t U16(const std::vector<uint8_t>& b, size_t at) { return b[at] | uint32_t(b[at + 1]) << 8; }
uint32_t U32(const std::vector<uint8_t>& b, size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

void Need(const std::vector<uint8_t>& b, size_t at, size_t n, size_t hdr) {
    // Written as a subtraction so that a huge n cannot overflow at + n; the first test keeps
    // b.size() - at from wrapping.
    if (at > b.size() || b.size() - at < n)
        throw FormatError("LHA header at offset " + std::to_string(hdr) + " runs past the end of the archive");
}

}  // namespace

// Works bit by bit, lowest bit first. Passing an earlier result as crc continues it over the next
// piece of data.
uint16_t Crc16(const uint8_t* p, size_t n, uint16_t crc) {
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

std::vector<Member> Parse(const std::vector<uint8_t>& b) {
    std::vector<Member> out;
    size_t pos = 0;
    while (pos < b.size()) {
        // A zero byte ends the archive, unless it is the low byte of a
        // level-2 header's size. Fewer bytes than a header are trailing junk.
        if (b.size() - pos < 22) break;
        // For example, a level-2 header of 256 bytes starts with 00 01.
        if (b[pos] == 0 && !(b[pos + 20] == 2 && U16(b, pos) != 0)) break;
        Member m;
        m.header_offset = pos;
        m.level = b[pos + 20];
        m.method.assign(reinterpret_cast<const char*>(&b[pos + 2]), 5);
        m.compsize = U32(b, pos + 7);
        m.origsize = U32(b, pos + 11);
        size_t skip = m.compsize;  // bytes after the header to the next member
        if (m.level == 0 || m.level == 1) {
            size_t h = b[pos] + 2u;
            Need(b, pos, h, pos);
            size_t namelen = b[pos + 21];
            if (22 + namelen + 2 > h) throw FormatError("LHA header at offset " + std::to_string(pos) + " too short for its name");
            m.name.assign(reinterpret_cast<const char*>(&b[pos + 22]), namelen);
            m.crc = uint16_t(U16(b, pos + 22 + namelen));
            size_t data = pos + h;
            if (m.level == 1) {
                // Extended headers follow; each ends with the size of the next.
                size_t next = U16(b, pos + h - 2);
                size_t ext = 0;
                while (next != 0) {
                    Need(b, data, next, pos);
                    // With at least 3 bytes each pass moves data forward, and the next size is
                    // read from inside this extended header.
                    if (next < 3) throw FormatError("LHA extended header too short at offset " + std::to_string(data));
                    ext += next;
                    data += next;
                    next = U16(b, data - 2);
                }
                if (ext > m.compsize) throw FormatError("LHA extended headers larger than the member");
                // A level-1 compsize counts the extended headers: 1000 with 40 bytes of them
                // leaves 960 packed bytes. The test above keeps the subtraction from wrapping.
                m.compsize -= uint32_t(ext);
                skip = m.compsize;
            }
            m.data_offset = data;
        } else if (m.level == 2) {
            // This size covers the whole header from its first byte, extended headers included, so
            // they need no walk.
            size_t total = U16(b, pos);
            Need(b, pos, total, pos);
            m.crc = uint16_t(U16(b, pos + 21));
            m.data_offset = pos + total;
        } else if (m.level == 3) {
            Need(b, pos, 28, pos);
            if (U16(b, pos) != 4) throw FormatError("LHA level-3 header without word size 4");
            size_t total = U32(b, pos + 24);
            Need(b, pos, total, pos);
            m.crc = uint16_t(U16(b, pos + 21));
            m.data_offset = pos + total;
        } else {
            throw FormatError("LHA header level " + std::to_string(m.level) + " at offset " + std::to_string(pos));
        }
        Need(b, m.data_offset, skip, pos);
        pos = m.data_offset + skip;
        out.push_back(m);
    }
    return out;
}

std::vector<uint8_t> WriteLevel0(const std::vector<Entry>& entries) {
    std::vector<uint8_t> out;
    for (const Entry& e : entries) {
        if (e.name.size() > 200) throw std::invalid_argument("LHA member name too long");
        if (e.method.size() != 5) throw std::invalid_argument("LHA method must be 5 characters");
        if (e.packed.size() > 0xFFFFFFFFu) throw std::invalid_argument("LHA member too large");
        std::vector<uint8_t> h;
        // A 5-letter name gives 27: the header takes 29 bytes, less this byte and the checksum,
        // which is why Parse adds 2. The name limit keeps the sum within one byte.
        h.push_back(uint8_t(22 + e.name.size()));
        h.push_back(0);  // checksum, below
        h.insert(h.end(), e.method.begin(), e.method.end());
        auto put32 = [&h](uint32_t v) {
            for (int i = 0; i < 4; i++) h.push_back(uint8_t(v >> (8 * i)));
        };
        put32(uint32_t(e.packed.size()));
        put32(e.origsize);
        put32(0x21 << 16 | 0x0000);  // DOS time and date: 1980-01-01 00:00
        h.push_back(0x20);           // attribute: archive
        h.push_back(0);              // level
        h.push_back(uint8_t(e.name.size()));
        h.insert(h.end(), e.name.begin(), e.name.end());
        h.push_back(uint8_t(e.crc));
        h.push_back(uint8_t(e.crc >> 8));
        uint8_t sum = 0;
        for (size_t i = 2; i < h.size(); i++) sum = uint8_t(sum + h[i]);
        // Sum of the bytes from the method on, modulo 256, so it has to wait until the header is
        // complete.
        h[1] = sum;
        out.insert(out.end(), h.begin(), h.end());
        out.insert(out.end(), e.packed.begin(), e.packed.end());
    }
    // With no entries this byte is the whole output, for which Parse returns no members.
    out.push_back(0);
    return out;
}

}  // namespace torlek::lzh
