// The update journal's name: the root folder of the ROM file's drive, whatever
// the ROM file is called and wherever it lies.
#include <gtest/gtest.h>

#include <string>

#include "flash/journal.h"

namespace {

TEST(JournalName, TheRootOfTheRomFilesDrive) {
    struct Case {
        const char* rom;
        const char* want;  // nullptr: no name fits
        uint16_t size;
    } cases[] = {
        {"NEW.ROM", "\\TORLEK.JNL", 128},
        {"BIOS2.ROM", "\\TORLEK.JNL", 128},
        {"..\\ROMS\\NEW.ROM", "\\TORLEK.JNL", 128},
        {"A:\\BIOS\\NEW.BIN", "A:\\TORLEK.JNL", 128},
        {"a:new.rom", "a:\\TORLEK.JNL", 128},
        {"C:NEW", "C:\\TORLEK.JNL", 128},
        {"NEW.ROM", "\\TORLEK.JNL", 12},
        {"NEW.ROM", nullptr, 11},
        {"A:NEW.ROM", nullptr, 13},
    };
    for (const Case& c : cases) {
        char out[128] = "unchanged";
        uint16_t ok = JournalName(c.rom, out, c.size);
        if (!c.want) {
            EXPECT_EQ(ok, 0) << c.rom;
        } else {
            EXPECT_EQ(ok, 1) << c.rom;
            EXPECT_EQ(std::string(out), c.want) << c.rom;
        }
    }
}

}  // namespace
