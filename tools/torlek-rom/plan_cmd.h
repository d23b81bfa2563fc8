// torlek-rom plan: what an update with a ROM file would do to a board, block by
// block, worked out with the program's own block selection (src/flash/plan.h)
// on the board's BIOS tables and its current flash.
#ifndef TORLEK_ROM_PLAN_CMD_H
#define TORLEK_ROM_PLAN_CMD_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "flashmap/flashmap.h"

namespace torlek::romtool {

// One entry of the block table and what the run does to it.
struct PlanRow {
    uint16_t index = 0;
    uint32_t address = 0, size = 0;
    std::vector<std::string> regions;  // "descriptor", "ME", "non-critical", "NVRAM", "boot block"
    // The flash already holds what the run would write there: the staged image,
    // the file with the chunks kept from the flash.
    bool equal = false;
    bool erase = false, write = false, verify = false;
    flashmap::Fate fate = flashmap::Fate::kUntouched;
    std::string action;  // flashmap::FateName(fate): the same labels as the maps
    std::string why;     // why it is left alone (or erased, not written)
};

// Everything `plan` found, for its text and JSON output and for a map writer.
struct PlanReport {
    std::string rom_file, flash_source;
    std::string board;        // the profile's name, or its file's name; "default"
    std::string board_label;  // "board NAME", "the default board"
    std::string part;         // the flash part in a line (flashmap::PartText)
    std::vector<flashmap::Block> board_blocks;  // every block of the board's table
    uint32_t rom_size = 0, flash_size = 0, flash_base = 0;
    std::vector<std::string> options;  // the option words as given
    std::vector<PlanRow> rows;
    std::vector<uint32_t> erase_order;  // flash addresses, in the order the run erases them
    std::vector<std::string> notes;     // what else the run does (ME, corrections, CMOS, ...)
    bool refused = false;
    std::string refusal;  // the program's message
    int exit_status = 0;  // the run's exit status (the error-code file's with /U)
    uint64_t modeled_ms = 0;  // the passes' time on the part (the board's timing figures)
};

// `torlek-rom plan ARGS...`; the exit status of the command.
int PlanCommand(const std::vector<std::string>& args);

// The plan as one JSON object (docs/rom-layout.md, "What an update would do").
nlohmann::json PlanJson(const PlanReport& r);

// Draws the flash of a plan as an SVG picture (docs/flash-map.md); false with
// the reason in *err when the file cannot be written.
bool WritePlanMap(const PlanReport& r, const std::string& path, std::string* err);

}  // namespace torlek::romtool

#endif
