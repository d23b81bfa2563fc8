// torlek-fwgen [--boot-part] PROFILE.json OUTDIR: the board's part of the real PC's firmware
// (board_tables.h), written into OUTDIR:
//   torlek_tables.S  the structures that lie in segment F000h, as sections at
//                    fixed offsets of the firmware's F segment (the only copy of
//                    each signature in the firmware);
//   torlek_board.h   the part, its blocks, the planned faults, the structures
//                    outside segment F000h and the chipset answers, for the SMI
//                    handler;
//   flash.bin        the part's starting contents;
//   board.txt        a few facts for the runner, "key value" lines.
// --boot-part: the part is the boot flash itself, the firmware in its top
// 256 KB (pflash unit 0); otherwise a second device below the firmware.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "cli/cli.h"
#include "cli/paths.h"
#include "realpc/firmware/board_tables.h"
#include "sim/board/board_file.h"
#include "sim/board/profile.h"

namespace fs = std::filesystem;

namespace {

int Run(const std::string& profile_path, const std::string& out, bool boot_part) {
    torlek::sim::BoardFile board = torlek::sim::ReadBoardFile(profile_path);
    torlek::realpc::BoardTables t = torlek::realpc::MakeBoardTables(board, boot_part);
    // The folder once the profile is known to be good: a bad profile leaves nothing.
    std::error_code ec;
    if (!fs::exists(out, ec)) {
        fs::create_directories(out, ec);
        if (ec) throw torlek::cli::PathError("", out, "cannot be made: " + ec.message());
    }
    torlek::cli::CheckWritableFolder(out);
    const fs::path dir = out;
    if (t.service) torlek::cli::WriteFile((dir / "flash.bin").string(), t.service->contents());
    torlek::cli::WriteFile((dir / "torlek_tables.S").string(), torlek::realpc::TablesSource(t));
    torlek::cli::WriteFile((dir / "torlek_board.h").string(), torlek::realpc::BoardHeader(t));
    torlek::cli::WriteFile((dir / "board.txt").string(), torlek::realpc::BoardFacts(t));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool boot_part = false;
    torlek::cli::Command cmd;
    cmd.name = "torlek-fwgen";
    cmd.usage =
        "usage: torlek-fwgen [--boot-part] PROFILE.json OUTDIR\n"
        "Writes the board's part of the real PC's firmware into OUTDIR: torlek_tables.S,\n"
        "torlek_board.h, flash.bin and board.txt. PROFILE.json may be \"default\" for the\n"
        "built-in board.\n"
        "  --boot-part   the part is the boot flash itself, the firmware in its top 256 KB\n"
        "  -h, --help    this text\n"
        "  --version     the version of TORLEK\n"
        "Exit status: 0 when the files are written, 1 when the profile cannot be read or\n"
        "is not a board, or OUTDIR cannot be written, 2 for a bad command line.\n";
    cmd.options = {{"boot-part", false, [&](const std::string&, std::string*) { return boot_part = true; }}};
    std::vector<std::string> files;
    int status = torlek::cli::Parse(cmd, argc, argv, &files);
    if (status != torlek::cli::kRun) return status;
    if (files.size() != 2) return torlek::cli::BadCommandLine(cmd, "a profile and a folder are needed");
    try {
        return Run(files[0], files[1], boot_part);
    } catch (const torlek::cli::PathError& e) {
        std::fprintf(stderr, "torlek-fwgen: %s\n", e.what());
        return 1;
    } catch (const torlek::sim::ProfileError& e) {
        std::fprintf(stderr, "torlek-fwgen: %s\n", e.what());  // it names the file
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "torlek-fwgen: %s: %s\n", files[0].c_str(), e.what());
        return 1;
    }
}
