// torlek-rom info against images from the ROM builder: sound ones of every
// size class, and every way a chain can be broken.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <nlohmann/json.hpp>

#include "flashsvc/flash_service.h"
#include "lh5enc.h"
#include "rominfo/rominfo.h"
#include "romkit/romkit.h"
#include "support.h"

namespace toolstest {
namespace {

using nlohmann::json;
using torlek::rominfo::Info;
using torlek::rominfo::Inspect;
using torlek::rominfo::kNone;

// The romkit builder takes the -lh5- compressor as a callback, so a description with "compress"
// gets a real stream and the decoder in Inspect is tested against it.
Bytes Build(const json& desc) {
    return torlek::romkit::Build(desc, [](const Bytes& d) { return torlek::lh5enc::Compress(d); });
}

// Four modules (plain, compressed setup, split, unsummed) laid out from `base`
// in an image of `kb` KB, with the ROM ID in the last 64 KB.
json FourModules(unsigned kb, uint32_t base) {
    // Addresses go into the description as decimal strings: with base 0x50000, at(0x100) gives
    // "327936". Other tests here pass hexadecimal strings or plain numbers for the same fields.
    auto at = [&](uint32_t off) { return std::to_string(base + off); };
    // The order of the modules matters, since tests change them by index (modules[0] is the plain
    // one, modules[2] the split one) and compare the walk with this order. The last module starts
    // at base + 0x20000, which must stay below the final 64 KB, where the ROM ID goes.
    return {{"size_kb", kb},
            {"header", {{"at", at(0x0)}}},
            {"modules",
             {{{"at", at(0x100)}, {"size", 4096}},
              {{"at", at(0x8000)}, {"setup", {{"optimal_seed", 3}, {"failsafe_seed", 4}, {"checksum", 0x33}}},
               {"compress", true}},
              {{"pieces", {{{"at", at(0x10000)}, {"size", 4096}}, {{"at", at(0x18000)}, {"size", 1024}}}},
               {"type", 0x12}},
              {{"at", at(0x20000)}, {"size", 64}, {"no_checksum", true}, {"spoil", true}}}},
            {"romid", {{"text", "TORLEK01"}, {"at", std::to_string(kb * 1024 - 0x10000 + 0x100)}}}};
}

// The offsets keep the order of the chain listing, so a comparison checks the order of the walk as
// well as the set of modules.
std::vector<uint32_t> Offsets(const Info& info) {
    std::vector<uint32_t> v;
    for (const auto& m : info.chain.modules) v.push_back(m.offset);
    return v;
}

// Joining the problems into one string lets a test search for a phrase without knowing which entry
// holds it, and gives a failed check its full explanation. A sound image yields an empty string.
std::string Problems(const Info& info) {
    std::string s;
    for (const auto& p : info.problems) s += p + "\n";
    return s;
}

TEST(RomInfo, SoundImagesOfEverySizeClass) {
    // Small images: far pointers into the top of 1 MB (displacement 0 for
    // 1 MB); the 2 MB image: 24-bit offsets and the end marker in bytes 1-2.
    struct Case {
        // Each base leaves room for the modules under the ROM ID's 64 KB. For 256 KB the last
        // module is at 0x8000 + 0x20000 = 0x28000 and the ROM ID at 0x40000 - 0x10000 + 0x100 =
        // 0x30100.
        unsigned kb;
        uint32_t base;
    } cases[] = {{256, 0x8000}, {512, 0x30000}, {1024, 0x50000}, {2048, 0x120000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kb) + " KB");
        Info info = Inspect(Build(FourModules(c.kb, c.base)));
        EXPECT_TRUE(info.sound()) << Problems(info);
        EXPECT_EQ(info.size, c.kb * 1024);
        EXPECT_EQ(info.chain.header, c.base);
        EXPECT_TRUE(info.chain.ended);
        EXPECT_EQ(Offsets(info), (std::vector<uint32_t>{c.base + 0x100, c.base + 0x8000, c.base + 0x10000,
                                                       c.base + 0x20000}));
        const auto& m = info.chain.modules;
        // The checks below index the list up to m[3], so a shorter chain must stop the test here.
        ASSERT_EQ(m.size(), 4u);
        EXPECT_TRUE(m[1].compressed && m[1].decoded_ok) << m[1].decode_error;
        // The description names no type for the setup module; the builder sets it.
        EXPECT_EQ(m[1].type, 0x1B);
        EXPECT_GT(m[1].decoded_size, m[1].packed_size);
        ASSERT_EQ(m[2].pieces.size(), 2u);
        EXPECT_EQ(m[2].pieces[1].offset, c.base + 0x18000);
        EXPECT_EQ(m[2].pieces[1].size, 1024u);
        // A split module's size is the total of its pieces: 4096 + 1024 = 5120.
        EXPECT_EQ(m[2].size, 5120u);
        // FourModules marks this module both "no_checksum" and "spoil". Its sum is still worked
        // out and is not zero, yet it must not become a problem, or sound() above would fail.
        EXPECT_FALSE(m[3].summed);
        EXPECT_NE(m[3].sum, 0u);  // spoilt, but not summed
        EXPECT_EQ(info.rom_id.text, "TORLEK01");
        EXPECT_EQ(info.rom_id.offset, c.kb * 1024 - 0x10000 + 0x100);
        // The CMOS defaults search of /L2 and /L3 walks the checksums' chain,
        // so it reaches the setup module on every size.
        EXPECT_EQ(info.setup.module, c.base + 0x8000);
        EXPECT_TRUE(info.setup.compressed && info.setup.extracted_ok) << info.setup.error;
        // Seeds 3 and 4 are those FourModules gives, so the expected tables come from the same
        // generator as the ones packed into the image.
        EXPECT_EQ(info.setup.optimal_table, torlek::romkit::DefaultsTable(3));
        EXPECT_EQ(info.setup.failsafe_table, torlek::romkit::DefaultsTable(4));
        ASSERT_TRUE(info.setup.checksum.has_value());
        EXPECT_EQ(*info.setup.checksum, 0x33);
        EXPECT_TRUE(info.notes.empty());
    }
}

TEST(RomInfo, TheDefaultBoardsImage) {
    json rom = torlek::sim::flash::FlashService::DefaultFlashSection()["rom"];
    Info info = Inspect(Build(rom));
    EXPECT_TRUE(info.sound()) << Problems(info);
    // These offsets anchor the command tests below, which expect some of them in their output:
    // 000A0000 is the fifth module, 000F1000 the last and 00050100 the first.
    EXPECT_EQ(Offsets(info), (std::vector<uint32_t>{0x50100, 0x58200, 0x60000, 0x80000, 0xA0000, 0xE0000, 0xF1000}));
    EXPECT_EQ(info.rom_id.text, "ZXB10108");
    EXPECT_EQ(info.me.offset, 0xF8100u);
    EXPECT_EQ(info.me.version, 7);
    EXPECT_EQ(info.setup.optimal_table, torlek::romkit::DefaultsTable(1));
    EXPECT_EQ(info.setup.failsafe_table, torlek::romkit::DefaultsTable(2));
}

// Changes to a sound 1 MB image, and what info must say about the result.
TEST(RomInfo, BrokenImagesAreReportedAndTheWalkEnds) {
    const uint32_t base = 0x50000;
    // Each call starts from a new description and changes it before the build, so the cases do not
    // affect one another and the builder lays out the damage itself.
    auto with = [&](std::function<void(json&)> f) {
        json d = FourModules(1024, base);
        f(d);
        return Build(d);
    };
    // The module count and the end flag separate two kinds of damage. A bad sum leaves the walk
    // intact (4 modules, ended), while a bad pointer stops it: after 4 modules for a loop or an
    // escape, after none when the header or its first pointer fails. The header at 0x4FFFA has six
    // of its eight characters before the boundary at 0x50000 and two after it.
    struct Case {
        const char* name;
        Bytes image;
        const char* problem;          // in the problems
        size_t modules;               // listed
        bool ended;
    } cases[] = {
        {"bad sum: the walk goes on past it", with([](json& d) { d["modules"][0]["spoil"] = true; }),
         "the module at 00050100 sums to", 4, true},
        {"bad sum of a split module", with([](json& d) { d["modules"][2]["spoil"] = true; }),
         "the module at 00060000 sums to", 4, true},
        {"loop", with([](json& d) { d["chain_end"] = "loop"; }), "leads back to the module at 00050100: the chain loops",
         4, false},
        // (In an image of at most 1 MB a pointer cannot point past it: the
        // far pointer's segment wraps.)
        {"escape", [] {
             // The last module of this layout is at 0x120000 + 0x20000 = 0x140000, the address the
             // message must name.
             json d = FourModules(2048, 0x120000);
             d["chain_end"] = "outside";
             return Build(d);
         }(),
         "the next pointer of the module at 00140000 leads outside the image", 4, false},
        {"header across a 64 KB boundary", with([](json& d) { d["header"]["at"] = 0x4FFFA; }),
         "no \"KYRBIOSC\" header", 0, false},
        {"a far pointer below a 512 KB image", [] {
             // The image is patched after the build because the pointer is to be wrong in the
             // finished bytes. A 512 KB image fills 0x80000 to 0xFFFFF of the first megabyte, and
             // 7000:0000 is 0x70000. The pointer sits 0x12 bytes into the header at 0x30000.
             Bytes b = Build(FourModules(512, 0x30000));
             const uint8_t p[4] = {0x00, 0x00, 0x00, 0x70};  // 7000:0000, 10000h below the image
             std::memcpy(&b[0x30012], p, 4);
             return b;
         }(),
         "the header's first-module pointer leads outside the image", 0, false},
        {"image below 64 KB", Build({{"size_kb", 32}, {"header", {{"at", 0x100}}}, {"modules", {{{"at", 0x200}}}}}),
         "no \"KYRBIOSC\" header", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Info info = Inspect(c.image);
        EXPECT_FALSE(info.sound());
        EXPECT_NE(Problems(info).find(c.problem), std::string::npos) << Problems(info);
        EXPECT_EQ(info.chain.modules.size(), c.modules);
        EXPECT_EQ(info.chain.ended, c.ended);
    }
}

// Headers patched after the build: sizes and pointers a file could hold.
TEST(RomInfo, HostileHeadersEndTheWalk) {
    // The patches rely on FourModules' layout at this base: the first module at +0x100, the setup
    // module at +0x8000, the split one at +0x10000 with its second piece at +0x18000.
    const uint32_t base = 0x50000;
    Bytes good = Build(FourModules(1024, base));
    // Writes a dword with the low byte first, as the image stores its sizes: 0xFFFFFF00 becomes 00
    // FF FF FF.
    auto put32 = [](Bytes& b, uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
    };
    // A module or piece starts with its size, and a split module's pointer to its next piece is 8
    // bytes in, so pointing that field at itself makes the shortest loop. An all-zero pointer must
    // count as outside the image even at 1 MB, where address 0 would otherwise be offset 0.
    struct Case {
        const char* name;
        std::function<void(Bytes&)> patch;
        const char* problem;
    } cases[] = {
        {"a size past the end", [&](Bytes& b) { put32(b, base + 0x100, 0xFFFFFF00u); }, "runs past the end"},
        {"a split module's pieces loop",
         [&](Bytes& b) { torlek::romkit::PutPointer(b, base + 0x10000 + 8, base + 0x10000 + 8); }, "its pieces loop"},
        {"a split module's piece pointer escapes",
         [&](Bytes& b) { std::memset(&b[base + 0x10000 + 8], 0, 4); }, "a piece pointer leads outside the image"},
        {"the last piece smaller than the others",
         [&](Bytes& b) { put32(b, base + 0x18000, 16); }, "below the other pieces' data"},
        {"a first pointer of 0000:0000",
         [&](Bytes& b) { std::memset(&b[base + 0x12], 0, 4); }, "the header's first-module pointer leads outside"},
        {"a broken -lh5- stream", [&](Bytes& b) { b[base + 0x8000 + 20 + 8 + 2] ^= 0x5A; }, "sums to"},
    };
    // One patch may upset more than one thing, a checksum for instance, so only the named problem
    // is looked for and the others are allowed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The patch works on a copy; `good` must stay whole for the next case and for the balanced
        // image below.
        Bytes img = good;
        c.patch(img);
        Info info = Inspect(img);
        EXPECT_FALSE(info.sound());
        EXPECT_NE(Problems(info).find(c.problem), std::string::npos) << Problems(info);
    }
    // A setup module whose -lh5- stream does not decode but whose sum is
    // sound: the update takes the image, so info does too, with a note.
    Bytes img = good;
    // The same byte as in the broken stream case above, where the change alone gave a bad sum.
    uint32_t at = base + 0x8000 + 20 + 8 + 2;
    uint8_t old = img[at], now = (uint8_t)(old ^ 0x5A);
    // The difference is signed. If the old byte is 0x10, the new one is 0x4A and delta is 58; a
    // later byte of 0x80 then becomes 0x46.
    int delta = now - old;
    img[at] = now;
    bool balanced = false;  // the same byte of a later dword takes the change back
    // Steps of 4 stay on the same byte position within a dword, so taking delta away there cancels
    // the change in the dword sum exactly. A byte that would leave 0 to 255 is passed over,
    // because wrapping it would alter the sum by 256 at that position. The loop stops at the first
    // byte that fits.
    for (uint32_t k = at + 4; k < at + 0x200 && !balanced; k += 4)
        if (img[k] - delta >= 0 && img[k] - delta <= 255) img[k] = (uint8_t)(img[k] - delta), balanced = true;
    // Without a balancing byte the image would only repeat the bad sum case, so the test stops.
    ASSERT_TRUE(balanced);
    Info info = Inspect(img);
    EXPECT_TRUE(info.sound()) << Problems(info);
    std::string notes;
    for (const auto& n : info.notes) notes += n + "\n";
    EXPECT_NE(notes.find("does not decode"), std::string::npos) << notes;
}

TEST(RomInfo, AgainstABoard) {
    auto board = torlek::sim::flash::ParseFlashSection(nullptr);  // the default board: ROM ID ZXB10108
    json rom = torlek::sim::flash::FlashService::DefaultFlashSection()["rom"];
    // Drops the ROM ID entry and writes raw records instead, so the characters stand exactly where
    // a case puts them and nowhere else through "romid".
    auto without_id = [&](json extra) {
        json d = rom;
        d.erase("romid");
        d["records"] = extra;
        return Build(d);
    };
    // rom_id_at is the image offset where the board's characters were found, or kNone. The
    // boot-block range ends at 0x100000, so size - 9 falls on 0xFFFF7 and is the last place
    // searched, and 0xFFFF8 is one too far.
    struct Case {
        const char* name;
        Bytes image;
        bool size_ok, rom_id_ok;
        uint32_t rom_id_at;
    } cases[] = {
        {"its own image", Build(rom), true, true, 0xF0104},
        {"another board's ROM ID",
         [&] {
             json d = rom;
             d["romid"]["text"] = "ZXB20108";
             return Build(d);
         }(),
         true, false, kNone},
        // The five characters are looked for at offsets 0 .. size - 9 of the
        // boot-block range.
        {"ROM ID at the range's size - 9", without_id({{{"at", "0xFFFF7"}, {"ascii", "ZXB10"}}}), true, true, 0xFFFF7},
        {"ROM ID at the range's size - 8", without_id({{{"at", "0xFFFF8"}, {"ascii", "ZXB10"}}}), true, false, kNone},
        {"ROM ID below the boot block", without_id({{{"at", "0xDFFF0"}, {"ascii", "ZXB10"}}}), true, false, kNone},
        {"a 2 MB file", Build(FourModules(2048, 0x120000)), false, false, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Info info = Inspect(c.image, &board, "default");
        ASSERT_TRUE(info.board.has_value());
        EXPECT_EQ(info.board->size_ok, c.size_ok);
        EXPECT_EQ(info.board->rom_id_ok, c.rom_id_ok);
        EXPECT_EQ(info.board->rom_id_at, c.rom_id_at);
        // These images have no other fault, so soundness must follow from the two board checks
        // alone.
        EXPECT_EQ(info.sound(), c.size_ok && c.rom_id_ok) << Problems(info);
    }
    // A table that names more boot blocks than blocks: the range is the whole
    // table, as the program reads it.
    auto wide = board;
    // Twenty blocks of 64 KB make 0x140000 bytes, more than the 1 MB flash. The range must be cut
    // to 0x100000, and the ID at 0x1000, far below the normal boot block, is then found. `wide` is
    // a copy, so `board` keeps its own values for the checks below.
    wide.boot_blocks = 20;
    wide.boot_block_size = 20 * 0x10000;
    Info whole = Inspect(without_id({{{"at", "0x1000"}, {"ascii", "ZXB10"}}}), &wide, "wide");
    ASSERT_TRUE(whole.board.has_value());
    EXPECT_EQ(whole.board->boot_size, 0x100000u);
    EXPECT_TRUE(whole.board->rom_id_ok) << Problems(whole);
    EXPECT_EQ(whole.board->rom_id_at, 0x1000u);
    // A stray header in the descriptor region: the update stages the board's
    // own bytes there and walks the chain from the real header.
    Bytes stray = Build(rom);
    // Only the eight signature characters are written, with no valid chain behind them, so a
    // search that stops at this header cannot find the modules.
    std::memcpy(&stray[0x1000], "KYRBIOSC", 8);
    EXPECT_FALSE(Inspect(stray).sound());  // without the board nothing says the bytes are kept
    Info staged = Inspect(stray, &board, "default");
    EXPECT_TRUE(staged.sound()) << Problems(staged);
    // Equal to the header of the untouched image, which shows the stray one was passed over and
    // not merely tolerated.
    EXPECT_EQ(staged.chain.header, Inspect(Build(rom), &board, "default").chain.header);
    // The regions the modules lie in, by the board's block table.
    Info info = Inspect(Build(rom), &board, "default");
    // Listed in chain order: the five modules from 0x50100 to 0xA0000 lie in the main BIOS, those
    // at 0xE0000 and 0xF1000 in the boot block.
    std::vector<std::string> regions;
    for (const auto& m : info.chain.modules) regions.push_back(m.region);
    EXPECT_EQ(regions, (std::vector<std::string>{"main BIOS", "main BIOS", "main BIOS", "main BIOS", "main BIOS",
                                                 "boot block", "boot block"}));
}

// The command as a user runs it.
class InfoCommand : public ::testing::Test {
protected:
    void SetUp() override { dir_ = MakeTempDir("rominfo"); }
    void TearDown() override { RemoveTree(dir_); }
    std::string P(const std::string& n) const { return dir_ + "/" + n; }
    // Runs the tool through the shell and returns its exit status. Both output files are
    // overwritten by each run, so Out() and Err() speak of the latest call only. The arguments are
    // pasted in as they stand, which lets one string carry several options.
    int Tool(const std::string& args) {
        return Shell(std::string(TORLEK_ROM_TOOL) + " info " + args + " >" + P("out") + " 2>" + P("err"));
    }
    std::string Out() const { return ReadText(P("out")); }
    std::string Err() const { return ReadText(P("err")); }
    std::string dir_;
};

// Status 0 means a sound image, 1 an image that is bad or an input that cannot be read, and 2 a
// wrong command line. Findings about an image go to standard output, errors about files and
// options to standard error.
TEST_F(InfoCommand, ExitStatusAndReason) {
    json good = torlek::sim::flash::FlashService::DefaultFlashSection()["rom"];
    json loop = good;
    loop["chain_end"] = "loop";
    json spoilt = good;
    // Index 4 is the module at 0xA0000, the row the expected table line shows as BAD.
    spoilt["modules"][4]["spoil"] = true;
    WriteFile(P("good.rom"), Build(good));
    WriteFile(P("loop.rom"), Build(loop));
    WriteFile(P("spoilt.rom"), Build(spoilt));
    // 2048 KB is 2097152 bytes against the image's 1048576, so a sound image is refused for this
    // board's size alone.
    WriteFile(P("board.json"), std::string("{\"name\": \"two-mb\", \"flash\": {\"size_kb\": 2048}}"));
    struct Case {
        std::string args;
        int status;
        const char* in_out;  // "" : nothing asked of standard output
        std::string in_err;
    } cases[] = {
        {P("good.rom"), 0, "sound: TORLEK takes this image", ""},
        {P("good.rom") + " --board " + TORLEK_SOURCE_DIR "/sim/profiles/default-flash.json", 0,
         "ROM ID \"ZXB10\" at 000F0104", ""},
        {P("good.rom") + " --board " + P("board.json"), 1, "BAD: the file has 1048576 bytes, the board's flash 2097152",
         ""},
        {P("loop.rom"), 1, "BAD: the next pointer of the module at 000F1000 leads back to the module at 00050100", ""},
        {P("spoilt.rom"), 1, "000A0000  13   80    196352  BAD", ""},
        {P("missing.rom"), 1, "", "missing.rom: no such file or folder"},
        {dir_, 1, "", ": is a folder"},
        {"", 2, "", "usage: torlek-rom info ROM"},
        {P("good.rom") + " --frobnicate", 2, "", "unknown option --frobnicate"},
        {P("good.rom") + " --board " + P("nothing.json"), 1, "", "board profile " + P("nothing.json") + ": no such file or folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Tool(c.args), c.status) << Out() << Err();
        // An empty expected text is found at position 0 of whatever was printed, so "" passes for
        // either stream.
        EXPECT_NE(Out().find(c.in_out), std::string::npos) << Out();
        EXPECT_NE(Err().find(c.in_err), std::string::npos) << Err();
    }
}

TEST_F(InfoCommand, JsonIsOneObjectWithTheModuleList) {
    json rom = torlek::sim::flash::FlashService::DefaultFlashSection()["rom"];
    rom["modules"][0]["spoil"] = true;
    WriteFile(P("x.rom"), Build(rom));
    // The spoilt first module makes the status 1, yet the whole object must still be printed.
    ASSERT_EQ(Tool(P("x.rom") + " --json"), 1) << Err();
    // With exceptions turned off, bad JSON gives a discarded value instead of a throw; the next
    // check then fails and shows the text received.
    json j = json::parse(Out(), nullptr, false);
    ASSERT_TRUE(j.is_object()) << Out();
    EXPECT_EQ(j["size"], 1048576);
    EXPECT_EQ(j["header"], "0x00050000");
    EXPECT_FALSE(j["sound"].get<bool>());
    ASSERT_EQ(j["modules"].size(), 7u);
    for (const json& m : j["modules"])
        for (const char* k : {"offset", "type", "size", "flags", "sum_ok", "pieces"}) EXPECT_TRUE(m.contains(k)) << k;
    // Only the first module was spoilt; the second must still be listed and correct, as a bad sum
    // does not end the walk.
    EXPECT_FALSE(j["modules"][0]["sum_ok"].get<bool>());
    EXPECT_TRUE(j["modules"][1]["sum_ok"].get<bool>());
    // Offsets are hexadecimal strings and sizes plain numbers. The second piece does not follow
    // the first directly: 0x80000 + 32768 is 0x88000, while it starts at 0x90000.
    EXPECT_EQ(j["modules"][3]["pieces"], json::parse(R"([{"offset": "0x00080000", "size": 32768},
                                                          {"offset": "0x00090000", "size": 16384}])"));
    EXPECT_EQ(j["modules"][1]["compressed"]["decoded_ok"], true);
    EXPECT_EQ(j["rom_id"]["text"], "ZXB10108");
    EXPECT_EQ(j["me"]["version"], 7);
    EXPECT_EQ(j["setup"]["offset"], "0x00058200");
    // The table is written as hexadecimal text, two digits a byte, so 212 bytes give 424
    // characters.
    EXPECT_EQ(j["setup"]["optimal"]["table"].get<std::string>().size(), 2 * 212u);
    EXPECT_EQ(j["problems"].size(), 1u);
}

}  // namespace
}  // namespace toolstest
