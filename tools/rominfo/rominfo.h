// What a ROM file holds, as TORLEK reads it: the "KYRBIOSC" header and the
// module chain behind it (every module's sum, split pieces, compressed data),
// the ROM ID, the ME version record, the setup module with its CMOS defaults
// tables; and, for a board, the region each module lies in and whether the
// board would take the file (its size, its ROM ID).
#ifndef TORLEK_ROMINFO_H
#define TORLEK_ROMINFO_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "flashsvc/profile.h"

namespace torlek::rominfo {

constexpr uint32_t kNone = 0xFFFFFFFFu;

struct Piece {
    uint32_t offset = 0;  // image offset of the piece's 20-byte header
    uint32_t size = 0;    // its own data bytes
};

struct Module {
    uint32_t offset = 0;   // image offset of its header (its pointer is 8 bytes on)
    uint8_t type = 0, flags = 0;
    uint32_t size = 0;     // data bytes (the 32-bit size; a split module: all its pieces' data)
    uint16_t size16 = 0;   // the 16-bit size (FFFFh: the 32-bit size applies)
    bool summed = true;    // flag 40h clear
    bool sum_ok = true;    // adds up to 0, or not summed
    uint32_t sum = 0;
    std::vector<Piece> pieces;  // one for a module that is not split
    // Flags 0: the data are compressed (-lh5-, behind an 8-byte header).
    bool compressed = false;
    uint32_t packed_size = 0, decoded_size = 0;
    bool decoded_ok = false;
    bool decode_skipped = false;  // the image's modules decode to too much in all
    std::string decode_error;
    std::string region;  // with a board: the regions of the blocks it lies in
};

struct Chain {
    uint32_t header = kNone;  // the "KYRBIOSC" the sums start from
    uint32_t first = kNone;   // image offset of the first module's header
    std::vector<Module> modules;
    bool ended = false;       // reached an end marker
    std::string error;        // why the walk stopped early ("" when it ended)
};

struct RomId {
    uint32_t offset = kNone;  // of "_TG_"
    std::string text;         // the 8 characters after it
};

struct MeRecord {
    uint32_t offset = kNone;  // of the "MEINFO" the program takes the version from
    uint8_t version = 0;
    unsigned records = 0;     // chunks holding one (the last one counts)
};

struct Setup {
    uint32_t header = kNone;  // "KYRBIOSC0800" in one 8 KB page
    uint32_t module = kNone;  // image offset of the setup module's header
    bool compressed = false;
    uint32_t stored = 0, extracted = 0;
    bool extracted_ok = false;
    std::string error;
    uint32_t optimal = kNone, failsafe = kNone;  // offsets in the extracted module
    std::optional<uint8_t> checksum;             // the setup checksum byte of "$SDSPOST"
    std::vector<uint8_t> optimal_table, failsafe_table;
};

struct Board {
    std::string name;
    uint32_t size = 0;
    bool size_ok = false;
    uint32_t boot_start = 0, boot_size = 0;  // file offsets of the boot-block range
    std::string rom_id;                      // the running BIOS's (the board's) ROM ID
    bool rom_id_ok = false;
    uint32_t rom_id_at = kNone;              // where its first five characters lie
};

struct Info {
    uint32_t size = 0;
    std::vector<uint32_t> headers;  // every "KYRBIOSC" in the image
    Chain chain;
    RomId rom_id;
    MeRecord me;
    Setup setup;
    std::optional<Board> board;
    std::vector<std::string> problems;  // empty: a sound image
    std::vector<std::string> notes;     // worth knowing, not a fault of the image
    bool sound() const { return problems.empty(); }
};

// Reads the image; `board` (optional) is the board it is meant for.
Info Inspect(const std::vector<uint8_t>& image, const sim::flash::FlashProfile* board = nullptr,
             const std::string& board_name = "");

std::string Text(const Info& info, const std::string& file_name);
nlohmann::ordered_json Json(const Info& info, const std::string& file_name);

// torlek-rom info ROM [--board PROFILE] [--json]: 0 sound, 1 bad (or not
// readable), 2 bad command line.
int InfoCommand(const std::vector<std::string>& args);

}  // namespace torlek::rominfo

#endif
