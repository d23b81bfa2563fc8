// Scenarios of the start of a run: usage, rejected lines, error-code files, the
// real-mode check, a BIOS without a flash service; on both runners.
#include <gtest/gtest.h>

#include <fstream>

#include "scenario.h"

namespace torlek::scenario {
namespace {

using nlohmann::json;

// Expectations are kept with "\n" and turned into CR LF by Dos() at the comparison, so no "\r"
// belongs here. The rows with /Q leave this line out, and a help row expects nothing but the usage
// text.
const std::string kSignOn = "ZENTRIAX Firmware Update Utility -  v1.08\n";

// Holds the complete console text of a help run. If the file cannot be opened the result is an
// empty string, not an error, and the help rows then fail on the comparison.
std::string Usage() {
    std::ifstream f(std::string(TORLEK_SOURCE_DIR) + "/tests/data/usage.txt");
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// One row is one run on each runner. A name in `readonly` must also be in `files`, because the
// files are written first and only then made read-only.
struct Case {
    const char* name;
    json profile;  // null: the default board
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> readonly;
    std::vector<std::string> words;
    std::string out;  // console text ("\n" for CR LF)
    int status;
};

// Every exit, help included, clears the OEM update bits and then sends
// notification 4.
void ExpectExitRoutine(const json& report) {
    // Only the last two calls are checked, as a run may have made others earlier. The ASSERT
    // macros need a void function and leave just this helper; the calling test goes on with its
    // row.
    json calls = At(report, "/oem_bits_calls");
    ASSERT_TRUE(calls.is_array() && calls.size() >= 2) << report.dump().substr(0, 400);
    const json& get = calls[calls.size() - 2];
    const json& set = calls[calls.size() - 1];
    EXPECT_EQ(get["ax"], 0x2501);
    EXPECT_EQ(set["ax"], 0x2502);
    // The set call must pass on the value of the get call with the bits of 36h cleared, and
    // everything above the low byte too: FFh becomes C9h, and 12FFh also becomes C9h.
    EXPECT_EQ(set["cx"].get<int>(), get["cx"].get<int>() & 0xC9);
    json notes = At(report, "/oem_notifications");
    ASSERT_TRUE(notes.is_array() && !notes.empty());
    // Notifications are recorded as D1h plus their number, so 4 shows up as D5h.
    EXPECT_EQ(notes.back(), 0xD5);
}

TEST(Start, Table) {
    const std::string no_bios = "ASF Signature not found\n\nERROR: BIOS has no flash information available\n\n";
    // A pair that begins with a string makes a JSON object here, {"flash": null}. That is a
    // profile of its own, unlike the null profile of the other rows, which selects the default
    // board.
    const json no_flash = json{{"flash", nullptr}};
    const json protected_mode = json{{"protected_mode", true}};
    // Numbers in an error-code file are hexadecimal: 7F gives status 7Fh and 33 gives 33h. A code
    // file that cannot be opened is reported ahead of a bad word on the same line, and the status
    // stays 1.
    const Case cases[] = {
        {"usage", nullptr, {}, {}, {}, Usage(), 0},
        {"help with options", nullptr, {}, {}, {"X.ROM", "/H", "/B"}, Usage(), 0},
        {"help as DOS asks for it", nullptr, {}, {}, {"/?"}, Usage(), 0},
        {"bad word", nullptr, {}, {}, {"/HX"}, kSignOn + "\nERROR: Unknown command /HX\n\n\n", 1},
        {"bad word quiet", nullptr, {}, {}, {"/Q", "/HX"}, "\nERROR: Unknown command /HX\n\n\n", 1},
        {"first bad word named", nullptr, {}, {}, {"X.ROM", "-p", "/L4"}, kSignOn + "\nERROR: Unknown command -p\n\n\n", 1},
        {"conflict names no word", nullptr, {}, {}, {"OUT.BIN", "/O", "/P"}, kSignOn + "\nERROR: Unknown command\n\n\n", 1},
        // The log is appended to: naming the ROM file or the saved file for it loses nothing.
        {"log onto the ROM file", nullptr, {{"new.rom", "ROM"}}, {}, {"new.rom", "/GNEW.ROM"},
         kSignOn + "\nERROR: Unknown command\n\n\n", 1},
        {"log onto the saved file", nullptr, {}, {}, {"OUT.BIN", "/O", "/Gout.bin"},
         kSignOn + "\nERROR: Unknown command\n\n\n", 1},
        {"renumbered", nullptr, {{"CODES.TXT", "ERROR_COMMAND_LINE = 7F\r\n"}}, {}, {"/UCODES.TXT", "/HX"},
         kSignOn + "\nERROR: Unknown command /HX\n\n\n", 0x7F},
        {"read-only code file", nullptr, {{"CODES.TXT", "ERROR_COMMAND_LINE = 7F\r\n"}}, {"CODES.TXT"},
         {"X.ROM", "/UCODES.TXT"}, kSignOn + "\nERROR: Cannot open CODES.TXT\n\n\n", 1},
        {"missing code file", nullptr, {}, {}, {"X.ROM", "/UCODESX.TXT", "/HX"},
         kSignOn + "\nERROR: Cannot open CODESX.TXT\n\n\n", 1},
        {"no flash service", no_flash, {}, {}, {"NEW.ROM"}, kSignOn + no_bios, 0xFD},
        {"no flash service, save", no_flash, {}, {}, {"SAVED.BIN", "/O"}, kSignOn + no_bios, 0xFD},
        {"no flash service, renumbered", no_flash, {{"CODES.TXT", "ERROR_NO_BIOS_SUPPORT = 33\n"}}, {},
         {"NEW.ROM", "/UCODES.TXT"}, kSignOn + no_bios, 0x33},
        {"protected mode", protected_mode, {}, {}, {"NEW.ROM"},
         kSignOn + "\nERROR: This program must be run in MS-DOS mode\n\n\n", 0x50},
    };
    for (const Case& c : cases) {
        std::string outs[2];
        int i = 0;
        for (Runner r : {Runner::kEmu, Runner::kSim}) {
            SCOPED_TRACE(std::string(c.name) + " on " + RunnerName(r));
            Workspace ws;
            for (auto& f : c.files) ws.Write(f.first, f.second);
            for (auto& f : c.readonly) ws.MakeReadOnly(f);
            RunArgs args;
            args.profile = c.profile;
            args.words = c.words;
            Outcome o = scenario::Run(r, ws, args);
            EXPECT_TRUE(o.out == Dos(c.out)) << "got: " << o.out.substr(0, 300) << "\n" << o.err;
            EXPECT_EQ(o.status, c.status) << o.err;
            ExpectExitRoutine(o.report);
            if (c.profile == protected_mode) {
                // Stopped before the driver, the memory manager and the BIOS.
                EXPECT_EQ(At(o.report, "/smi/total"), 0);
                // The exit routine's notification must be the only one, which shows that the run
                // sent none before it stopped.
                EXPECT_EQ(At(o.report, "/oem_notifications"), json::array({0xD5}));
            }
            // A file on the line is never written by a rejected line (the log included).
            for (auto& f : c.files) {
                // DOS names ignore case, so /GNEW.ROM means the file written as new.rom; its bytes
                // must be the same after the run.
                std::vector<uint8_t> now = ws.Read(f.first);
                EXPECT_EQ(std::string(now.begin(), now.end()), f.second) << f.first;
            }
            outs[i++] = o.out;
        }
        EXPECT_EQ(outs[0], outs[1]) << c.name << ": the runners differ";
    }
}

}  // namespace
}  // namespace torlek::scenario
