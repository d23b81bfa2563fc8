// torlek-rom plan --state: the update journals (TKxxxxxx.JNL) that interrupted
// updates left on the disk, and what the next run makes of them, as the
// program makes it (src/flash/keep.cpp): another board's left alone, refused
// when damaged, this board's kept bytes taken from it where the flash shows
// their interruption, a block whose erase it began finished by the run or the
// run stopped.
#ifndef TORLEK_ROM_PLAN_JOURNAL_H
#define TORLEK_ROM_PLAN_JOURNAL_H

#include <cstdint>
#include <string>
#include <vector>

#include "flash/plan.h"
#include "plan_cmd.h"

namespace torlek::romtool {

// What the staging knows of the board and the run.
struct JournalInput {
    std::string rom_path;  // the journal is looked for in its folder (the root of the simulated drive)
    std::string rom_id;    // 8 characters
    uint32_t rom_disp = 0;
    const PlanTable_T* table = nullptr;
    const PlanRegions_T* regions = nullptr;
    const std::vector<uint8_t>* flash = nullptr;  // the current flash, from flash_base
    uint32_t flash_base = 0;
    const PlanOptions_T* options = nullptr;  // the run's
    // The statuses of ERROR_READ_FILE and ERROR_READ_FLASH, which an
    // error-code file (/U) may renumber.
    int read_file_status = 0x31;
    int read_flash_status = 0x42;
    // The journal's own codes (ERROR_JOURNAL_FOREIGN, ERROR_JOURNAL_UNFINISHED).
    int foreign_status = 0, unfinished_status = 0;
};

// A refusal's text (flash/refusal.h) with its values, as the run prints it,
// without the line's end.
std::string RefusalSaid(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// What the staging takes from the journal.
struct JournalStaging {
    bool found = false;
    std::string name;                     // the journal's path on the drive ("\\TK1A2B3C.JNL")
    std::string rom_file;                 // the earlier update's ROM file, as its command line named it
    uint32_t options = 0;                 // the earlier update's
    uint32_t image_size = 0;              // of the image staged
    std::vector<uint32_t> restored;       // image offsets of kept chunks taken from the journal
    std::vector<uint32_t> unfinished;     // block entries whose erase the earlier update began
};

// Before the module check: reads the journal, refuses the run in rep as the
// program would (false), or takes the kept chunks of `img` that come from the
// flash (`from_flash`, per 4 KB chunk) from it.
bool StageWithJournal(const JournalInput& in, std::vector<uint8_t>& img, const std::vector<bool>& from_flash,
                      PlanReport& rep, JournalStaging* js);

// After the plan: a block left unfinished that the run does not finish refuses
// the run (false); the rows of the blocks it restores or finishes say so.
bool JournalRows(const JournalInput& in, const JournalStaging& js, const std::vector<bool>& from_flash,
                 PlanReport& rep);

}  // namespace torlek::romtool

#endif
