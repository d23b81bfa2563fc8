// `torlek-rom plan` against the run itself: on every shipped board, for several
// option sets, the blocks the plan says the update erases are those torlek-sim's
// run erases, in the same order; a refusal the plan announces is the run's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bytes/vector_source.h"
#include "flash/journalfmt.h"
#include "flashsvc/flash_service.h"
#include "flashsvc/profile.h"
#include "lh5enc.h"
#include "romkit/romkit.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using torlek::sim::flash::FlashProfile;

std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

// A BIOS image of the board's layout: a header and one module in each block
// outside the descriptor and the NVRAM (the first of them the setup module), a
// boot module with the ROM ID and the ME record in the last block. Blocks named
// in `changed` get other contents.
json RomDesc(const FlashProfile& p, uint32_t seed, const std::set<int>& changed, int me_version = -1) {
    json mods = json::array(), regions = json::array();
    long header = -1;
    int last = (int)p.blocks.size() - 1;
    auto kept = [&](uint32_t a) {
        if (p.descriptor && a >= p.descriptor->descriptor.start && a < p.descriptor->descriptor.end()) return true;
        return p.nvram && a >= p.nvram->start && a < p.nvram->end();
    };
    for (int i = 0; i <= last; ++i) {
        uint32_t off = p.blocks[i].start - p.base(), size = p.blocks[i].size;
        uint32_t s = (changed.count(i) ? seed : 1) * 1000 + (uint32_t)i;
        if (i == last) {
            mods.push_back({{"at", Hex(off + 0x100)}, {"type", 2}, {"size", Hex(size - 0x200)},
                            {"content", "random"}, {"seed", s}});
        } else if (kept(p.blocks[i].start)) {
            regions.push_back({{"at", Hex(off)}, {"size", Hex(size)}, {"content", "random"}, {"seed", s}});
        } else if (header < 0) {
            header = off;
            mods.push_back({{"at", Hex(off + 0x100)},
                            {"setup", {{"optimal_seed", s}, {"failsafe_seed", s + 1}, {"checksum", "0x5A"}}},
                            {"compress", true}});
        } else {
            mods.push_back({{"at", Hex(off + 0x100)}, {"type", 16 + i % 4}, {"size", Hex(size - 0x200)},
                            {"content", i % 2 ? "text" : "random"}, {"seed", s}});
        }
    }
    json d = {{"size_kb", p.size_kb}, {"seed", 7}, {"regions", regions}, {"header", {{"at", Hex(header)}}},
              {"modules", mods}};
    uint32_t lo = p.blocks[last].start - p.base();
    if (p.rom_id) d["romid"] = {{"text", p.rom_id->id}, {"at", Hex(lo + 0x40)}};
    if (p.me_info && lo >= 0xF0000)
        d["meinfo"] = {{"at", Hex(lo + 0x80)}, {"version", me_version >= 0 ? me_version : p.me_info->version}};
    return d;
}

std::vector<uint8_t> Build(const json& d) {
    return torlek::romkit::Build(d, [](const std::vector<uint8_t>& v) { return torlek::lh5enc::Compress(v); });
}

struct Board {
    std::string name;
    json profile;
    FlashProfile flash;
};

// Every shipped profile and the built-in default board, each with an older
// image of its own layout in its flash and room for the image above 1 MB.
std::vector<Board> Boards() {
    std::vector<Board> boards;
    std::vector<std::pair<std::string, json>> profiles = {
        {"built-in default", json{{"flash", torlek::sim::flash::FlashService::DefaultFlashSection()}}}};
    for (auto& e : fs::directory_iterator(fs::path(TORLEK_SOURCE_DIR) / "sim" / "profiles"))
        if (e.path().extension() == ".json") {
            std::ifstream f(e.path());
            profiles.push_back({e.path().filename().string(), json::parse(f)});
        }
    for (auto& [name, prof] : profiles) {
        Board b;
        b.name = name;
        b.flash = torlek::sim::flash::ParseFlashSection(prof["flash"]);
        prof["flash"].erase("image");
        prof["flash"]["rom"] = RomDesc(b.flash, 1, {});
        prof["memory_kb"] = std::max<uint32_t>(prof.value("memory_kb", 16384u), 1024 + b.flash.size_kb + 4096);
        b.profile = prof;
        boards.push_back(b);
    }
    return boards;
}

// The boards' names, in the order of Boards(), for tests that take one board each.
std::vector<std::string> BoardNames() {
    std::vector<std::string> names = {"built-in default"};
    std::vector<std::string> files;
    for (auto& e : fs::directory_iterator(fs::path(TORLEK_SOURCE_DIR) / "sim" / "profiles"))
        if (e.path().extension() == ".json") files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    names.insert(names.end(), files.begin(), files.end());
    return names;
}

Board BoardNamed(const std::string& name) {
    for (Board& b : Boards())
        if (b.name == name) return b;
    throw std::runtime_error("no board " + name);
}

// "board-1m-fixup.json" -> "board_1m_fixup", "built-in default" -> "built_in_default".
std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
    std::string n = info.param;
    if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0) n.resize(n.size() - 5);
    for (char& c : n)
        if (!std::isalnum((unsigned char)c)) c = '_';
    return n;
}

class PlanToolOnBoard : public ::testing::TestWithParam<std::string> {};

struct Scratch {
    fs::path root;
    Scratch() {
        root = fs::temp_directory_path() / ("torlek-plan-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~Scratch() { fs::remove_all(root); }
};

std::string Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

int Shell(const std::string& cmd) {
    int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string Join(const std::vector<std::string>& words) {
    std::string s;
    for (auto& w : words) s += " " + w;
    return s;
}

struct Compared {
    json plan;
    json report;
    int status = -1;
    std::map<std::string, std::string> run_labels;  // "0x00050000" -> the run's map's label
};

// Each block's label in a map the runners draw (docs/flash-map.md).
std::map<std::string, std::string> MapLabels(const std::string& svg) {
    std::map<std::string, std::string> labels;
    static const std::regex block("<g class=\"block\" id=\"block-([0-9A-F]{8})\">[^]*?class=\"fate-text\"[^>]*>([^<]*)<");
    for (std::sregex_iterator it(svg.begin(), svg.end(), block), end; it != end; ++it)
        labels["0x" + (*it)[1].str()] = (*it)[2].str();
    return labels;
}

// Plans, then runs the update on torlek-sim with the same board, state and words
// (and for the run the words of `run_extra` after them).
Compared PlanThenRun(const Scratch& s, const Board& b, const std::vector<uint8_t>& rom,
                     const std::vector<std::string>& words, const fs::path& state,
                     const std::vector<std::string>& run_extra = {}) {
    const std::string build = TORLEK_BUILD_DIR;
    fs::path dos = s.root / "dos";
    fs::create_directories(dos);
    fs::create_directories(state);
    std::ofstream(s.root / "board.json") << b.profile.dump();
    std::ofstream(dos / "NEW.ROM", std::ios::binary).write((const char*)rom.data(), (std::streamsize)rom.size());
    Compared c;
    std::string board = (s.root / "board.json").string();
    int ps = Shell(build + "/torlek-rom plan " + (dos / "NEW.ROM").string() + " --board " + board + " --state " +
                   state.string() + " --json --" + Join(words) + " > " + (s.root / "plan.json").string());
    c.plan = json::parse(Slurp(s.root / "plan.json"), nullptr, false);
    EXPECT_EQ(ps, c.plan["refused"].is_null() ? 0 : 1) << "0: the update goes through, 1: refused";
    c.status = Shell(build + "/torlek-sim --board " + board + " --dir " + dos.string() + " --state " +
                     state.string() + " --report " + (s.root / "r.json").string() + " --map " +
                     (s.root / "map.svg").string() + " -- NEW.ROM" + Join(words) + Join(run_extra) +
                     " > " + (s.root / "out.txt").string() + " 2>&1");
    c.report = json::parse(Slurp(s.root / "r.json"), nullptr, false);
    c.run_labels = MapLabels(Slurp(s.root / "map.svg"));
    return c;
}

json Erased(const json& report) {
    json e = report.value("smi", json::object()).value("erased", json::array());
    for (auto& a : e) {  // "0x00050000" either way
        uint32_t v = (uint32_t)std::stoul(a.get<std::string>(), nullptr, 16);
        char b[16];
        std::snprintf(b, sizeof b, "0x%08X", v);
        a = b;
    }
    return e;
}

TEST_P(PlanToolOnBoard, EraseListIsTheRuns) {
    const std::vector<std::vector<std::string>> option_sets = {
        {}, {"/P", "/B"}, {"/B"}, {"/P", "/N"}, {"/A"}, {"/P", "/B", "/A"}, {"/K", "/Fd"}};
    Scratch s;
    int n = 0;
    const Board b = BoardNamed(GetParam());
    int last = (int)b.flash.blocks.size() - 1;
    std::vector<uint8_t> rom = Build(RomDesc(b.flash, 2, {3, 5, last}));
    for (const auto& words : option_sets) {
        SCOPED_TRACE(b.name + Join(words));
        fs::path state = s.root / ("state" + std::to_string(n++));
        Compared c = PlanThenRun(s, b, rom, words, state);
        ASSERT_TRUE(c.plan.is_object() && c.report.is_object()) << Slurp(s.root / "out.txt");
        EXPECT_TRUE(c.plan["refused"].is_null()) << c.plan["refused"];
        EXPECT_EQ(c.status, 0) << Slurp(s.root / "out.txt").substr(0, 400);
        EXPECT_EQ(c.plan["erased"], Erased(c.report));
        // The plan's time is the run's modeled time, but for the few reads
        // the plan does not model (the check of the kept bytes before the
        // first erase).
        uint64_t planned = c.plan["modeled_ms"].get<uint64_t>();
        uint64_t ran = c.report["smi"]["time"]["modeled_ms"].get<uint64_t>();
        EXPECT_LE(planned, ran);
        EXPECT_GE(planned * 10, ran * 9) << planned << " ms planned, " << ran << " ms modeled";
        // One set of labels: each block's in the plan is the one the run's map gives it.
        ASSERT_EQ(c.run_labels.size(), c.plan["blocks"].size());
        for (const json& blk : c.plan["blocks"])
            EXPECT_EQ(blk["action"], c.run_labels[blk["address"].get<std::string>()]) << blk;
        // The same update again, from the state the run left: the plan now
        // finds every selected block equal.
        if (words.empty() || words == std::vector<std::string>{"/P", "/B"}) {
            Compared again = PlanThenRun(s, b, rom, words, state);
            EXPECT_EQ(again.plan["erased"], Erased(again.report));
            EXPECT_TRUE(again.plan["erased"].empty()) << again.plan["erased"];
        }
    }
}

// A new ME version brings in the descriptor blocks, and the ROM checks refuse
// a file before any block: the plan says so, and the run does it.
TEST_P(PlanToolOnBoard, MeVersionAndRefusals) {
    Scratch s;
    int n = 0;
    const Board b = BoardNamed(GetParam());
    int last = (int)b.flash.blocks.size() - 1;
    json good = RomDesc(b.flash, 2, {3, last});
    struct Case {
        const char* name;
        std::vector<uint8_t> rom;
        std::vector<std::string> words;
        int status;
    };
    std::vector<Case> cases;
    if (b.flash.me_info && b.profile.value("oem_d3_answer", 0xD3) != 1) {
        json me = RomDesc(b.flash, 2, {3, last}, b.flash.me_info->version + 1);
        cases.push_back({"new ME version", Build(me), {}, 0});
        cases.push_back({"new ME version /Fd", Build(me), {"/Fd", "/P", "/B"}, 0});
    }
    json spoiled = good;  // the boot module: staged from the file on every board
    spoiled["modules"].back()["spoil"] = true;
    cases.push_back({"module checksum", Build(spoiled), {}, 0xFC});
    json other = good;
    if (other.contains("romid")) {
        other["romid"]["text"] = "QQQQQQQQ";
        cases.push_back({"other ROM ID", Build(other), {}, 0xFD});
        cases.push_back({"other ROM ID /X", Build(other), {"/X"}, 0});
    }
    std::vector<uint8_t> short_rom = Build(good);
    short_rom.resize(short_rom.size() - 0x1000);
    cases.push_back({"short file", short_rom, {}, 0xFC});
    for (const Case& c : cases) {
        SCOPED_TRACE(b.name + ": " + c.name + Join(c.words));
        Compared r = PlanThenRun(s, b, c.rom, c.words, s.root / ("state" + std::to_string(n++)));
        ASSERT_TRUE(r.plan.is_object() && r.report.is_object()) << Slurp(s.root / "out.txt");
        EXPECT_EQ(r.status, c.status) << Slurp(s.root / "out.txt").substr(0, 400);
        if (c.status) {
            ASSERT_FALSE(r.plan["refused"].is_null());
            EXPECT_EQ(r.plan["refused"]["exit_status"], c.status);
            EXPECT_NE(Slurp(s.root / "out.txt").find(r.plan["refused"]["message"].get<std::string>()),
                      std::string::npos);
        } else {
            EXPECT_TRUE(r.plan["refused"].is_null()) << r.plan["refused"];
            // Every block the run writes, descriptor and ME blocks too, is
            // read back after the write: the plan says so, and the run
            // reads it through once more than its comparison did.
            for (const json& row : r.plan["blocks"]) {
                if (!row["write"].get<bool>()) continue;
                SCOPED_TRACE(row["address"].get<std::string>());
                EXPECT_TRUE(row["verify"].get<bool>());
                std::string key = "0x" + row["address"].get<std::string>().substr(2);
                json kb = r.report["smi"]["read_kb"].value(key, json(0));
                EXPECT_GT(kb.get<uint64_t>(), row["size"].get<uint64_t>() / 1024);
            }
        }
        EXPECT_EQ(r.plan["erased"], Erased(r.report));
    }
}

// The update journal an interrupted run left in the folder (TKxxxxxx.JNL).
fs::path TheJournal(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        if (n.size() == 12 && n.compare(0, 2, "TK") == 0 && n.compare(8, 4, ".JNL") == 0) return e.path();
    }
    return dir / "no-journal";
}

// A sound record of the chunk past the end of the image, a session of its own
// at the journal's end: a record outside the image damages the journal.
void AddRecordPastTheImage(const fs::path& jnl, uint32_t image_size) {
    std::ifstream in(jnl, std::ios::binary);
    std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    ASSERT_GE(f.size(), JOURNAL_SECTOR);
    ASSERT_EQ(f.size() % JOURNAL_SECTOR, 0u);
    size_t pos = f.size();
    f.resize(JournalPadded((uint32_t)(pos + JOURNAL_FRAME + JOURNAL_CHUNK)), 0);
    uint32_t salt = JournalGet32(&f[28]);
    JournalMakeFrame(&f[pos], JOURNAL_KIND_RECORD, image_size, JOURNAL_CHUNK, 0);
    JournalPut32(&f[pos + 12], JournalCrc(JournalFrameCrc(salt, &f[pos]), &f[pos + JOURNAL_FRAME], JOURNAL_CHUNK));
    std::ofstream(jnl, std::ios::binary).write((const char*)f.data(), (std::streamsize)f.size());
}

void NoteRecord(void* ctx, uint16_t, uint32_t chunk, uint32_t data) {
    ((std::vector<std::pair<uint32_t, uint32_t>>*)ctx)->push_back({data, chunk});
}

// A byte that is not the record's nor its interruption, 200 bytes into a kept
// chunk that the interrupted update left erased: the flash holds another
// board's bytes there, past a first piece that fits the record.
void ForeignByteInAnErasedChunk(const fs::path& jnl, const fs::path& flash_bin, uint32_t image_size) {
    std::ifstream in(jnl, std::ios::binary), fin(flash_bin, std::ios::binary);
    std::vector<uint8_t> j((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> flash((std::istreambuf_iterator<char>(fin)), std::istreambuf_iterator<char>());
    fin.close();
    ASSERT_EQ(flash.size(), image_size);
    ByteSource src = VectorSource(j);
    JournalHead_T h;
    uint8_t state[JOURNAL_MAX_BLOCKS];
    uint32_t addr[JOURNAL_MAX_BLOCKS], size[JOURNAL_MAX_BLOCKS];
    std::vector<std::pair<uint32_t, uint32_t>> recs;
    bool failed = false;
    ASSERT_EQ(JournalParse(&src, &failed, image_size / JOURNAL_CHUNK, &h, state, addr, size, NoteRecord, &recs),
              JOURNAL_SOUND);
    for (auto [data, chunk] : recs) {
        uint8_t* f = &flash[chunk * JOURNAL_CHUNK];
        const uint8_t* d = &j[data];
        if (std::count(f, f + JOURNAL_CHUNK, 0xFF) != JOURNAL_CHUNK || std::count(d, d + 128, 0xFF) == 128) continue;
        // A bit set in the record's byte is clear.
        uint8_t bit = 1;
        while (!(d[200] & bit) && bit) bit = (uint8_t)(bit << 1);
        f[200] = bit ? (uint8_t)(d[200] & ~bit) : (uint8_t)0x00;
        if (f[200] == d[200]) f[200] = 0x00;
        std::ofstream(flash_bin, std::ios::binary).write((const char*)flash.data(), (std::streamsize)flash.size());
        return;
    }
    FAIL() << "no kept chunk left erased";
}

// After an interrupted update the plan with the state reads the journal the
// update left, as the next run does: the run it describes (the blocks it
// finishes and restores, or its refusal) is the run that follows.
TEST(PlanTool, AfterAnInterruptedUpdate) {
    const Board b = Boards()[0];  // the built-in default
    std::vector<uint8_t> rom = Build(RomDesc(b.flash, 2, {3, 5, (int)b.flash.blocks.size() - 1}));
    struct Case {
        std::vector<std::string> first;
        json fault;
        int tamper;  // 1: a record past the image added to the journal left, 2: ForeignByteInAnErasedChunk
        std::string codes;    // an error-code file for the next run ("": none)
        int status;           // of the next run
        std::string row_why;  // in the row of 40000h ("": not looked at)
    } cases[] = {
        {{"/P", "/B"}, {{"command", "erase"}, {"block", "0xF0000"}, {"power_loss", "after"}}, 0, "", 0x36, ""},
        {{"/A"}, {{"command", "erase"}, {"block", "0x40000"}, {"power_loss", "after"}}, 0, "", 0,
         "kept bytes restored from the journal"},
        {{"/A"}, {{"command", "erase"}, {"block", "0x40000"}, {"power_loss", "after"}}, 1, "", 0x31, ""},
        {{"/A"}, {{"command", "erase"}, {"block", "0x40000"}, {"power_loss", "after"}}, 1,
         "ERROR_READ_FILE = 57\r\n", 0x57, ""},
        {{"/A"}, {{"command", "erase"}, {"block", "0x40000"}, {"power_loss", "after"}}, 2, "", 0x35, ""},
    };
    Scratch s;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(Join(c.first) + ", tampered " + std::to_string(c.tamper) + (c.codes.empty() ? "" : ", /U"));
        const std::string build = TORLEK_BUILD_DIR;
        fs::path state = s.root / ("state" + std::to_string(n++));
        fs::path dos = s.root / "dos";
        fs::remove_all(dos);
        fs::create_directories(dos);
        fs::create_directories(state);
        json faulted = b.profile;
        faulted["flash"]["faults"] = json::array({c.fault});
        std::ofstream(s.root / "faulted.json") << faulted.dump();
        std::ofstream(dos / "NEW.ROM", std::ios::binary).write((const char*)rom.data(), (std::streamsize)rom.size());
        EXPECT_NE(Shell(build + "/torlek-sim --board " + (s.root / "faulted.json").string() + " --dir " + dos.string() +
                        " --state " + state.string() + " -- NEW.ROM" + Join(c.first) + " > /dev/null 2>&1"),
                  0);
        const fs::path jnl = TheJournal(dos);
        ASSERT_TRUE(fs::exists(jnl));
        if (c.tamper == 1) AddRecordPastTheImage(jnl, (uint32_t)rom.size());
        if (c.tamper == 2) ForeignByteInAnErasedChunk(jnl, state / "flash.bin", (uint32_t)rom.size());
        std::vector<std::string> next;
        if (!c.codes.empty()) {
            std::ofstream(dos / "CODES.TXT", std::ios::binary) << c.codes;
            next = {"/UCODES.TXT"};
        }
        Compared r = PlanThenRun(s, b, rom, next, state);
        ASSERT_TRUE(r.plan.is_object() && r.report.is_object()) << Slurp(s.root / "out.txt");
        EXPECT_EQ(r.status, c.status) << Slurp(s.root / "out.txt").substr(0, 400);
        if (c.status) {
            ASSERT_FALSE(r.plan["refused"].is_null());
            EXPECT_EQ(r.plan["refused"]["exit_status"], c.status);
            EXPECT_NE(Slurp(s.root / "out.txt").find(r.plan["refused"]["message"].get<std::string>()),
                      std::string::npos)
                << r.plan["refused"];
        } else {
            EXPECT_TRUE(r.plan["refused"].is_null()) << r.plan["refused"];
            EXPECT_EQ(r.plan["erased"], Erased(r.report));
            for (const json& row : r.plan["blocks"])
                if (row["address"] == "0x00040000")
                    EXPECT_NE(row["why"].get<std::string>().find(c.row_why), std::string::npos) << row;
        }
    }
}

// The BIOS segment as the board lays it out: the profile's own records go over
// the flash service's tables, so a record that replaces the ROM ID is the one
// the run reads, and the plan reads the same.
TEST(PlanTool, ProfileRecordsOverTheFlashTables) {
    Scratch s;
    for (const Board& base : Boards()) {
        if (base.name != "board-1m.json") continue;
        Board b = base;
        b.profile["bios_records"] = json::array({{{"offset", "0x9300"}, {"ascii", "_TG_QQQ99999"}}});
        int last = (int)b.flash.blocks.size() - 1;
        Compared c = PlanThenRun(s, b, Build(RomDesc(b.flash, 2, {3, last})), {}, s.root / "state");
        ASSERT_TRUE(c.plan.is_object() && c.report.is_object()) << Slurp(s.root / "out.txt");
        EXPECT_EQ(c.status, 0xFD) << Slurp(s.root / "out.txt").substr(0, 400);
        ASSERT_FALSE(c.plan["refused"].is_null());
        EXPECT_EQ(c.plan["refused"]["exit_status"], 0xFD);
        return;
    }
    FAIL() << "no board-1m.json";
}

// The BIOS's tables as the plan reads them from the board are those the run
// reads: a board without a flash header, a write-protected one, a boot-block
// count the program corrects, and a boot-block size whose correction leaves
// the table unusable (the corrections apply when every block is 64 KB or
// more). Each is the run's outcome on every board; on the built-in default
// board each has the outcome the case is made for.
TEST_P(PlanToolOnBoard, BiosTablesAsTheRunReadsThem) {
    Scratch s;
    int n = 0;
    const Board base = BoardNamed(GetParam());
    const FlashProfile& f = base.flash;
    bool big = std::all_of(f.blocks.begin(), f.blocks.end(), [](const auto& k) { return k.size >= 0x10000; });
    uint16_t counted = (uint16_t)(f.boot_block_size >> 16);  // the count the correction makes
    struct Case {
        std::string name;
        json flash;    // fields over the profile's "flash"
        json records;  // bios_records added to the profile's
        std::string message;  // the refusal ("" : none, the table is corrected)
    };
    std::vector<Case> cases = {
        {"no flash header", json::object(), json::array({{{"offset", Hex(f.header_offset)}, {"ascii", "$XSF"}}}),
         "ASF Signature not found"},
        {"write protect", {{"write_protect", {{"flag", 1}}}}, json::array(), "Flash write protect."},
    };
    if (big && counted <= f.blocks.size())
        cases.push_back({"boot-block count corrected",
                         {{"boot_blocks", counted == 1 ? 2 : 1}, {"boot_block_size", f.boot_block_size}},
                         json::array(), ""});
    if (big)
        cases.push_back({"unusable once corrected",
                         {{"boot_block_size", 0x10000u * (uint32_t)(f.blocks.size() + 1)}}, json::array(),
                         "Flash block table is not usable."});
    int last = (int)f.blocks.size() - 1;
    std::vector<uint8_t> rom = Build(RomDesc(f, 2, {3, last}));
    for (const Case& c : cases) {
        SCOPED_TRACE(base.name + ": " + c.name);
        Board b = base;
        b.profile["flash"].update(c.flash);
        json records = b.profile.value("bios_records", json::array());
        for (const json& r : c.records) records.push_back(r);
        if (!records.empty()) b.profile["bios_records"] = records;
        Compared r = PlanThenRun(s, b, rom, {}, s.root / ("state" + std::to_string(n++)));
        ASSERT_TRUE(r.plan.is_object() && r.report.is_object()) << Slurp(s.root / "out.txt");
        std::string out = Slurp(s.root / "out.txt");
        if (r.plan["refused"].is_null()) {
            EXPECT_EQ(r.status, 0) << out.substr(0, 400);
            EXPECT_EQ(r.plan["erased"], Erased(r.report));
        } else {
            EXPECT_EQ(r.status, r.plan["refused"]["exit_status"]) << out.substr(0, 400);
            // "the program's message; the status's message", each as the run prints it
            std::string m = r.plan["refused"]["message"];
            size_t semi = m.find("; ");
            EXPECT_NE(out.find(m.substr(0, semi)), std::string::npos) << m << "\n" << out.substr(0, 400);
            EXPECT_NE(out.find(m.substr(semi + 2)), std::string::npos) << m << "\n" << out.substr(0, 400);
        }
        if (base.name != "built-in default") continue;
        if (c.message.empty()) {
            EXPECT_TRUE(r.plan["refused"].is_null()) << r.plan["refused"];
            EXPECT_NE(r.plan["notes"].dump().find("corrects the BIOS's boot-block count"), std::string::npos)
                << r.plan["notes"];
        } else {
            ASSERT_FALSE(r.plan["refused"].is_null());
            EXPECT_EQ(r.plan["refused"]["message"].get<std::string>().rfind(c.message, 0), 0u)
                << r.plan["refused"];
        }
    }
}

// An error-code file (/U) renumbers the statuses: the plan's refusal names the
// status the run ends with.
TEST(PlanTool, RefusalsWithAnErrorCodeFile) {
    const Board b = Boards()[0];  // the built-in default
    int last = (int)b.flash.blocks.size() - 1;
    json other = RomDesc(b.flash, 2, {3, last});
    other["romid"]["text"] = "QQQQQQQQ";
    std::vector<uint8_t> short_rom = Build(RomDesc(b.flash, 2, {3, last}));
    short_rom.resize(short_rom.size() - 0x1000);
    // An image without its module chain's header: its module sums are bad.
    std::vector<uint8_t> no_header = Build(RomDesc(b.flash, 2, {3, last}));
    for (size_t i = 0; i + 8 <= no_header.size(); ++i)
        if (std::memcmp(&no_header[i], "KYRBIOSC", 8) == 0) no_header[i + 7] = 'X';
    struct Case {
        const char* name;
        std::vector<uint8_t> rom;
        std::string codes;
        int status;
    } cases[] = {
        {"other ROM ID", Build(other), "ERROR_WRONG_ROM_FILE_ID = 07\r\n", 7},
        {"short file", short_rom, "ERROR_COMMAND_LINE = 01\r\nERROR_WRONG_ROM_FILE_SIZE = 2B\r\n", 0x2B},
        {"a file that renumbers something else", Build(other), "ERROR_READ_FLASH = 09\r\n", 0xFD},
        // The checksum code is not one the file may renumber.
        {"a bad module sum", no_header, "ERROR_BIOS_CHECKSUM = 2B\r\nERROR_WRONG_ROM_FILE_ID = 07\r\n", 0xFC},
    };
    Scratch s;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(s.root / "dos");
        std::ofstream(s.root / "dos" / "CODES.TXT", std::ios::binary) << c.codes;
        Compared r = PlanThenRun(s, b, c.rom, {"/UCODES.TXT"}, s.root / ("state" + std::to_string(n++)));
        ASSERT_TRUE(r.plan.is_object() && r.report.is_object()) << Slurp(s.root / "out.txt");
        EXPECT_EQ(r.status, c.status) << Slurp(s.root / "out.txt").substr(0, 400);
        ASSERT_FALSE(r.plan["refused"].is_null());
        EXPECT_EQ(r.plan["refused"]["exit_status"], c.status);
    }
}

}  // namespace

namespace {

// The rows TORLEK /D prints, by address: "0x00050000" -> the row's columns as
// the plan's JSON gives them.
std::map<std::string, json> DryRunRows(const std::string& out) {
    std::map<std::string, json> rows;
    static const std::regex row(
        " (0x[0-9A-F]{8}) +([0-9]+)K (yes|no) +(yes|-) +(yes|-) +(yes|-) +([^:\r\n]*): [^\r\n]*\r?\n");
    for (std::sregex_iterator it(out.begin(), out.end(), row), end; it != end; ++it) {
        const std::smatch& m = *it;
        rows[m[1].str()] = {{"size", std::stoul(m[2].str()) * 1024}, {"equal", m[3] == "yes"},
                            {"erase", m[4] == "yes"}, {"write", m[5] == "yes"}, {"verify", m[6] == "yes"},
                            {"region", m[7].str()}};
    }
    return rows;
}

// The dry run on the board against the plan of the same update: on every
// shipped board, for the option sets above and for the refusals, the same rows
// and the same status, and no command that changes the board.
TEST_P(PlanToolOnBoard, DryRunOnTheBoardIsThePlan) {
    const std::vector<std::vector<std::string>> option_sets = {
        {}, {"/P", "/B"}, {"/B"}, {"/P", "/N"}, {"/A"}, {"/P", "/B", "/A"}, {"/K", "/Fd"}};
    const std::string build = TORLEK_BUILD_DIR;
    Scratch s;
    int n = 0;
    const Board b = BoardNamed(GetParam());
    int last = (int)b.flash.blocks.size() - 1;
    json good = RomDesc(b.flash, 2, {3, 5, last});
    json spoiled = good;
    spoiled["modules"].back()["spoil"] = true;
    std::vector<std::pair<std::vector<uint8_t>, std::vector<std::string>>> runs;
    for (const auto& words : option_sets) runs.push_back({Build(good), words});
    runs.push_back({Build(spoiled), {}});
    std::vector<uint8_t> short_rom = Build(good);
    short_rom.resize(short_rom.size() - 0x1000);
    runs.push_back({short_rom, {"/P", "/B"}});
    for (const auto& [rom, words] : runs) {
        SCOPED_TRACE(b.name + Join(words) + " (" + std::to_string(rom.size()) + " bytes)");
        fs::path state = s.root / ("dry" + std::to_string(n++));
        Compared c = PlanThenRun(s, b, rom, words, state, {"/D"});
        ASSERT_TRUE(c.plan.is_object() && c.report.is_object()) << Slurp(s.root / "out.txt");
        std::string out = Slurp(s.root / "out.txt");
        int want = c.plan["refused"].is_null() ? 0 : c.plan["refused"]["exit_status"].get<int>();
        EXPECT_EQ(c.status, want) << out.substr(0, 600);
        // Nothing erased, written, or set in CMOS or the OEM update bits.
        const json& cmds = c.report["smi"]["commands"];
        EXPECT_EQ(cmds["erase"], 0);
        EXPECT_EQ(cmds["write"], 0);
        EXPECT_EQ(c.report["cmos_changes"], json::array());
        for (const json& call : c.report["oem_bits_calls"]) EXPECT_NE(call["cx"], 0x36) << call;
        std::map<std::string, json> rows = DryRunRows(out);
        if (want) {
            EXPECT_TRUE(rows.empty()) << out.substr(0, 600);
            EXPECT_NE(out.find(c.plan["refused"]["message"].get<std::string>()), std::string::npos);
            continue;
        }
        ASSERT_EQ(rows.size(), c.plan["blocks"].size()) << out.substr(0, 600);
        for (const json& blk : c.plan["blocks"]) {
            std::string region;
            for (const json& g : blk["regions"]) region += (region.empty() ? "" : ", ") + g.get<std::string>();
            json want_row = {{"size", blk["size"]}, {"equal", blk["equal"]}, {"erase", blk["erase"]},
                             {"write", blk["write"]}, {"verify", blk["verify"]},
                             {"region", region.empty() ? "main BIOS" : region}};
            EXPECT_EQ(rows[blk["address"].get<std::string>()], want_row) << blk;
        }
        // The time line counts the same work at the typical figures the
        // shipped boards keep.
        uint64_t ms = c.plan["modeled_ms"].get<uint64_t>();
        char line[64];
        std::snprintf(line, sizeof line, " Time on the flash part: about %llu.%llu s\r\n",
                      (unsigned long long)(ms / 1000), (unsigned long long)(ms % 1000 / 100));
        EXPECT_NE(out.find(line), std::string::npos) << line << out.substr(0, 600);
    }
}

// The board captured by TORLEK /S on torlek-emu, then replayed from the
// capture alone: on every shipped board the same update gives the same status,
// console bytes, SMI commands and final flash as on the original profile, and
// torlek-rom plan gives the same plan from either.
class CapturedBoard : public ::testing::TestWithParam<std::string> {};

const char kWithXms[] = " with an XMS driver";

TEST_P(CapturedBoard, ReplaysTheOriginal) {
    const std::string build = TORLEK_BUILD_DIR;
    const std::string exe = build + "/TORLEK.EXE";
    if (!fs::exists(exe)) GTEST_SKIP() << "no TORLEK.EXE in this build";
    const std::vector<std::string> words = {"/P", "/B"};
    Scratch s;
    const std::string& name = GetParam();
    const size_t plain = name.size() - std::min(name.size(), std::strlen(kWithXms));
    const bool xms = name.compare(plain, std::string::npos, kWithXms) == 0;
    Board b = BoardNamed(xms ? name.substr(0, plain) : name);
    if (xms) b.name = name, b.profile["xms"] = true;
    SCOPED_TRACE(b.name);
    fs::path d = s.root / "board", cap = d / "cap";
    fs::create_directories(cap);
    fs::create_directories(d / "cap-state");
    std::ofstream(d / "board.json") << b.profile.dump();
    ASSERT_EQ(Shell(build + "/torlek-emu --board " + (d / "board.json").string() + " --dir " + cap.string() +
                    " --state " + (d / "cap-state").string() + " -- " + exe + " /SBOARD /Q > /dev/null 2>&1"),
              0);
    ASSERT_TRUE(fs::exists(cap / "BOARD.JSN") && fs::exists(cap / "BOARD.BIN"));
    int last = (int)b.flash.blocks.size() - 1;
    std::vector<uint8_t> rom = Build(RomDesc(b.flash, 2, {3, 5, last}));
    struct Replay {
        int status;
        std::string out, flash;
        json report, plan;
    } runs[2];
    const fs::path board_files[2] = {d / "board.json", cap / "BOARD.JSN"};
    for (int k = 0; k < 2; ++k) {
        fs::path dos = d / ("dos" + std::to_string(k)), state = d / ("state" + std::to_string(k));
        fs::create_directories(dos);
        fs::create_directories(state);
        std::ofstream(dos / "NEW.ROM", std::ios::binary).write((const char*)rom.data(), (std::streamsize)rom.size());
        std::string board = board_files[k].string(), tag = std::to_string(k);
        runs[k].status = Shell(build + "/torlek-emu --board " + board + " --dir " + dos.string() + " --state " +
                               state.string() + " --report " + (d / ("r" + tag)).string() + " -- " + exe +
                               " NEW.ROM" + Join(words) + " > " + (d / ("out" + tag)).string() + " 2>&1");
        runs[k].out = Slurp(d / ("out" + tag));
        runs[k].flash = Slurp(state / "flash.bin");
        runs[k].report = json::parse(Slurp(d / ("r" + tag)), nullptr, false);
        Shell(build + "/torlek-rom plan " + (dos / "NEW.ROM").string() + " --board " + board + " --json --" +
              Join(words) + " > " + (d / ("plan" + tag)).string());
        runs[k].plan = json::parse(Slurp(d / ("plan" + tag)), nullptr, false);
        ASSERT_TRUE(runs[k].report.is_object() && runs[k].plan.is_object()) << runs[k].out.substr(0, 400);
    }
    EXPECT_EQ(runs[0].status, 0) << runs[0].out.substr(0, 400);
    EXPECT_EQ(runs[1].status, runs[0].status);
    EXPECT_TRUE(runs[1].out == runs[0].out) << "the consoles differ";
    for (const char* key : {"sequence", "erased", "written_kb", "failed"})
        EXPECT_TRUE(runs[1].report["smi"][key] == runs[0].report["smi"][key]) << key;
    EXPECT_EQ(runs[1].flash.size(), b.flash.size());
    EXPECT_TRUE(runs[1].flash == runs[0].flash) << "the final flash differs";
    // The plans, but for the board's name and the ROM file's folder.
    for (Replay& r : runs) r.plan["board"].erase("name"), r.plan["rom"].erase("file");
    EXPECT_EQ(runs[1].plan, runs[0].plan) << json::diff(runs[0].plan, runs[1].plan).dump();
}

INSTANTIATE_TEST_SUITE_P(Boards, PlanToolOnBoard, ::testing::ValuesIn(BoardNames()), TestName);

// Every board, and the built-in board with an XMS driver. Under the sanitizers
// the emulator's own code is what is checked: a sample of the boards, the
// tables the program corrects among them.
std::vector<std::string> CapturedBoards() {
#ifdef TORLEK_SANITIZED
    return {"built-in default", "board-1m-fixup.json"};
#else
    std::vector<std::string> names = BoardNames();
    names.push_back(std::string("built-in default") + kWithXms);
    return names;
#endif
}
INSTANTIATE_TEST_SUITE_P(Boards, CapturedBoard, ::testing::ValuesIn(CapturedBoards()), TestName);

}  // namespace
