// The board profile: one simulated motherboard, described in JSON
// (docs/board-profile.md). Every field has a default; the built-in default
// profile is the empty object.
#ifndef TORLEK_SIM_PROFILE_H
#define TORLEK_SIM_PROFILE_H

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace torlek::sim {

struct BiosRecord {
    uint32_t offset;  // within segment F000h
    std::vector<uint8_t> bytes;
};

// One range of the memory map the BIOS reports through INT 15h E820h.
struct MemoryRange {
    uint64_t base;
    uint64_t length;
    uint32_t type;  // 1 usable, 2 reserved, 3 ACPI reclaimable, 4 ACPI NVS, 5 unusable, ...

    static constexpr uint32_t kUsable = 1;
    static constexpr uint32_t kReserved = 2;
    static constexpr uint32_t kAcpi = 3;
};

// A disk error DOS meets on a file, reported through INT 24h: its code there
// (DI) is 00h write-protected, 02h drive not ready, 08h sector not found.
enum class DiskError : uint8_t { kNone = 0xFF, kWriteProtected = 0x00, kNotReady = 0x02, kSectorNotFound = 0x08 };

// A planned change of a file on DOS's disk, for tests of a file that changes
// under the program, or of a program that meets a power loss or a disk error
// at one of its file calls (docs/board-profile.md, "dos_files").
struct DosFileFault {
    // The DOS name or a pattern with "*" and "?" (sim/dos/dos_names.h), matched
    // against the 8.3 name without regard to case.
    std::string name;
    uint32_t open = 0;         // the n-th open of that name in the run (from 1); 0: every open
    bool set_size = false;     // before that open: the file cut or extended (zeros) to `size` bytes
    uint32_t size = 0;
    std::string copy;          // before that open: the file's bytes replaced by another file's
    bool set_read_end = false; // reads through that open's handle find no byte at or past `read_end`
    uint32_t read_end = 0;
    // A disk error at every read or write through that handle (for `error`,
    // `open` counts creates too) that touches a byte at or past `at`.
    DiskError error = DiskError::kNone;
    uint32_t at = 0;
    // The n-th DOS file call on a matching name in the run (from 1; 0: the
    // entry acts at opens, as above). At that call: the power fails, or
    // `error` is met by that call and the `count` - 1 after it (0: all after it).
    uint32_t call = 0;
    uint32_t count = 1;
    enum class Power { kNone, kBefore, kAfter, kInside };
    Power power_loss = Power::kNone;
    uint32_t sector = 0;  // kInside: the write's sectors that reach the file
    // What the disk keeps of a file written since its last close or commit:
    // its size as of then (kCut), or the size as written with the last
    // sector its writes touched garbled (kAhead).
    enum class Tail { kCut, kAhead };
    Tail tail = Tail::kCut;
};

struct BoardProfile {
    std::string name = "default";
    std::string description;
    uint32_t memory_kb = 16384;
    uint32_t conventional_kb = 640;
    bool protected_mode = false;
    // A resident program that moves a block through INT 15h AH=87h on every
    // timer tick, as a RAM disk or cache driver does without an XMS driver:
    // each tick leaves DS and ES with 64 KB limits.
    bool tick_block_move = false;
    bool a20_enabled = true;
    // DOS loaded high (DOS=HIGH): its code runs in the HMA, so an INT 21h call
    // or the return to DOS with the A20 gate off is a machine fault. Default:
    // on with an XMS driver (which keeps the HMA and holds the gate on for
    // DOS) when the gate starts on.
    bool dos_in_hma = false;
    uint8_t dos_major = 7;
    uint8_t dos_minor = 10;
    // BREAK=ON: DOS looks for Ctrl-C at every INT 21h call, not only at console I/O.
    bool dos_break = true;
    uint16_t oem_update_bits = 0;
    uint16_t pm1_enable = 0x0100;
    uint16_t pm1_status = 0;
    uint8_t oem_d3_answer = 0xD3;
    // "1 until reset": notification D3h answers 1 until the board has been
    // reset once (its reset count, kept in the state folder), then D3h.
    bool oem_d3_one_until_reset = false;
    // INT 15h memory services. Each can be refused (carry set, AH = 86h).
    bool e820 = true;
    std::vector<MemoryRange> memory_map;  // as served, in order (a default map when the profile has none)
    bool e801 = true;
    uint16_t e801_ax = 0, e801_bx = 0, e801_cx = 0, e801_dx = 0;
    bool int15_88 = true;
    uint16_t int15_88_kb = 0;
    // INT 15h 2400h-2403h (the A20 gate through the BIOS).
    bool int15_a20 = true;
    // The CMOS-defaults SMI (command 60h on port B2h).
    bool cmos_defaults_smi = true;
    std::map<uint8_t, uint8_t> cmos;  // index -> value; the rest as docs/board-profile.md says
    uint8_t bios_fill = 0xFF;
    std::vector<BiosRecord> bios_records;
    // DOS's disk: write-protected (every create, write, delete, rename and
    // attribute change is refused), planned changes of its files, and power
    // losses and disk errors at its file calls.
    bool disk_write_protected = false;
    std::vector<DosFileFault> dos_file_faults;
    // A name pattern: the run report lists DOS's file calls on matching names ("" none).
    std::string dos_trace;
    // Its free space in bytes at the start (none: the host folder's; sim/dos/dos_disk.h).
    std::optional<uint64_t> disk_free_bytes;
    // What INT 21h 36h says of it, when that differs (a compressed drive's estimate).
    std::optional<uint64_t> disk_reported_free_bytes;
    // The folder of the profile file ("" for none): relative paths in device
    // sections start there.
    std::string source_dir;
    // Top-level sections that belong to devices (e.g. "flash"), handed to them as they are.
    std::map<std::string, nlohmann::json> device_sections;

    uint16_t conventional_top_segment() const { return (uint16_t)(conventional_kb * 64); }
    // The end of the memory the BIOS calls usable above 1 MB, in KB: the
    // installed memory less the 128 KB at its top that the firmware keeps for
    // its own tables (SeaBIOS on QEMU's PC reserves them whatever the size),
    // never below 1 MB. The default memory map, E801h and 88h answers follow it.
    static constexpr uint32_t kFirmwareKeepsKb = 128;
    uint32_t usable_top_kb() const {
        return memory_kb >= 1024 + kFirmwareKeepsKb ? memory_kb - kFirmwareKeepsKb : 1024;
    }
};

// A profile that cannot be used; the message names the field.
class ProfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A fault of the "flash" section as the flash service words it ("flash.rom:
// what went wrong"), as a profile error that names its field.
ProfileError FlashSectionError(const std::string& what);

// Checks and converts a profile. `device_sections` lists the top-level keys that
// devices claim; any other unknown key is an error.
BoardProfile ParseProfile(const nlohmann::json& j, const std::vector<std::string>& device_sections);

// The memory map of a board that has no "memory_map" in its profile.
std::vector<MemoryRange> DefaultMemoryMap(const BoardProfile& p);

// Reads a profile file as JSON (syntax errors become ProfileError with the file name).
nlohmann::json ReadProfileFile(const std::string& path);

// Small helpers for the profile and the state files, shared by device sections:
// an unsigned number given as a JSON integer or as a "0x..." / decimal string,
// range-checked; errors name `field`.
uint64_t ProfileNumber(const nlohmann::json& v, const std::string& field, uint64_t max);
bool ProfileBool(const nlohmann::json& v, const std::string& field);
std::string ProfileString(const nlohmann::json& v, const std::string& field);
// Bytes written as hex digits, blanks allowed between pairs.
std::vector<uint8_t> ProfileHex(const nlohmann::json& v, const std::string& field);

}  // namespace torlek::sim

#endif
