// Strict reading of the "flash" section of a board profile: every field is
// looked up by name, converted with its range checked, and an object whose keys
// were not all used is an error. Every error names the field by its full path
// ("flash.blocks[3].size: not a multiple of 1024").
#ifndef TORLEK_SIM_FLASH_FIELDS_H
#define TORLEK_SIM_FLASH_FIELDS_H

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace torlek::sim::flash {

// A profile section that cannot be used; the message starts with the field.
class FlashProfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Bad(const std::string& field, const std::string& what);

// An unsigned number: a JSON integer, or a string in decimal or 0x hex, with an
// optional K or M suffix (1024, 1048576) on decimal strings ("64K", "2M").
uint64_t Number(const nlohmann::json& v, const std::string& field, uint64_t max);
bool Bool(const nlohmann::json& v, const std::string& field);
std::string String(const nlohmann::json& v, const std::string& field);
// Bytes: hex digits with blanks allowed between pairs, or a list of numbers 0..255.
std::vector<uint8_t> Bytes(const nlohmann::json& v, const std::string& field);

// One JSON object of the section. Take() marks a key as known; Finish() throws
// for the first key that nobody took.
class Fields {
public:
    Fields(const nlohmann::json& obj, std::string path);

    const std::string& path() const { return path_; }
    std::string Path(const std::string& key) const { return path_ + "." + key; }

    // The value of `key`, or nullptr when the key is absent. A JSON null counts
    // as present (optional records are switched off with null).
    const nlohmann::json* Take(const std::string& key);
    bool Has(const std::string& key) const { return obj_.contains(key); }

    uint64_t Num(const std::string& key, uint64_t def, uint64_t max);
    bool Flag(const std::string& key, bool def);
    std::string Str(const std::string& key, const std::string& def);
    // "comment": any string, ignored.
    void Comment() { Str("comment", ""); }

    void Finish() const;

private:
    const nlohmann::json& obj_;
    std::string path_;
    std::set<std::string> taken_;
};

// `v` must be an object (error otherwise) and is read through Fields.
Fields ObjectAt(const nlohmann::json& v, const std::string& path);

}  // namespace torlek::sim::flash

#endif
