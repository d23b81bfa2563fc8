// The flash part: its bytes by flash address, erased a block at a time to FFh,
// programmed by clearing bits only.
#ifndef TORLEK_SIM_FLASH_CHIP_H
#define TORLEK_SIM_FLASH_CHIP_H

#include <cstdint>
#include <vector>

namespace torlek::sim::flash {

class FlashChip {
public:
    // The part holds no bytes until its contents are given (bytes()): the
    // service sets them before the first command, from the state, an image or
    // the profile, so a first fill of a part of 16 MB would be thrown away.
    FlashChip(uint32_t base, uint32_t size) : base_(base), size_(size) {}

    uint32_t base() const { return base_; }
    uint32_t size() const { return size_; }
    // True when [addr, addr + n) lies inside the part.
    bool Holds(uint64_t addr, uint64_t n) const { return addr >= base_ && addr + n <= (uint64_t)base_ + size(); }

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::vector<uint8_t>& bytes() { return bytes_; }
    const uint8_t* At(uint32_t addr) const { return bytes_.data() + (addr - base_); }

    void Erase(uint32_t addr, uint32_t n);
    // The first byte of [addr, addr + n) whose new value needs a bit to go from
    // 0 to 1, or -1 when the data can be programmed.
    int64_t FirstUnprogrammable(uint32_t addr, const uint8_t* data, uint32_t n) const;
    void Program(uint32_t addr, const uint8_t* data, uint32_t n);

private:
    uint32_t base_;
    uint32_t size_;
    std::vector<uint8_t> bytes_;
};

}  // namespace torlek::sim::flash

#endif
