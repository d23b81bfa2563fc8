// Every path a host command takes, given something it cannot use: a missing
// file, a folder where a file belongs, an empty file, one that cannot be read,
// a file where a folder belongs, an output in a missing or read-only folder, a
// truncated file. Each command says so in one line on standard error that
// names the path as given and the reason, ends with its status for it (1;
// the runners 2, their truncated inputs 255 as for a run they had to stop),
// and leaves its folder as it was: no abort, no library's words, no temporary
// file's name or leftover.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "flashsvc/flash_service.h"
#include "lh5enc.h"
#include "romkit/romkit.h"
#include "support.h"

namespace toolstest {
namespace {

namespace fs = std::filesystem;

const std::string kBuild = TORLEK_BUILD_DIR;
const std::string kRom = TORLEK_ROM_TOOL;
const std::string kEmu = kBuild + "/torlek-emu";
const std::string kSim = kBuild + "/torlek-sim";
const std::string kFwgen = TORLEK_FWGEN;

// What stands at the path a command is given.
enum class Bad {
    kMissing,         // nothing
    kFolder,          // a folder
    kEmpty,           // an empty file
    kLocked,          // a file that cannot be read (mode 000)
    kFile,            // a file, where a folder belongs
    kLockedFolder,    // a folder that cannot be read or written (mode 000)
    kInMissing,       // a name in a folder that is not there
    kInReadOnly,      // a name in a folder that cannot be written (mode 555)
};

// What the path is to the command.
enum class Role { kIn, kInFolder, kOut, kOutFolder };

const char* Name(Bad b) {
    switch (b) {
        case Bad::kMissing: return "missing";
        case Bad::kFolder: return "a folder";
        case Bad::kEmpty: return "empty";
        case Bad::kLocked: return "unreadable";
        case Bad::kFile: return "a file";
        case Bad::kLockedFolder: return "an unreadable folder";
        case Bad::kInMissing: return "in a missing folder";
        case Bad::kInReadOnly: return "in a read-only folder";
    }
    return "";
}

// Permissions do not hold for root: those cases run as nobody.
bool AsNobody(Bad b) { return b == Bad::kLocked || b == Bad::kLockedFolder || b == Bad::kInReadOnly; }

struct Kind {
    Bad bad;
    const char* reason;
};

// The bad paths of each role and the words that tell them.
std::vector<Kind> KindsOf(Role r) {
    switch (r) {
        case Role::kIn:
            return {{Bad::kMissing, "no such file or folder"},
                    {Bad::kFolder, "is a folder"},
                    {Bad::kEmpty, "is empty"},
                    {Bad::kLocked, "cannot be read: Permission denied"}};
        case Role::kInFolder:
            return {{Bad::kMissing, "no such folder"},
                    {Bad::kFile, "is not a folder"},
                    {Bad::kLockedFolder, "cannot be read: Permission denied"}};
        case Role::kOut:
            return {{Bad::kFolder, "is a folder"},
                    {Bad::kInMissing, "cannot be written: no such folder"},
                    {Bad::kInReadOnly, "cannot be written: Permission denied"}};
        case Role::kOutFolder:
            return {{Bad::kFile, "is not a folder"},
                    {Bad::kLockedFolder, "cannot be written: Permission denied"},
                    {Bad::kInMissing, "cannot be made: no such folder"},
                    {Bad::kInReadOnly, "cannot be made: Permission denied"}};
    }
    return {};
}

// One path argument of one command: `@` is where the path goes.
struct Slot {
    std::string command;
    Role role;
    int status;
    std::vector<Bad> except = {};  // kinds that are no fault here
};

class BadPaths : public ::testing::Test {
protected:
    void SetUp() override {
        w_ = MakeTempDir("badpaths");
        ASSERT_FALSE(w_.empty());
        ::chmod(w_.c_str(), 0755);  // nobody must reach the files in it
        nlohmann::json desc = torlek::sim::flash::FlashService::DefaultFlashSection()["rom"];
        auto compress = [](const Bytes& d) { return torlek::lh5enc::Compress(d); };
        WriteFile(P("good.json"), desc.dump());
        WriteFile(P("good.rom"), torlek::romkit::Build(desc, compress));
        Bytes data(3000);
        for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)(i * 7 + i / 13);
        Bytes packed = torlek::lh5enc::Compress(data);
        WriteFile(P("packed.bin"), packed);
        WriteFile(P("cut.bin"), Bytes(packed.begin(), packed.begin() + 20));
        WriteFile(P("cut.json"), std::string("{\"flash\": {\"size_kb\":"));
        WriteFile(P("prog.com"), Bytes{0xB4, 0x4C, 0xCD, 0x21});  // MOV AH,4Ch; INT 21h
        WriteFile(P("cut.exe"), Bytes{'M', 'Z', 0x10, 0x00});
        WriteFile(P("empty"), std::string());
        WriteFile(P("locked"), std::string("{}"));
        ::chmod(P("locked").c_str(), 0);
        fs::create_directory(P("folder"));
        fs::create_directory(P("lockedfolder"));
        ::chmod(P("lockedfolder").c_str(), 0);
        fs::create_directory(P("ro"));
        ::chmod(P("ro").c_str(), 0555);
        fs::create_directory(P("open"));  // for outputs, whoever runs the command
        ::chmod(P("open").c_str(), 0777);
        as_nobody_ = ::geteuid() != 0 ? "" : ::access("/usr/bin/setpriv", X_OK) == 0
                                                 ? "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups "
                                                 : "-";
    }
    void TearDown() override {
        ::chmod(P("lockedfolder").c_str(), 0755);
        ::chmod(P("ro").c_str(), 0755);
        RemoveTree(w_);
    }
    std::string P(const std::string& name) const { return w_ + "/" + name; }

    std::string PathOf(Bad b) const {
        switch (b) {
            case Bad::kMissing: return P("nosuch");
            case Bad::kFolder: return P("folder");
            case Bad::kEmpty: return P("empty");
            case Bad::kLocked: return P("locked");
            case Bad::kFile: return P("good.json");
            case Bad::kLockedFolder: return P("lockedfolder");
            case Bad::kInMissing: return P("nosuch/out");
            case Bad::kInReadOnly: return P("ro/out");
        }
        return "";
    }

    // Every name under the work folder (the locked ones' insides cannot change).
    std::set<std::string> Listing() const {
        std::set<std::string> names;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(w_, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            names.insert(it->path().string());
        }
        return names;
    }

    // Runs `command` with `path` (and expects the outcome): false when the
    // case cannot be run here.
    bool Check(const std::string& command, const std::string& path, bool nobody, int status,
               const std::string& reason) {
        if (nobody && as_nobody_ == "-") return false;
        std::string line = command;
        size_t at = line.find('@');
        if (at != std::string::npos) line.replace(at, 1, path);
        SCOPED_TRACE(line);
        const std::set<std::string> before = Listing();
        int got = Shell((nobody ? as_nobody_ : "") + line + " </dev/null >/dev/null 2>" + w_ + ".err");
        std::string err = ReadText(w_ + ".err");
        std::remove((w_ + ".err").c_str());
        EXPECT_EQ(got, status) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_TRUE(!err.empty() && err.back() == '\n') << err;
        EXPECT_NE(err.find(path), std::string::npos) << "the path is not named: " << err;
        EXPECT_NE(err.find(reason), std::string::npos) << "expected \"" << reason << "\": " << err;
        for (const char* word : {"terminate", "what():", "basic_filebuf", ".part", ".new", "[json.exception", "usage:"})
            EXPECT_EQ(err.find(word), std::string::npos) << word << " in " << err;
        EXPECT_EQ(Listing(), before) << "the folder changed";
        return true;
    }

    std::string w_, as_nobody_;
};

TEST_F(BadPaths, EveryCommandTellsEachPathItCannotUse) {
    const std::string exe = P("prog.com");
    const std::string media = kRom + " media " + P("good.rom") + " -o " + P("open/m.img");
    const std::vector<Slot> slots = {
        {kRom + " build @ " + P("out.rom"), Role::kIn, 1},
        {kRom + " build " + P("good.json") + " @", Role::kOut, 1},
        {kRom + " pack @ " + P("out"), Role::kIn, 1, {Bad::kEmpty}},  // no bytes make a module too
        {kRom + " pack " + P("good.json") + " @", Role::kOut, 1},
        {kRom + " unpack @ " + P("out"), Role::kIn, 1},
        {kRom + " unpack " + P("packed.bin") + " @", Role::kOut, 1},
        {kRom + " info @", Role::kIn, 1},
        {kRom + " info " + P("good.rom") + " --board @", Role::kIn, 1},
        {kRom + " plan @", Role::kIn, 1},
        {kRom + " plan " + P("good.rom") + " --board @", Role::kIn, 1},
        {kRom + " plan " + P("good.rom") + " --state @", Role::kInFolder, 1},
        {kRom + " plan " + P("good.rom") + " --map @", Role::kOut, 1},
        {kRom + " media @ -o " + P("m.img"), Role::kIn, 1},
        {kRom + " media " + P("good.rom") + " -o @", Role::kOut, 1},
        {kRom + " media --kind pxe " + P("good.rom") + " -o @", Role::kOutFolder, 1, {Bad::kFile, Bad::kLockedFolder}},
        {media + " --add @", Role::kIn, 1, {Bad::kEmpty}},  // an empty file is copied as it is
        {media + " --board @", Role::kIn, 1},
        {media + " --exe @", Role::kIn, 1},
        {media + " --fdos @", Role::kInFolder, 1},
        {kEmu + " --dir " + w_ + " -- @", Role::kIn, 2},
        {kEmu + " --dir " + w_ + " --board @ -- " + exe, Role::kIn, 2},
        {kEmu + " --dir @ -- " + exe, Role::kInFolder, 2},
        {kEmu + " --dir " + w_ + " --state @ -- " + exe, Role::kOutFolder, 2},
        {kEmu + " --dir " + w_ + " --report @ -- " + exe, Role::kOut, 2},
        {kEmu + " --dir " + w_ + " --map @ -- " + exe, Role::kOut, 2},
        {kSim + " --dir " + w_ + " --board @", Role::kIn, 2},
        {kSim + " --dir @", Role::kInFolder, 2},
        {kSim + " --dir " + w_ + " --state @", Role::kOutFolder, 2},
        {kSim + " --dir " + w_ + " --report @", Role::kOut, 2},
        {kSim + " --dir " + w_ + " --map @", Role::kOut, 2},
        {kFwgen + " @ " + P("fw"), Role::kIn, 1},
        {kFwgen + " default @", Role::kOutFolder, 1, {Bad::kInMissing}},  // made with its parents, as mkdir -p
    };
    int skipped = 0;
    for (const Slot& s : slots) {
        for (const Kind& k : KindsOf(s.role)) {
            if (std::find(s.except.begin(), s.except.end(), k.bad) != s.except.end()) continue;
            SCOPED_TRACE(std::string(Name(k.bad)) + " for " + s.command);
            if (!Check(s.command, PathOf(k.bad), AsNobody(k.bad), s.status, k.reason)) ++skipped;
        }
    }
    if (skipped)
        std::printf("%d cases of unreadable or read-only paths not run: root, and no setpriv to run them as nobody\n",
                    skipped);
}

// A file that is there but cut short: each command names it and says what is
// wrong with what it holds. The runners stop such a run as they stop any run
// that cannot start (255).
TEST_F(BadPaths, TruncatedFilesAreToldByName) {
    struct Case {
        std::string command;  // `@`: the cut file
        std::string file;
        int status;
        const char* reason;
    } cases[] = {
        {kRom + " build @ " + P("out.rom"), P("cut.json"), 1, "not valid JSON"},
        {kRom + " unpack @ " + P("out"), P("cut.bin"), 1, "the file holds only 20"},
        {kRom + " info " + P("good.rom") + " --board @", P("cut.json"), 1, "not valid JSON"},
        {kRom + " plan " + P("good.rom") + " --board @", P("cut.json"), 1, "not valid JSON"},
        {kRom + " media " + P("good.rom") + " -o " + P("m.img") + " --board @", P("cut.json"), 1, "not valid JSON"},
        {kFwgen + " @ " + P("fw"), P("cut.json"), 1, "not valid JSON"},
        {kEmu + " --dir " + w_ + " --board @ -- " + P("prog.com"), P("cut.json"), 255, "not valid JSON"},
        {kSim + " --dir " + w_ + " --board @", P("cut.json"), 255, "not valid JSON"},
        {kEmu + " --dir " + w_ + " -- @", P("cut.exe"), 255, "not a DOS program"},
    };
    for (const Case& c : cases) Check(c.command, c.file, false, c.status, c.reason);
}

// The program's error-code file (/U) is read from the ROM file's folder, as
// the run reads it: plan names it by the path it looked at.
TEST_F(BadPaths, PlanNamesAnErrorCodeFileItCannotRead) {
    struct Case {
        const char* word;
        const char* file;
        const char* reason;
    } cases[] = {
        {"/Unosuch", "nosuch", "no such file or folder"},
        {"/Ufolder", "folder", "is a folder"},
    };
    for (const Case& c : cases)
        // TORLEK refuses the line (a bad command line), told in one line.
        Check(kRom + " plan " + P("good.rom") + " -- " + c.word, P(c.file), false, 2, c.reason);
}

// An output that cannot be written in its folder is written in place, and a
// bad input leaves the output that was there as it was.
TEST_F(BadPaths, OutputsAreKeptOrReplacedWhole) {
    WriteFile(P("out"), std::string("old"));
    EXPECT_NE(Shell(kRom + " unpack " + P("cut.bin") + " " + P("out") + " 2>/dev/null"), 0);
    EXPECT_EQ(ReadText(P("out")), "old");
    EXPECT_NE(Shell(kRom + " build " + P("folder") + " " + P("out") + " 2>/dev/null"), 0);
    EXPECT_EQ(ReadText(P("out")), "old");

    // Replaced whole, keeping its mode, nothing else left in the folder.
    ::chmod(P("out").c_str(), 0640);
    ASSERT_EQ(Shell(kRom + " unpack " + P("packed.bin") + " " + P("out")), 0);
    EXPECT_EQ(ReadText(P("out")).size(), 3000u);
    struct stat st;
    ASSERT_EQ(::stat(P("out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A writable file in a read-only folder.
    if (as_nobody_ == "-") return;
    ::chmod(P("ro").c_str(), 0755);
    WriteFile(P("ro/out"), std::string("old"));
    ::chmod(P("ro/out").c_str(), 0666);
    ::chmod(P("ro").c_str(), 0555);
    EXPECT_EQ(Shell(as_nobody_ + kRom + " pack " + P("good.json") + " " + P("ro/out")), 0);
    EXPECT_NE(ReadText(P("ro/out")), "old");
    EXPECT_EQ(Shell(as_nobody_ + kRom + " unpack " + P("ro/out") + " " + P("ro/out")), 0);
    EXPECT_EQ(ReadText(P("ro/out")), ReadText(P("good.json")));
    ::chmod(P("ro").c_str(), 0755);
    fs::remove(P("ro/out"));
}

}  // namespace
}  // namespace toolstest
