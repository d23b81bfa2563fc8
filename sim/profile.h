// The board profile: one simulated motherboard, described in JSON
// (docs/board-profile.md). Every field has a default; the built-in default
// profile is the empty object.
#ifndef TORLEK_SIM_PROFILE_H
#define TORLEK_SIM_PROFILE_H

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace torlek::sim {

struct BiosRecord {
    uint32_t offset;  // within segment F000h
    std::vector<uint8_t> bytes;
};

struct BoardProfile {
    std::string name = "default";
    std::string description;
    uint32_t memory_kb = 16384;
    uint32_t conventional_kb = 640;
    bool protected_mode = false;
    bool a20_enabled = true;
    uint8_t dos_major = 7;
    uint8_t dos_minor = 10;
    uint16_t oem_update_bits = 0;
    uint16_t pm1_enable = 0x0100;
    uint16_t pm1_status = 0;
    uint8_t oem_d3_answer = 0xD3;
    std::map<uint8_t, uint8_t> cmos;  // index -> value; the rest as docs/board-profile.md says
    uint8_t bios_fill = 0xFF;
    std::vector<BiosRecord> bios_records;
    // The folder of the profile file ("" for none): relative paths in device
    // sections start there.
    std::string source_dir;
    // Top-level sections that belong to devices (e.g. "flash"), handed to them as they are.
    std::map<std::string, nlohmann::json> device_sections;

    uint16_t conventional_top_segment() const { return (uint16_t)(conventional_kb * 64); }
};

// A profile that cannot be used; the message names the field.
class ProfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Checks and converts a profile. `device_sections` lists the top-level keys that
// devices claim; any other unknown key is an error.
BoardProfile ParseProfile(const nlohmann::json& j, const std::vector<std::string>& device_sections);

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
