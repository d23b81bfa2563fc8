// A picture of a flash part: every erase block drawn to scale (highest address
// at the top), labelled with its flash address as TORLEK prints it, coloured by
// the region it lies in, marked with what happened to it (or what a plan would
// do to it), with a legend and the outcome. The model is plain data, filled
// from a run's report or from a plan; the writer makes a standalone SVG file.
#ifndef TORLEK_FLASHMAP_H
#define TORLEK_FLASHMAP_H

#include <cstdint>
#include <string>
#include <vector>

namespace torlek::flashmap {

// What happened to a block, or what an update will do to it: the one set of
// labels of the plan's text and JSON, the plan's map and the run's map.
enum class Fate {
    kProgrammed,  // erased and written
    kEqual,       // left alone: it already holds what the update writes there, the file's bytes
    kKept,        // left alone: the options do not select it (NVRAM without /N, ...)
    kProtected,   // left alone: contents the program keeps (a region staged from the
                  // flash, the descriptor outside an ME update) or a write-protected part
    kFailed,      // a flash command on it failed
    kPowerLost,   // the power went during or after a command on it
    kErased,      // erased, and not (wholly) written again
    kUntouched,   // no file to compare with (a save, a run without a ROM file), or a refused update
};
constexpr int kFates = 8;
// "programmed", "already equal", "kept", "protected", "failed", "power lost",
// "erased, not written", "not touched".
const char* FateName(Fate f);

// The label of a block an update leaves alone, by one rule for the plan and
// the run: already equal when the flash holds the file's bytes there,
// protected when its contents are the program's to keep, else kept.
Fate LeftAloneFate(bool holds_file, bool contents_kept);

// The regions a block can lie in, by the program's own tests of its start
// address. A block in the ME region is also in the descriptor area; it is
// drawn as ME.
enum class Region { kMainBios, kDescriptor, kMe, kNonCritical, kNvram, kBootBlock };
constexpr int kRegions = 6;
// "main BIOS", "descriptor", "ME", "non-critical", "NVRAM", "boot block".
const char* RegionName(Region r);

struct Block {
    uint32_t address = 0;  // flash address of its first byte
    uint32_t size = 0;
    Region region = Region::kMainBios;
    Fate fate = Fate::kUntouched;
    std::string note;  // e.g. "erase refused (status 8)"; "" for none
};

struct FlashMap {
    std::string title;             // "TORLEK NEW.ROM /P /B on the default board"
    std::string fate_heading = "what happened";  // a plan's: "what will happen"
    std::string part;              // "1024 KB, 16 blocks (SPI 1024K)"
    std::vector<Block> blocks;     // any order; drawn by address
    std::string outcome;           // "update finished: exit status 0"
    bool outcome_ok = true;        // drawn green, else red
    std::vector<std::string> notes;  // further lines under the outcome
};

// "000A0000": the way TORLEK prints a flash address.
std::string AddressText(uint32_t address);
// "64 KB", "512 KB", "1 MB", "1536 B".
std::string SizeText(uint32_t bytes);

// The SVG document. Each block is a <g class="block" id="block-000A0000">
// holding the block's rect (class "block-rect", filled with its region's
// colour), its address text (class "address"), a fate mark (rect of class
// "fate fate-<n>" with the fate's colour) and the fate's text; the legend is
// a <g id="legend"> of <g class="legend-entry"> each with a swatch rect and
// its name.
std::string WriteSvg(const FlashMap& map);

// The colours, as "#rrggbb" (the tests sample the rendered picture with them).
const char* RegionColour(Region r);
const char* FateColour(Fate f);

}  // namespace torlek::flashmap

#endif
