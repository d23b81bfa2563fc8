// The update journal's name: a board's own file in the root folder of the ROM
// file's drive, whatever the ROM file is called and wherever it lies.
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
        {"NEW.ROM", "\\TK00ABCD.JNL", 128},
        {"..\\ROMS\\NEW.ROM", "\\TK00ABCD.JNL", 128},
        {"A:\\BIOS\\NEW.BIN", "A:\\TK00ABCD.JNL", 128},
        {"a:new.rom", "a:\\TK00ABCD.JNL", 128},
        {"C:NEW", "C:\\TK00ABCD.JNL", 128},
        {"NEW.ROM", "\\TK00ABCD.JNL", 14},
        {"NEW.ROM", nullptr, 13},
        {"A:NEW.ROM", nullptr, 15},
    };
    char name[13];
    JournalFileName(0x7700ABCDu, 0, name);
    ASSERT_EQ(std::string(name), "TK00ABCD.JNL");
    for (const Case& c : cases) {
        char out[128] = "unchanged";
        uint16_t ok = JournalPath(c.rom, name, out, c.size);
        if (!c.want) {
            EXPECT_EQ(ok, 0) << c.rom;
        } else {
            EXPECT_EQ(ok, 1) << c.rom;
            EXPECT_EQ(std::string(out), c.want) << c.rom;
        }
    }
}

// Another board's journal under the name: the next names, round the 24 bits.
TEST(JournalName, TheNextNamesWhenTaken) {
    struct Case {
        uint32_t fp, bump;
        const char* want;
    } cases[] = {{0, 0, "TK000000.JNL"}, {0x12FFFFFEu, 1, "TKFFFFFF.JNL"}, {0x00FFFFFFu, 1, "TK000000.JNL"},
                 {0xABCDEF01u, 63, "TKCDEF40.JNL"}};
    for (const Case& c : cases) {
        char name[13];
        JournalFileName(c.fp, c.bump, name);
        EXPECT_EQ(std::string(name), c.want) << c.fp;
    }
}

}  // namespace
