// Renumbered error codes change the exit status and nothing else: every check
// stops the run where it fails, with its message, whatever value an error-code
// file gives its code (the value of NO_FLASH_ERROR included), and a run whose
// NO_FLASH_ERROR is renumbered still programs the flash. Each case runs with
// the file on both runners and without it on torlek-sim: same console bytes,
// same commands to the board, same flash; only the exit status differs.
#include <gtest/gtest.h>

#include <fstream>

#include "lh5enc.h"
#include "romkit/romkit.h"
#include "scenario.h"

namespace torlek::scenario {
namespace {

using nlohmann::json;

const std::string kSignOn = "ZENTRIAX Firmware Update Utility -  v1.08\n";

const std::vector<uint8_t>& NewRom() {
    static const std::vector<uint8_t> rom = BuildRom(DemoRomDescription());
    return rom;
}

// The newer ROM with the ROM ID of another board.
const std::vector<uint8_t>& OtherBoardsRom() {
    static const std::vector<uint8_t> rom = [] {
        json d = DemoRomDescription();
        d["romid"]["text"] = "QQQQQ108";
        return BuildRom(d);
    }();
    return rom;
}

uint32_t Commands(const Outcome& o, const char* kind) {
    json v = At(o.report, std::string("/smi/commands/") + kind);
    return v.is_number() ? v.get<uint32_t>() : 0xFFFFFFFFu;
}

struct Case {
    const char* name;
    json profile;               // null: the default board
    std::vector<uint8_t> rom;   // NEW.ROM, none when empty
    std::vector<std::string> words;
    std::string codes;          // the error-code file
    std::string tail;           // how the console ends, in both runs ("\n" for CR LF)
    int status, renumbered;     // exit status without and with the file
    bool fails;                 // the run stops before any erase or write
};

struct Ran {
    Outcome o;
    std::vector<uint8_t> flash;
};

Ran RunOnce(Runner r, const Case& c, bool with_codes) {
    Workspace ws;
    if (!c.rom.empty()) ws.Write("NEW.ROM", c.rom);
    ws.Write("CODES.TXT", c.codes);
    RunArgs args;
    args.profile = c.profile;
    args.words = c.words;
    if (with_codes) args.words.push_back("/UCODES.TXT");
    Ran ran;
    ran.o = scenario::Run(r, ws, args);
    if (std::filesystem::exists(ws.state / "flash.bin")) ran.flash = ws.Flash();
    return ran;
}

std::string Tail(const std::string& s, size_t n) { return s.substr(s.size() - std::min(s.size(), n)); }

void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ran plain = RunOnce(Runner::kSim, c, false);
        EXPECT_EQ(plain.o.status, c.status) << plain.o.err;
        const std::string tail = Dos(c.tail);
        EXPECT_EQ(Tail(plain.o.out, tail.size()), tail) << Tail(plain.o.out, 300);
        if (c.fails) {
            EXPECT_EQ(Commands(plain.o, "erase"), 0u);
            EXPECT_EQ(Commands(plain.o, "write"), 0u);
        }
        for (Runner r : {Runner::kEmu, Runner::kSim}) {
            SCOPED_TRACE(std::string("with the file on ") + RunnerName(r));
            Ran coded = RunOnce(r, c, true);
            EXPECT_EQ(coded.o.status, c.renumbered) << coded.o.err;
            EXPECT_TRUE(coded.o.out == plain.o.out) << Tail(coded.o.out, 300);
            for (const char* p : {"/smi/commands", "/smi/erased", "/smi/written_kb", "/oem_notifications",
                                  "/oem_bits_calls", "/power_button", "/cmos_changes", "/end/kind"})
                EXPECT_EQ(At(coded.o.report, p), At(plain.o.report, p)) << p;
            EXPECT_TRUE(coded.flash == plain.flash) << "the flash differs";
        }
    }
}

const std::string kSizeError = "\nERROR: ROM file size does not match existing BIOS size.\n\n";
const std::string kIdError = "\nERROR: ROM file ROMID is not compatible with existing BIOS ROMID.\n\n";
const std::string kNoInfo = "\nERROR: BIOS has no flash information available\n\n";

TEST(RenumberedCodes, ChecksOfTheRomFileStillStopTheRun) {
    const std::vector<uint8_t> half(NewRom().begin(), NewRom().begin() + 0x80000);
    const json xms = {{"xms", true}};
    Check({
        // A 512 KB file on the 1 MB board: its size check, mapped to the value
        // of success, to another code's value, and success mapped to its value.
        {"size = 0", nullptr, half, {"NEW.ROM"}, "ERROR_WRONG_ROM_FILE_SIZE = 0\n", kSignOn + kSizeError, 0xFC, 0,
         true},
        {"size = 0, XMS driver", xms, half, {"NEW.ROM"}, "ERROR_WRONG_ROM_FILE_SIZE = 0\n", kSignOn + kSizeError,
         0xFC, 0, true},
        {"size = ERROR_MEM_ALLOC's value", nullptr, half, {"NEW.ROM"}, "ERROR_WRONG_ROM_FILE_SIZE = 22\n",
         kSignOn + kSizeError, 0xFC, 0x22, true},
        {"NO_FLASH_ERROR = the size code's value", xms, half, {"NEW.ROM"}, "NO_FLASH_ERROR = FC\n",
         kSignOn + kSizeError, 0xFC, 0xFC, true},
        // A ROM for another board.
        {"ROM ID = 0", nullptr, OtherBoardsRom(), {"NEW.ROM"}, "ERROR_WRONG_ROM_FILE_ID = 0\n", kSignOn + kIdError,
         0xFD, 0, true},
        {"ROM ID = ERROR_WRITE_FLASH's value", nullptr, OtherBoardsRom(), {"NEW.ROM"},
         "ERROR_WRONG_ROM_FILE_ID = 44\n", kSignOn + kIdError, 0xFD, 0x44, true},
        {"NO_FLASH_ERROR = the ROM ID code's value", nullptr, OtherBoardsRom(), {"NEW.ROM"},
         "NO_FLASH_ERROR = FD\n", kSignOn + kIdError, 0xFD, 0xFD, true},
        // A line without "=" takes the next line's first word as its second
        // token and the "=" as its value: the ROM ID code becomes 0.
        {"ROM ID line without =", nullptr, OtherBoardsRom(), {"NEW.ROM"},
         "ERROR_WRONG_ROM_FILE_ID\nERROR_MEM_ALLOC = 7F\n", kSignOn + kIdError, 0xFD, 0, true},
        // No file of that name.
        {"open = 0", nullptr, {}, {"NEW.ROM"}, "ERROR_OPEN_IN_FILE = 0\n",
         kSignOn + "\nERROR: Unable to open ROM file.\n\n", 0x30, 0, true},
        {"open = ERROR_READ_FILE's value", nullptr, {}, {"NEW.ROM"}, "ERROR_OPEN_IN_FILE = 31\n",
         kSignOn + "\nERROR: Unable to open ROM file.\n\n", 0x30, 0x31, true},
    });
}

TEST(RenumberedCodes, DiscoveryFailuresStillStopTheRun) {
    const json protect = {{"flash", {{"write_protect", {{"flag", 1}}}}}};
    const json refused = {{"flash", {{"enable_status", 1}}}};
    // The read of the flash's top kilobyte during discovery fails.
    const json unread = {{"flash", {{"faults", {{{"command", "read"}, {"nth", 1}, {"status", 3}}}}}}};
    Check({
        {"write protect, no-support = 0", protect, NewRom(), {"NEW.ROM"}, "ERROR_NO_BIOS_SUPPORT = 0\n",
         kSignOn + "Flash write protect.\n" + kNoInfo, 0xFD, 0, true},
        {"enable refused, interface = 0", refused, NewRom(), {"NEW.ROM"}, "ERROR_FLASH_INTERFACE_OPEN = 0\n",
         kSignOn + kNoInfo, 0x40, 0, true},
        {"top kilobyte unread, read = 0", unread, NewRom(), {"NEW.ROM"}, "ERROR_READ_FLASH = 0\n",
         kSignOn + kNoInfo, 0x42, 0, true},
        {"top kilobyte unread, NO_FLASH_ERROR = its value", unread, NewRom(), {"NEW.ROM"},
         "NO_FLASH_ERROR = 42\n", kSignOn + kNoInfo, 0x42, 0x42, true},
    });
}

TEST(RenumberedCodes, FlashPassesAndTheCleanUp) {
    const json erase_fault = {{"command", "erase"}, {"block", "0xA0000"}, {"status", 8}};
    const json close_fault = {{"command", "disable"}, {"status", 1}};
    const json erase_then_close = {{"flash", {{"faults", {erase_fault, close_fault}}}}};
    const std::string erase_error = "\nERROR: Unable to erase block: 0x000A0000\n\n\n";
    const std::string close_error = "\nERROR: Unable to close BIOS flash interface\n\n\n";
    Check({
        // The erase failure is the run's first error, whatever its value: the
        // interface that then fails to close does not replace it.
        {"erase = 0, then the close fails", erase_then_close, NewRom(), {"NEW.ROM"}, "ERROR_ERASE_FLASH = 0\n",
         erase_error + close_error, 0x43, 0, false},
        // A successful update with NO_FLASH_ERROR renumbered, here to a
        // failure's value, programs the same blocks and ends with that value.
        {"NO_FLASH_ERROR = the erase code's value, update", json{{"xms", true}}, NewRom(), {"NEW.ROM"},
         "NO_FLASH_ERROR = 43\n", " Verifying flash ....... done              \n", 0, 0x43, false},
        // A close that fails at the end of a successful run is its outcome.
        {"NO_FLASH_ERROR = 5, the close fails", json{{"flash", {{"faults", {close_fault}}}}}, NewRom(),
         {"NEW.ROM"}, "NO_FLASH_ERROR = 5\n", "done              \n" + close_error, 0x41, 0x41, false},
    });
}

}  // namespace
}  // namespace torlek::scenario
