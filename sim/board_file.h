// The board a host tool's --board option names: a profile file, or "default"
// (the same as no --board) for the built-in board. Every runner and tool reads
// it here, so that a relative path inside the profile ("image") starts at the
// profile's own folder wherever the tool is run from.
#ifndef TORLEK_SIM_BOARD_FILE_H
#define TORLEK_SIM_BOARD_FILE_H

#include <string>

#include <nlohmann/json.hpp>

namespace torlek::sim {

struct BoardFile {
    nlohmann::json profile;  // null: the built-in default board
    std::string dir;         // the profile file's folder; "" for the default board
    // The profile's "name", else the file's name without its folder;
    // "default" for the default board.
    std::string name;
    std::string label;  // "board NAME", or "the default board"
};

// "" or "default": the built-in board (a file named "default" is ./default).
bool IsDefaultBoard(const std::string& arg);

// Throws ProfileError (a file that cannot be read, or is not JSON).
BoardFile ReadBoardFile(const std::string& arg);

}  // namespace torlek::sim

#endif
