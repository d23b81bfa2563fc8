// What the board saw during a run; written as JSON by the runners
// (docs/run-report.md describes the format).
#ifndef TORLEK_SIM_REPORT_H
#define TORLEK_SIM_REPORT_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/runner/outcome.h"

namespace torlek::sim {

// A run of identical consecutive port writes (count of them, at least 1).
struct PortWrite {
    uint16_t port;
    uint8_t size;  // bytes: 1, 2 or 4
    uint32_t value;
    uint32_t count = 1;
};

// A change of the A20 gate and what made it.
struct A20Change {
    bool on;
    const char* by;  // a string with static storage: "INT 15h 2401h", "keyboard controller", ...
};

struct CmosChange {
    uint16_t index;
    uint8_t old_value;
    uint8_t new_value;
};

// One call of INT 15h function 25h: AX, and CX as returned (2501h) or given (2502h).
struct OemBitsCall {
    uint16_t ax;
    uint16_t cx;
};

struct Report {
    std::string runner;      // "torlek-sim" or "torlek-emu"
    std::string board_name;  // the profile's name
    Outcome outcome;

    std::vector<PortWrite> port_writes;
    std::vector<A20Change> a20_changes;
    std::vector<bool> flat_changes;  // flat real mode switched on (true) or off, in order
    std::vector<uint8_t> oem_notifications;  // bytes D1h..D5h written to port B2h
    std::vector<OemBitsCall> oem_bits_calls;
    std::vector<CmosChange> cmos_changes;
    std::vector<std::string> resets;  // one entry per reset: what caused it
    std::vector<std::string> faults;  // machine faults, in order
    uint64_t console_bytes = 0;

    // Conventional memory held by the program: its own block, its environment
    // and every block it allocated (paragraphs), at most at once.
    uint32_t peak_conventional_paras = 0;
    // torlek-emu: the most of the program's stack its run touched, in bytes
    // (-1: not measured).
    int64_t stack_bytes = -1;

    // Guest instructions executed (CPU emulator only).
    bool counts_instructions = false;
    uint64_t instructions = 0;

    // Calls the board does not serve, and other oddities worth a look.
    std::vector<std::string> notes;

    // The machine as the run left it (filled by the devices when the run ends).
    nlohmann::json final_state = nlohmann::json::object();
    // Further sections of devices, by name.
    nlohmann::json sections = nlohmann::json::object();

    void Note(std::string text);
    // Records a port write, folding it into the previous entry when it repeats it.
    void AddPortWrite(uint16_t port, uint8_t size, uint32_t value) {
        if (!port_writes.empty()) {
            PortWrite& last = port_writes.back();
            if (last.port == port && last.size == size && last.value == value && last.count != UINT32_MAX) {
                ++last.count;
                return;
            }
        }
        port_writes.push_back(PortWrite{port, size, value, 1});
    }
    nlohmann::json ToJson() const;
};

}  // namespace torlek::sim

#endif
