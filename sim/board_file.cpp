/*
 * Turns a --board argument into a profile with its folder and display names, leaving the profile
 * null for the built-in board, which is recognised before any file is opened.
 */
#include "sim/board_file.h"

#include <filesystem>

#include "sim/profile.h"

namespace torlek::sim {

bool IsDefaultBoard(const std::string& arg) { return arg.empty() || arg == "default"; }

BoardFile ReadBoardFile(const std::string& arg) {
    BoardFile b;
    if (IsDefaultBoard(arg)) {
        b.name = "default";
        b.label = "the default board";
        return b;
    }
    b.profile = ReadProfileFile(arg);
    std::filesystem::path path(arg);
    b.dir = path.parent_path().string();
    // A bare file name has an empty parent path; "." keeps it distinct from the default board's
    // empty folder.
    if (b.dir.empty()) b.dir = ".";
    if (b.profile.is_object() && b.profile.contains("name") && b.profile["name"].is_string())
        b.name = b.profile["name"].get<std::string>();
    else
        b.name = path.filename().string();
    b.label = "board " + b.name;
    return b;
}

}  // namespace torlek::sim
