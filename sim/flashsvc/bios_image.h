// What the BIOS publishes about its flash, as bytes at physical addresses: the
// header in segment F000h with its SMI data block, the tables in the flash-info
// segment, and the optional records. Built once from the profile (where every
// overlap is found), then written into the board's memory at each run start.
#ifndef TORLEK_SIM_FLASH_BIOS_IMAGE_H
#define TORLEK_SIM_FLASH_BIOS_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "flashsvc/profile.h"

namespace torlek::sim::flash {

constexpr uint32_t kBiosSegmentBase = 0xF0000;
// The reset vector, the BIOS date and the model byte: the top 16 bytes of F000h.
constexpr uint32_t kResetVectorArea = 0xFFFF0;
// Layout of the SMI data block (ASFData_T).
enum : uint32_t {
    kRecBufPhyAddr = 0,
    kRecFlashAddr = 4,
    kRecDataSize = 8,
    kRecDataChkSum = 12,
    kRecStatus = 16,
    kRecSize = 17,
};

// One structure the BIOS places, by physical address.
struct BiosPiece {
    std::string field;  // the profile field that places it, e.g. "flash.rom_id"
    uint32_t phys = 0;
    std::vector<uint8_t> bytes;
};

class BiosImage {
public:
    // Throws FlashProfileError when a structure overlaps another, runs past the
    // 64 KB window the program maps, reaches the reset vector or leaves the
    // first megabyte.
    explicit BiosImage(const FlashProfile& p);

    const std::vector<BiosPiece>& pieces() const { return pieces_; }
    uint32_t header_phys() const { return header_phys_; }
    uint32_t record_phys() const { return record_phys_; }
    uint32_t info_phys() const { return info_phys_; }
    // The lowest memory size that holds every piece.
    uint32_t memory_needed() const { return memory_needed_; }

    // Writes every piece (the SMI data block zeroed). `mem` is physical memory.
    void Install(uint8_t* mem, size_t size) const;

private:
    void Add(const std::string& field, uint32_t phys, std::vector<uint8_t> bytes, bool in_window);

    std::vector<BiosPiece> pieces_;
    uint32_t header_phys_ = 0, record_phys_ = 0, info_phys_ = 0, memory_needed_ = 0;
};

// 32-bit checksum of a transfer: the complement of the sum of the 256
// little-endian words of 1024 bytes.
uint32_t TransferChecksum(const uint8_t* kb);

}  // namespace torlek::sim::flash

#endif
