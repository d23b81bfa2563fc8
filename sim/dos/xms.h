// An XMS 3.0 driver resident on the board, as HIMEM.SYS installs one: INT 2Fh
// 4300h answers AL = 80h, 4310h gives the driver's entry point in ES:BX, and
// a far call of the entry with the function in AH serves the driver's
// functions over the extended memory above the HMA (the first 64 KB above
// 1 MB, kept by the driver). Only memory the E820h map calls usable, and that
// is installed, is handed out. The profile's "xms" section asks for it; a
// board without one has no XMS driver, as plain DOS without HIMEM.SYS.
#ifndef TORLEK_SIM_XMS_H
#define TORLEK_SIM_XMS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/board/device.h"

namespace torlek::sim {

class XmsDriver : public Device {
public:
    // Error codes in BL.
    static constexpr uint8_t kNotImplemented = 0x80;
    static constexpr uint8_t kNoHma = 0x90, kHmaInUse = 0x91, kHmaNotAllocated = 0x93;
    static constexpr uint8_t kNoMemory = 0xA0, kNoHandles = 0xA1, kBadHandle = 0xA2;
    static constexpr uint8_t kBadSourceHandle = 0xA3, kBadSourceOffset = 0xA4;
    static constexpr uint8_t kBadDestHandle = 0xA5, kBadDestOffset = 0xA6, kBadLength = 0xA7;
    static constexpr uint8_t kNotLocked = 0xAA, kLocked = 0xAB, kLockOverflow = 0xAC;

    static constexpr uint32_t kPoolStart = 0x110000;  // above the HMA

    std::string Name() const override { return "xms"; }
    std::string ProfileSection() const override { return "xms"; }
    void Configure(const BoardProfile& profile, const nlohmann::json* section) override;
    void Install(Board& board) override;
    void Finish(Board& board, Report& report) override;

    bool present() const { return present_; }
    // The driver's function AH with the caller's registers (the far call).
    void Call(Board& board, CpuRegs& r);
    uint32_t entry() const { return entry_; }

    // Free memory in KB: the largest block and the total.
    uint32_t LargestFreeKb() const;
    uint32_t TotalFreeKb() const;

private:
    struct Extent {
        uint32_t kb;  // start in KB
        uint32_t size_kb;
    };
    struct Block {
        bool used = false;
        uint32_t base_kb = 0;
        uint32_t size_kb = 0;
        uint8_t locks = 0;
    };
    struct Failure {
        uint8_t function;
        uint8_t error;
        std::string reason;
    };

    void BuildPool(Board& board);
    // The block of a handle, or nullptr.
    Block* Find(uint16_t handle);
    uint16_t HandleOf(size_t index) const { return (uint16_t)(kHandleBase + index * kHandleStep); }
    void Fail(CpuRegs& r, uint8_t function, uint8_t error, std::string reason);
    void Allocate(CpuRegs& r);
    void Release(uint32_t base_kb, uint32_t size_kb);
    void Move(Board& board, CpuRegs& r);

    static constexpr uint16_t kHandleBase = 0x5A10;
    static constexpr uint16_t kHandleStep = 0x0A;

    bool present_ = false;
    unsigned handles_ = 32;
    bool hma_ = true;
    bool hma_used_ = false;
    uint16_t revision_ = 0x0350;
    uint32_t limit_kb_ = UINT32_MAX;
    uint32_t entry_ = 0;
    unsigned local_a20_ = 0;
    bool global_a20_ = false;  // the global enable (03h) holds; DOS loaded high holds it
    std::vector<Extent> free_;  // sorted, never touching
    std::vector<Block> blocks_;
    std::array<uint64_t, 256> calls_{};
    std::vector<Failure> failures_;
    uint64_t failures_not_listed_ = 0;
    uint64_t moved_bytes_ = 0;
};

// An expanded-memory manager's presence: the device name "EMMXXXX0" at offset
// 0Ah of the segment the INT 67h vector points at, and INT 67h answering its
// status (40h), page frame (41h), page counts (42h) and version (46h). It
// maps no pages; the profile's "ems": true asks for it.
class EmsDriver : public Device {
public:
    std::string Name() const override { return "ems"; }
    std::string ProfileSection() const override { return "ems"; }
    void Configure(const BoardProfile& profile, const nlohmann::json* section) override;
    void Install(Board& board) override;
    void Finish(Board& board, Report& report) override;

private:
    void Int67(CpuRegs& r);

    bool present_ = false;
    std::array<uint64_t, 256> calls_{};
};

}  // namespace torlek::sim

#endif
