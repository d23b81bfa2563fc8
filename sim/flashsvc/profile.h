// The "flash" section of a board profile, checked and converted: the flash
// part, the tables and records the BIOS publishes about it, the SMI port, the
// planned faults and where the flash contents come from. docs/board-flash.md
// describes every field; each has a default, and the defaults together are the
// built-in default board.
#ifndef TORLEK_SIM_FLASH_PROFILE_H
#define TORLEK_SIM_FLASH_PROFILE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "flash/plantime.h"
#include "flashsvc/fields.h"

namespace torlek::sim::flash {

constexpr uint32_t kOneMb = 0x100000;
constexpr uint32_t kXferSize = 1024;       // one SMI read or write
constexpr unsigned kMaxBlocks = 32;        // entries of the BIOS's block table
constexpr unsigned kMaxMiscBlocks = 2;     // entries of its extra table
constexpr unsigned kCmosTableSize = 212;   // CMOS registers 10h..E3h

struct Range {
    uint32_t start = 0;
    uint32_t size = 0;
    uint64_t end() const { return (uint64_t)start + size; }
};

// One erase block of the flash part, by flash address.
struct Block {
    uint32_t start = 0;
    uint32_t size = 0;
    uint64_t end() const { return (uint64_t)start + size; }
    bool Contains(uint32_t addr) const { return addr >= start && addr < end(); }
};

enum class Kind { kEnable, kRead, kErase, kWrite, kDisable, kOther };
constexpr unsigned kKinds = 6;
const char* KindName(Kind kind);
// The kind of an SMI command code (0x20..0x24; anything else is kOther).
Kind KindOf(uint8_t code);

// A planned fault: which commands it hits, and what it does to them.
struct FaultPlan {
    enum class Effect { kStatus, kBadChecksum, kCorrupt, kPowerLoss, kKey };
    enum class When { kAfter, kDuring };

    std::string field;                // "flash.faults[2]", for the report
    std::optional<Kind> kind;         // none: every kind
    std::optional<uint32_t> nth;      // the n-th matching command only (1 = first)
    std::optional<uint32_t> address;  // FlashAddr equal to this
    std::optional<Block> block;       // FlashAddr inside this block
    Effect effect = Effect::kStatus;
    uint8_t status = 1;               // kStatus
    When when = When::kAfter;         // kPowerLoss
    uint16_t key = 0;                 // kKey: 03h Ctrl-C, kKeyCtrlBreak
};
// The key of a kKey fault that is not a character: Ctrl-Break.
constexpr uint16_t kKeyCtrlBreak = 0x100;

struct FlashProfile {
    // The part.
    uint32_t size_kb = 2048;
    std::string part_name;
    std::vector<Block> blocks;        // tile the flash from base() upwards
    uint32_t size() const { return size_kb * 1024u; }
    // Flash address of the first byte: a part of at most 1 MB ends at the top of
    // the 1 MB address space, a larger one starts at 0.
    uint32_t base() const { return size() <= kOneMb ? kOneMb - size() : 0; }
    uint64_t top() const { return (uint64_t)base() + size(); }

    // What the BIOS's tables say about it (they may disagree with the part: the
    // program corrects some disagreements itself).
    uint16_t boot_blocks = 0;         // NumBootBlocks
    uint32_t boot_block_size = 0;     // boot-block size of the detected-part record
    std::optional<Range> nvram;       // the NVRAM area; its size is the record's NVRAM size
    std::vector<Range> misc_blocks;   // the extra table (entry 0 starts the NVRAM)

    // The header that leads the program to everything else.
    std::string signature = "$ASF";
    uint16_t header_offset = 0;       // in segment F000h
    uint8_t data_distance = 0x10;     // header to the SMI data block
    uint16_t smi_port = 0xB0;
    uint8_t enable_status = 0;        // what an enable answers (1 = it refuses)
    uint16_t info_segment = 0;        // paragraph of the flash-info segment
    struct Tables {
        uint16_t flash_found = 0, flash_support = 0, part_string = 0, routines = 0,
                 block_info = 0, misc_info = 0;
    } tables;

    // Optional records in segment F000h.
    struct RomId { std::string id; uint16_t offset = 0; };
    struct MeInfo { uint8_t version = 0; uint16_t offset = 0; };
    struct Descriptor { uint16_t offset = 0; Range descriptor, me, noncritical; };
    struct WriteProtect { uint8_t flag = 0; uint16_t offset = 0; };
    struct Optimal {
        uint16_t offset = 0;
        uint8_t checksum = 0;
        std::vector<uint8_t> table;   // kCmosTableSize bytes
        uint8_t after = 0;            // the byte that follows the table
    };
    struct Failsafe {
        uint16_t offset = 0;
        std::vector<uint16_t> lists[2];
        std::vector<uint8_t> table;
        uint8_t after = 0;
    };
    struct Vendor { std::string text; uint16_t offset = 0; };
    std::optional<RomId> rom_id;
    std::optional<MeInfo> me_info;
    std::optional<Descriptor> descriptor;
    std::optional<WriteProtect> write_protect;
    std::optional<Optimal> optimal;
    std::optional<Failsafe> failsafe;
    std::optional<Vendor> vendor;

    // The flash contents without state: an image file (resolved path), a BIOS
    // image made by the ROM builder from the description `rom`, or the
    // generated default contents from `seed`.
    std::string image;
    nlohmann::json rom;
    uint32_t seed = 0;

    std::vector<FaultPlan> faults;

    // Datasheet figures of the part and the SMI service, for the modeled time
    // of a run (docs/board-profile.md, "timing"); by default the typical
    // figures the program's dry run uses (flash/plantime.h).
    struct Timing {
        uint32_t erase_us_per_64k = PART_ERASE_US_PER_64K;   // a block erase, per 64 KB (at least one unit a block)
        uint32_t program_us_per_kb = PART_PROGRAM_US_PER_KB;  // a kilobyte programmed
        uint32_t read_us_per_kb = PART_READ_US_PER_KB;        // a kilobyte read through the SPI controller
        uint32_t smi_us = PART_SMI_US;                        // one SMI command's round trip
    } timing;

    // Index of the block that starts at `addr`, or -1.
    int BlockAt(uint32_t addr) const;
    // Index of the block that holds `addr`, or -1.
    int BlockHolding(uint32_t addr) const;
    bool write_protected() const { return write_protect && write_protect->flag != 0; }
};

// Checks and converts the section (null or absent: the default board). A
// relative "image" path is taken from `profile_dir`. Throws FlashProfileError.
FlashProfile ParseFlashSection(const nlohmann::json& section, const std::string& profile_dir = "");

// The CMOS defaults tables of the built-in board: a plausible setup for a
// desktop board, the failsafe one with the performance options turned down.
std::vector<uint8_t> DefaultOptimalTable();
std::vector<uint8_t> DefaultFailsafeTable();

}  // namespace torlek::sim::flash

#endif
