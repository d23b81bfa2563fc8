// The board a host tool's --board option names: a profile file, or "default"
// (the same as no --board) for the built-in board. Every runner and tool reads
// it here, so that a relative path inside the profile ("image") starts at the
// profile's own folder wherever the tool is run from, and so that every one of
// them refuses the same profiles with the same words: the profile is checked
// here once, as the board's devices check it (sim/board/devices.h), before a tool
// takes what it needs from it.
#ifndef TORLEK_SIM_BOARD_FILE_H
#define TORLEK_SIM_BOARD_FILE_H

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "flashsvc/profile.h"
#include "sim/board/profile.h"

namespace torlek::sim {

struct BoardFile {
    nlohmann::json profile;  // null: the built-in default board
    std::string dir;         // the profile file's folder; "" for the default board
    // The profile's "name", else the file's name without its folder;
    // "default" for the default board.
    std::string name;
    std::string label;  // "board NAME", or "the default board"
    // The profile's fields as the board takes them (source_dir is `dir`).
    BoardProfile board;
    // The BIOS's flash service: false for "flash": null, a BIOS without one
    // (the program stops at start-up); `flash` is then empty.
    bool flash_service = true;
    // Its part, tables and port: the "flash" section, or the default board's
    // when the profile has none.
    std::optional<flash::FlashProfile> flash;
};

// "" or "default": the built-in board (a file named "default" is ./default).
bool IsDefaultBoard(const std::string& arg);

// Reads and checks the board. Throws ProfileError naming the file and the
// reason: a file that cannot be read, is not JSON, or a field that is refused
// ("board profile boards/x.json: field \"memroy_kb\": unknown field").
BoardFile ReadBoardFile(const std::string& arg);

// The same checks for a profile at hand (null: the default board), its
// relative paths starting at `dir`; its errors say "board profile: ...".
BoardFile CheckBoardProfile(const nlohmann::json& profile, const std::string& dir);

}  // namespace torlek::sim

#endif
