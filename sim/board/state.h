// The state folder: what a real board keeps from one run to the next (CMOS RAM,
// OEM update bits, reset count, later the flash contents). Each device reads its
// own keys of board.json and its own files; the folder is written when the run
// ends.
#ifndef TORLEK_SIM_STATE_H
#define TORLEK_SIM_STATE_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace torlek::sim {

class StateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class StateStore {
public:
    // No folder: nothing is loaded and nothing is saved.
    StateStore() = default;
    // Loads board.json from `dir` when it exists (a missing folder is a fresh board).
    explicit StateStore(std::string dir);

    bool enabled() const { return !dir_.empty(); }
    // Throws StateError when Save() could not write the folder: it is not a
    // folder, cannot be written, or is missing and cannot be made. Checked
    // before a run, so that no run goes by whose state would be lost.
    void CheckWritable() const;
    const std::string& dir() const { return dir_; }

    // board.json: one object, each device keeps its own keys in it.
    nlohmann::json& board() { return board_; }
    const nlohmann::json* Find(const std::string& key) const;
    // An unsigned number of board.json (`fallback` when the key is absent);
    // anything else than a number up to `max` is a StateError naming the key.
    uint64_t Number(const std::string& key, uint64_t max, uint64_t fallback) const;

    // A whole file of the folder, when it exists; `expected` (if not 0) is its
    // required size, anything else is a StateError naming the file.
    std::optional<std::vector<uint8_t>> ReadFile(const std::string& name, size_t expected = 0) const;
    // Written at Save().
    void PutFile(const std::string& name, std::vector<uint8_t> bytes);

    // Writes board.json and the files (each through a temporary and a rename).
    void Save();

private:
    std::string Path(const std::string& name) const;

    std::string dir_;
    nlohmann::json board_ = nlohmann::json::object();
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files_;
};

}  // namespace torlek::sim

#endif
