// LHA archives, as far as the tool's checks need them: the CRC-16 that LHA
// headers carry, a writer of level-0 archives around ready-made -lh5- streams
// and a reader of the member headers of levels 0 to 3. The tests and the
// benchmarks use them to hand the encoder's streams to other LHA programs and
// to take theirs.
#ifndef TORLEK_TOOLS_LZHARC_H
#define TORLEK_TOOLS_LZHARC_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace torlek::lzh {

struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// CRC-16 of LHA (polynomial 0x8005 reflected, initial value 0).
uint16_t Crc16(const uint8_t* p, size_t n, uint16_t crc = 0);

struct Member {
    int level = 0;
    std::string method;      // "-lh5-", "-lh0-", ...
    std::string name;        // as stored (level 0/1 headers only)
    uint32_t compsize = 0;   // bytes of packed data
    uint32_t origsize = 0;
    uint16_t crc = 0;        // CRC-16 of the original data
    size_t header_offset = 0;
    size_t data_offset = 0;  // first byte of the packed data
};

// The members of an archive in order. Throws FormatError for a header that
// runs past the end of the archive or is not understood.
std::vector<Member> Parse(const std::vector<uint8_t>& archive);

struct Entry {
    std::string name;             // at most 200 bytes
    std::string method = "-lh5-";
    std::vector<uint8_t> packed;  // the raw stream (no 8-byte module header)
    uint32_t origsize = 0;
    uint16_t crc = 0;             // of the original data
};

// A level-0 archive of the entries, ended by a zero byte.
std::vector<uint8_t> WriteLevel0(const std::vector<Entry>& entries);

}  // namespace torlek::lzh

#endif
