// The command line: which lines are accepted and what they set.
#include <gtest/gtest.h>

#include "cmdline.h"
#include "errcode.h"
#include "harness.h"
#include "rt/rt.h"

using torlek::test::RunBody;
using torlek::test::TempDir;

namespace {

// The parser's result and every flag and name, in one line.
void PrintParse(int argc, char** argv) {
    uint16_t ok = ParseCommandLine(argc, argv);
    RtPrintf("ok=%d rom=%d save=%d P=%d B=%d N=%d C=%d K=%d X=%d Q=%d H=%d A=%d F=%d L=%d err=%d [%s] [%s] [%s]", ok,
             g_ROM_FILE, g_SAVE_FILE, g_PROGRAM_MAIN_BIOS, g_PROGRAM_BOOT_BLOCK, g_PROGRAM_NVRAM, g_DESTROY_CMOS,
             g_NONCRITICALBLOCK, g_ROMID_CHECK, g_SILENT, g_HELP, g_PROGRAM_ALL_BLOCK, g_PROGRAM_IFDBLOCK,
             g_LOAD_CMOS_DEFAULTS, bErrorBit, g_Opt.RomFileName, g_Opt.RomFileName2, g_SaveFileName);
}

// Each call starts a new child, so a flag set by one line cannot leak into the next, and the
// expected text can be read against the program's initial globals.
std::string Parse(std::vector<std::string> words, const std::string& dir = ".") {
    torlek::sim::RunRequest req;
    req.words = std::move(words);
    req.dir = dir;
    return RunBody(PrintParse, req).out;
}

struct Case {
    std::vector<std::string> words;
    const char* expect;
};

// Refused lines are pinned too, with whatever they had set by then: /L22 is refused but leaves
// L=2, while /L4 leaves L=-1. A ROM line that picks no part gets P=1; adding /b turns that into
// P=0 B=1, and /P has to be given as well to have both. /Iother.rom replaces the name image.rom.
// In the refused lines the ROM names stay empty even where rom=1, but a save name remains, as with
// /Oother.bin.
const Case kCases[] = {
    {{}, "ok=1 rom=0 save=0 P=0 B=0 N=0 C=0 K=0 X=1 Q=0 H=1 A=0 F=0 L=-1 err=0 [] [] []"},
    {{"image.rom"}, "ok=1 rom=1 save=0 P=1 B=0 N=0 C=0 K=0 X=1 Q=0 H=0 A=0 F=0 L=-1 err=0 [image.rom] [] []"},
    {{"image.rom", "/b"}, "ok=1 rom=1 save=0 P=0 B=1 N=0 C=0 K=0 X=1 Q=0 H=0 A=0 F=0 L=-1 err=0 [image.rom] [] []"},
    {{"image.rom", "/N"}, "ok=1 rom=1 save=0 P=0 B=0 N=1 C=0 K=0 X=1 Q=0 H=0 A=0 F=0 L=-1 err=0 [image.rom] [] []"},
    {{"image.rom", "/P", "/B", "/C", "/K", "/X", "/Q", "/A", "/L2"},
     "ok=1 rom=1 save=0 P=1 B=1 N=0 C=1 K=1 X=0 Q=1 H=0 A=1 F=0 L=2 err=0 [image.rom] [] []"},
    {{"/P", "image.rom"}, "ok=0 rom=1 save=0 P=1 B=0 N=0 C=0 K=0 X=1 Q=0 H=0 A=0 F=0 L=-1 err=1 [] [] []"},
    {{"/P"}, "ok=1 rom=1 save=0 P=1 B=0 N=0 C=0 K=0 X=1 Q=0 H=0 A=0 F=0 L=-1 err=0 [] [] []"},
    {{"x.rom", "/l2"}, "ok=1 rom=1 save=0 P=1 B=0 N=0 C=0 K=0 X=1 Q=0 H=0 A=0 F=0 L=2 err=0 [x.rom] [] []"},
    {{"x.rom", "/L4"}, "ok=0 rom=0 save=0 P=1 B=0 N=0 C=0 K=0 X=1 Q=0 H=0 A=0 F=0 L=-1 err=1 [] [] []"},
    {{"x.rom", "/L22"}, "ok=0 rom=0 save=0 P=1 B=0 N=0 C=0 K=0 X=1 Q=0 H=0 A=0 F=0 L=2 err=1 [] [] []"},
    {{"x.rom", "/Fd"}, "ok=1 rom=1 save=0 P=1 B=0 N=0 C=0 K=0 X=1 Q=0 H=0 A=0 F=1 L=-1 err=0 [x.rom] [] []"},
    {{"x.rom", "/FD", "/Fxd", "/F"}, "ok=1 rom=1 save=0 P=1 B=0 N=0 C=0 K=0 X=1 Q=0 H=0 A=0 F=0 L=-1 err=0 [x.rom] [] []"},
    {{"out.bin", "/O"}, "ok=1 rom=0 save=1 P=0 B=0 N=0 C=0 K=0 X=1 Q=0 H=0 A=0 F=0 L=-1 err=0 [] [] [out.bin]"},
    {{"/Oout.bin", "/Q"}, "ok=1 rom=0 save=1 P=0 B=0 N=0 C=0 K=0 X=1 Q=1 H=0 A=0 F=0 L=-1 err=0 [] [] [out.bin]"},
    {{"out.bin", "/Oother.bin"}, "ok=0 rom=0 save=1 P=0 B=0 N=0 C=0 K=0 X=1 Q=0 H=0 A=0 F=0 L=-1 err=1 [] [] [other.bin]"},
    {{"out.bin", "/O", "/P"}, "ok=0 rom=1 save=1 P=1 B=0 N=0 C=0 K=0 X=1 Q=0 H=0 A=0 F=0 L=-1 err=1 [] [] [out.bin]"},
    {{"/Oout.bin", "/X"}, "ok=0 rom=0 save=1 P=0 B=0 N=0 C=0 K=0 X=0 Q=0 H=0 A=0 F=0 L=-1 err=1 [] [] [out.bin]"},
    {{"image.rom", "/Iother.rom"}, "ok=1 rom=1 save=0 P=1 B=0 N=0 C=0 K=0 X=1 Q=0 H=0 A=0 F=0 L=-1 err=0 [other.rom] [] []"},
    {{"/Jsecond.rom"}, "ok=1 rom=1 save=0 P=1 B=0 N=0 C=0 K=0 X=1 Q=0 H=0 A=0 F=0 L=-1 err=0 [] [second.rom] []"},
    {{"/H"}, "ok=1 rom=0 save=0 P=1 B=0 N=0 C=0 K=0 X=1 Q=0 H=1 A=0 F=0 L=-1 err=0 [] [] []"},
    {{"image.rom", "/H", "/B"}, "ok=1 rom=1 save=0 P=0 B=1 N=0 C=0 K=0 X=1 Q=0 H=1 A=0 F=0 L=-1 err=0 [image.rom] [] []"},
    {{"/HX"}, "ok=0 rom=0 save=0 P=1 B=0 N=0 C=0 K=0 X=1 Q=0 H=1 A=0 F=0 L=-1 err=1 [] [] []"},
    {{"x.rom", "-p"}, "ok=0 rom=0 save=0 P=1 B=0 N=0 C=0 K=0 X=1 Q=0 H=0 A=0 F=0 L=-1 err=1 [] [] []"},
    {{"x.rom", "/PP"}, "ok=0 rom=1 save=0 P=1 B=0 N=0 C=0 K=0 X=1 Q=0 H=0 A=0 F=0 L=-1 err=1 [] [] []"},
    {{"x.rom", "y.rom"}, "ok=0 rom=0 save=0 P=1 B=0 N=0 C=0 K=0 X=1 Q=0 H=0 A=0 F=0 L=-1 err=1 [] [] []"},
};

TEST(CommandLine, LinesAndTheirFlags) {
    for (const Case& c : kCases) {
        // The joined text serves the failure message; the parser gets the words one by one.
        std::string line;
        for (auto& w : c.words) line += w + " ";
        EXPECT_EQ(Parse(c.words), c.expect) << "line: " << line;
    }
}

// Every name buffer holds 128 characters: a longer word (the host build can be
// given one; DOS cannot) rejects the line instead of naming a cut file.
TEST(CommandLine, OverlongWordRejectsTheLine) {
    auto parse = [](std::vector<std::string> words) {
        return RunBody([words](int, char**) mutable {
                   std::vector<char*> argv{(char*)"TORLEK"};
                   for (auto& w : words) argv.push_back(w.data());
                   RtPrintf("%d", ParseCommandLine((int)argv.size(), argv.data()));
                   RtPrintf(" [%s]", g_Opt.RomFileName);
               })
            .out;
    };
    std::string name(127, 'A');
    EXPECT_EQ(parse({name}), "1 [" + name + "]");
    EXPECT_EQ(parse({name + "B"}), "0 []");
    EXPECT_EQ(parse({"x.rom", "/I" + std::string(300, 'C')}), "0 []");
}

// /U reads the error-code file at once; a missing or read-only file rejects
// the line and the words after it are not parsed.
TEST(CommandLine, ErrorCodeFileOnTheLine) {
    // The folder must outlive all three runs below, since each child opens the file in it.
    TempDir dir;
    dir.Write("CODES.TXT", "ERROR_COMMAND_LINE = 7F\n");
    auto status_of = [&](std::vector<std::string> words) {
        torlek::sim::RunRequest req;
        req.words = std::move(words);
        req.dir = dir.str();
        return RunBody(
                   [](int argc, char** argv) {
                       uint16_t ok = ParseCommandLine(argc, argv);
                       RtPrintf("%d %d", ok, ERROR_COMMAND_LINE);
                   },
                   req)
            .out;
    };
    // The file's 7F is hexadecimal, so the code prints as 127 in decimal; the refused lines below
    // print 1, the value it has when no file was loaded.
    EXPECT_EQ(status_of({"x.rom", "/UCODES.TXT"}), "1 127");
    EXPECT_EQ(status_of({"x.rom", "/UMISSING.TXT", "/Q"}), "0 1");
    // Taking away the owner's write permission makes the file read-only while its contents stay
    // valid, so the refusal comes from the file's mode and not from its text.
    std::filesystem::permissions(dir.path() / "CODES.TXT", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    EXPECT_EQ(status_of({"x.rom", "/UCODES.TXT"}), "0 1");
}

}  // namespace
