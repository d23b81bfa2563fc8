// The board's part of the real PC's firmware, made from a board profile with
// the simulated board's own layout code: the bytes placed in segment F000h
// (assembled into the firmware at fixed offsets), the structures outside it
// (copied into memory before boot), and what the SMI handler must know.
#ifndef TORLEK_REALPC_BOARD_TABLES_H
#define TORLEK_REALPC_BOARD_TABLES_H

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "flashsvc/flash_service.h"
#include "sim/board/board_file.h"
#include "sim/board/profile.h"

namespace torlek::realpc {

// A profile this machine cannot serve; the message names the field.
class BoardTablesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The firmware image is 256 KB; QEMU maps its system flash devices
// contiguously below 4 GB, unit 0 (the firmware) at the top, and allows 8 MB
// for all of them together.
constexpr uint64_t kFirmwareSize = 0x40000;
constexpr uint64_t kSystemFlashLimit = 8u << 20;
// QEMU's pc machine raises an SMI for writes to this port only.
constexpr uint16_t kSmiPort = 0xB2;

struct BoardTables {
    sim::BoardProfile board;
    std::unique_ptr<sim::flash::FlashService> service;  // null: no flash service
    // Segment F000h: the byte at each offset, or -1 where nothing is placed.
    std::vector<int> fseg = std::vector<int>(0x10000, -1);
    // Structures outside segment F000h (the flash-info segment's tables).
    std::vector<sim::flash::BiosPiece> outside;

    // Runs of placed bytes in segment F000h: [start, end) offsets.
    std::vector<std::pair<uint32_t, uint32_t>> FsegRuns() const;
    // The part is the boot flash itself (pflash unit 0, the firmware in its
    // top 256 KB) rather than a second device below the firmware.
    bool boot_part = false;

    // Physical address of the part's first byte.
    uint64_t flash_phys() const;
};

// The board as sim/board/board_file.h has read and checked it. Throws
// BoardTablesError, or sim::flash::FlashProfileError for a flash image that
// cannot be had.
BoardTables MakeBoardTables(const sim::BoardFile& board, bool boot_part = false);
// The same for a profile at hand, checked first (sim::CheckBoardProfile:
// sim::ProfileError).
BoardTables MakeBoardTables(const nlohmann::json& profile, const std::string& profile_dir,
                            bool boot_part = false);

// The generated sources: torlek_tables.S (segment F000h as fixed sections)
// and torlek_board.h (the SMI handler's facts), and board.txt.
std::string TablesSource(const BoardTables& t);
std::string BoardHeader(const BoardTables& t);
std::string BoardFacts(const BoardTables& t);

}  // namespace torlek::realpc

#endif
