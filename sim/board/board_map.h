// The flash map of a simulated board: its blocks with the regions TORLEK sees
// in them, and what a run did to each, from the run's report and the flash
// contents it left.
#ifndef TORLEK_SIM_BOARD_MAP_H
#define TORLEK_SIM_BOARD_MAP_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "flashsvc/profile.h"
#include "flashmap/flashmap.h"

namespace torlek::flashmap {

// The board's tables as the program uses them: when every block is at least
// 64 KB, it takes the boot-block count from the boot-block size and moves the
// NVRAM start to just below the boot block (the program's PlanCorrectTables).
struct BoardRegions {
    uint16_t boot_blocks = 0;
    uint32_t nvram_start = 0, nvram_size = 0;
    bool have_nvram = false;  // the extra table has an entry
    bool boot_corrected = false, nvram_corrected = false;
};
BoardRegions RegionsOf(const sim::flash::FlashProfile& p);

// The program's tests of a block's start address that a block passes
// (flash/plan.h): in the descriptor, the ME range, the non-critical area,
// NVRAM, the boot block.
struct RegionTests {
    bool descriptor = false, me = false, noncritical = false, nvram = false, boot_block = false;
};

// The one region a block is shown in, in the order of the program's tests
// (the staging's StageSource, flash/romchecks.h, then the passes' boot-block
// and NVRAM tests): the ME range counts inside the descriptor only, then the
// descriptor, the non-critical area, the boot block, NVRAM; else main BIOS.
// Every map of a block's region (a run's, a plan's, info's) goes through here.
Region RegionOf(const RegionTests& in);
// The same from the names of the tests passed (RegionName's: "descriptor",
// "ME", "non-critical", "NVRAM", "boot block"), as a plan lists them.
Region RegionOf(const std::vector<std::string>& names);

// The region of the block that starts at `start` on the board, its tables
// corrected as `r` says.
Region RegionOf(const sim::flash::FlashProfile& p, const BoardRegions& r, uint32_t start);

// Every block of the board's table with its region; fates kUntouched.
std::vector<Block> BoardBlocks(const sim::flash::FlashProfile& p);

// "1024 KB, 16 blocks (SPI 1024K)".
std::string PartText(const sim::flash::FlashProfile& p);

// What a run did: `report` is the run report (docs/run-report.md); `flash`
// the flash after the run, or, when `after_known` is false, before it (the
// blocks the run left alone are the same either way); `rom` the ROM file the
// run was given (empty: none, e.g. a save). A block that a command failed on, or that
// the power went at, is marked so; a block erased and written whole is
// programmed, one erased and written less is erased, not written; a
// block left alone is already equal when it holds the ROM file's bytes,
// protected when it lies in a region the staging keeps (descriptor, ME,
// non-critical) or the part is write-protected, else kept.
FlashMap MapOfRun(const sim::flash::FlashProfile& p, const nlohmann::json& report, const std::vector<uint8_t>& flash,
                  const std::vector<uint8_t>& rom, const std::string& title, bool after_known = true);

}  // namespace torlek::flashmap

#endif
