// The recovery file's name beside the ROM file.
#include <gtest/gtest.h>

#include <string>

#include "flash/keep.h"

namespace {

TEST(KeepFileName, TheExtensionBecomesKpt) {
    struct Case {
        const char* rom;
        const char* want;  // nullptr: no name fits
        uint16_t size;
    } cases[] = {
        {"NEW.ROM", "NEW.KPT", 128},
        {"new.rom", "new.KPT", 128},
        {"A:\\BIOS\\NEW.BIN", "A:\\BIOS\\NEW.KPT", 128},
        {"A:\\BIOS.V2\\NEW", "A:\\BIOS.V2\\NEW.KPT", 128},  // a dot in a folder name is no extension
        {"C:NEW", "C:NEW.KPT", 128},
        {"..\\NEW.R", "..\\NEW.KPT", 128},
        {"SAVED.KPT", "SAVED.KP_", 128},  // never the ROM file itself
        {"saved.kpt", "saved.KP_", 128},
        {"NEW.", "NEW.KPT", 128},
        {"NEW.ROM", "NEW.KPT", 8},
        {"NEW.ROM", nullptr, 7},
    };
    for (const Case& c : cases) {
        char out[128] = "unchanged";
        uint16_t ok = KeepFileName(c.rom, out, c.size);
        if (!c.want) {
            EXPECT_EQ(ok, 0) << c.rom;
        } else {
            EXPECT_EQ(ok, 1) << c.rom;
            EXPECT_EQ(std::string(out), c.want) << c.rom;
        }
    }
}

}  // namespace
