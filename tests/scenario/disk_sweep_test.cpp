// The update journal against its own disk: every DOS call an update makes on
// its journal, and at each one a fault: the power lost before the call, inside
// a write after each 512-byte sector it touches, or after the call, with the
// directory holding the file's size of its last close (what FAT keeps) or a
// size ahead of its last sector; or a disk error at the call. Then each next
// command from the same disk: the same update, a plain one, /O, a dry run,
// another ROM file, the same update on another board. Each run is held to one
// rule: it never ends with status 0 while a 4 KB chunk of the flash is neither
// the board's own nor an update's image; a code that says this run erased
// nothing comes with no erase; a board whose flash is untouched is never
// refused; the command a refusal names finishes; and the interrupted update,
// run again, always recovers. Whole on the host build (distinct disk and flash
// states only), a sample on TORLEK.EXE and under the sanitizers (every 96th point).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <unistd.h>

#include "flash/journalfmt.h"
#include "bytes/vector_source.h"
#include "rerun.h"

namespace torlek::scenario {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const int kShards = SweepShards(4);
const size_t kStep = SweepStep(kShards, 96);

const char kPattern[] = "TK*.JNL";

struct DiskCase {
    UpdateCase u;
    std::vector<uint8_t> other_rom;  // OTHER.ROM, another ROM file for the board
};

const DiskCase& TheCase(int i) {
    static const std::vector<DiskCase> all = {
        {{"default board, NEW.ROM /A", nullptr, DefaultBoardRom(false), {"NEW.ROM", "/A"}}, DefaultBoardRom(true)},
        {{"default board, NEW.ROM /P /B", nullptr, DefaultBoardRom(false), {"NEW.ROM", "/P", "/B"}},
         DefaultBoardRom(true)},
        {{"default board, new ME", nullptr, DefaultBoardRom(true), {"NEW.ROM"}}, DefaultBoardRom(false)},
        {{"2 MB board, new ME", TwoMbBoard(), TwoMbRom(8), {"NEW.ROM"}}, TwoMbRom(7)},
    };
    return all[(size_t)i];
}
// The cases swept whole on the host build; the last one (its ME region makes
// many records, each write a point per sector) at every 32nd point, in the
// plain build only.
const int kWhole = 3;
const size_t kSampleStep = 32;

json Base(const UpdateCase& u) { return u.profile.is_null() ? DefaultBoard(json::object()) : u.profile; }

const std::vector<uint8_t>& Original(const json& profile);

// The same model with other bytes of its own in the non-critical area (boards
// whose kept bytes are alike cannot be told apart): the default board's area
// generated from another seed; the 2 MB board's flash from a file with other
// bytes there.
json OtherBoard(const json& base) {
    json p = base;
    if (p["flash"].contains("rom")) {
        for (json& r : p["flash"]["rom"]["regions"])
            if (r["at"] == "0x40000") r["seed"] = 99;
        return p;
    }
    static const fs::path path = fs::temp_directory_path() / ("torlek-disk-other-" + std::to_string(getpid()) + ".bin");
    static const bool made = [&] {
        std::vector<uint8_t> f = Original(base);
        for (size_t i = 0x80010; i < 0x80400; ++i) f[i] = (uint8_t)(i * 7);
        std::ofstream(path, std::ios::binary).write((const char*)f.data(), (long)f.size());
        std::atexit([] { fs::remove(path); });
        return true;
    }();
    (void)made;
    p["flash"]["image"] = path.string();
    return p;
}

json WithDiskFault(const json& base, const json& fault) {
    json p = base;
    p["dos_files"]["faults"] = json::array({fault});
    return p;
}

// The flash of a fresh board of the profile (a save changes nothing).
const std::vector<uint8_t>& Original(const json& profile) {
    static std::map<std::string, std::vector<uint8_t>> cache;
    auto it = cache.find(profile.dump());
    if (it != cache.end()) return it->second;
    Workspace ws;
    RunArgs args;
    args.profile = profile;
    args.words = {"SAVED.BIN", "/O"};
    EXPECT_EQ(scenario::Run(Runner::kSim, ws, args).status, 0);
    return cache[profile.dump()] = ws.Flash();
}

// Every call the update makes on its journal, from a run with the trace.
const std::vector<json>& CallsOf(const UpdateCase& u) {
    static std::map<std::string, std::vector<json>> cache;
    auto it = cache.find(u.what);
    if (it != cache.end()) return it->second;
    Workspace ws;
    ws.Write("NEW.ROM", u.rom);
    RunArgs args;
    args.profile = Base(u);
    args.profile["dos_files"]["trace"] = kPattern;
    args.words = u.words;
    Outcome o = scenario::Run(Runner::kSim, ws, args);
    EXPECT_EQ(o.status, 0) << u.what;
    std::vector<json> calls;
    for (const json& c : At(o.report, "/dos/calls")) calls.push_back(c);
    return cache[u.what] = calls;
}

// The faults of the sweep: at each call, the power lost before and after it
// (both ways the directory can stand), inside a write at each sector it
// touches, and a disk error.
std::vector<json> Faults(const UpdateCase& u) {
    std::vector<json> faults;
    for (const json& c : CallsOf(u)) {
        json at = {{"name", kPattern}, {"call", c["n"]}};
        for (const char* tail : {"cut", "ahead"}) {
            for (const char* when : {"before", "after"}) {
                json f = at;
                f["power_loss"] = when;
                f["tail"] = tail;
                faults.push_back(f);
            }
            if (c["call"] == "write")
                for (int k = 1; k < c.value("sectors", 0); ++k) {
                    json f = at;
                    f["power_loss"] = "inside";
                    f["sector"] = k;
                    f["tail"] = tail;
                    faults.push_back(f);
                }
        }
        json e = at;
        e["error"] = "sector_not_found";
        faults.push_back(e);
    }
    return faults;
}

enum class Next { kSame, kPlain, kSave, kDry, kOtherRom, kOtherBoard };
const Next kNexts[] = {Next::kSame, Next::kPlain, Next::kSave, Next::kDry, Next::kOtherRom, Next::kOtherBoard};

// The codes that say this run erased nothing.
bool NothingErased(int status) { return status == 0x31 || status == 0x33 || status == 0x35 || status == 0x36; }

// The disk and the board as a run left them.
struct Snapshot {
    std::map<std::string, std::vector<uint8_t>> dir, state;
};
Snapshot Take(const Workspace& ws) {
    Snapshot s;
    for (const auto& e : fs::directory_iterator(ws.dir))
        if (e.is_regular_file()) s.dir[e.path().filename().string()] = ws.Read(e.path().filename().string());
    for (const auto& e : fs::directory_iterator(ws.state)) {
        std::ifstream f(e.path(), std::ios::binary);
        s.state[e.path().filename().string()] =
            std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    return s;
}
void Put(const Snapshot& s, const Workspace& ws) {
    for (const auto& [n, b] : s.dir) ws.Write(n, b);
    fs::create_directories(ws.state);
    for (const auto& [n, b] : s.state)
        std::ofstream(ws.state / n, std::ios::binary).write((const char*)b.data(), (std::streamsize)b.size());
}
// What a journal means to the next run, as the program reads it: what the
// reader finds (and where its sound part ends, where the next session goes),
// the blocks' states, the records and the latest update. Journals that a cut
// left with other bytes past their sound part mean the same.
std::string Meaning(const std::vector<uint8_t>& file) {
    ByteSource src = VectorSource(file);
    JournalHead_T h{};
    uint8_t state[JOURNAL_MAX_BLOCKS] = {};
    uint32_t addr[JOURNAL_MAX_BLOCKS], size[JOURNAL_MAX_BLOCKS];
    std::string records;
    bool failed = false;
    auto note = [](void* ctx, uint16_t, uint32_t chunk, uint32_t data) {
        *(std::string*)ctx += std::to_string(chunk) + "@" + std::to_string(data) + ",";
    };
    uint8_t r = JournalParse(&src, &failed, 0x1000, &h, state, addr, size, note, &records);
    std::string m = std::to_string(r);
    if (r != JOURNAL_SOUND) return m + (r == JOURNAL_ABSENT ? "" : ":" + std::string(file.begin(), file.end()));
    // The records' data by their place: the file up to its sound end.
    m += ":" + std::string(file.begin(), file.begin() + std::min<size_t>(h.End, file.size()));
    m += ":" + std::to_string(h.End) + ":" + std::string((const char*)state, h.Blocks) + ":" + records;
    return m;
}

size_t Hash(const Snapshot& s) {
    std::string all;
    for (const auto& [n, b] : s.dir) {
        if (n == "NEW.ROM" || n == "OTHER.ROM") continue;
        all += n + ":" + (n.size() == 12 && n.compare(8, 4, ".JNL") == 0 ? Meaning(b) : std::string(b.begin(), b.end())) + "|";
    }
    for (const auto& [n, b] : s.state) all += n + ":" + std::string(b.begin(), b.end()) + "|";
    return std::hash<std::string>()(all);
}

// Whether every 4 KB chunk of `flash` is one of the images'.
std::string ForeignChunk(const std::vector<uint8_t>& flash, const std::vector<const std::vector<uint8_t>*>& images) {
    for (size_t a = 0; a < flash.size(); a += 0x1000) {
        bool known = false;
        for (const std::vector<uint8_t>* img : images)
            known = known || (img->size() == flash.size() &&
                              std::equal(flash.begin() + (long)a, flash.begin() + (long)a + 0x1000, img->begin() + (long)a));
        if (!known) {
            char b[32];
            std::snprintf(b, sizeof b, "chunk 0x%zX", a);
            return b;
        }
    }
    return "";
}

std::string Tail(const std::string& s) { return s.substr(s.size() > 400 ? s.size() - 400 : 0); }

// The command a refusal names: "finish it with TORLEK <words>".
std::vector<std::string> NamedCommand(const std::string& out) {
    const std::string key = "finish it with TORLEK ";
    size_t p = out.find(key);
    if (p == std::string::npos) return {};
    size_t e = out.find('\r', p);
    std::string line = out.substr(p + key.size(), e - p - key.size());
    std::vector<std::string> words;
    for (size_t i = 0; i < line.size();) {
        size_t j = line.find(' ', i);
        if (j == std::string::npos) j = line.size();
        if (j > i) words.push_back(line.substr(i, j - i));
        i = j + 1;
    }
    return words;
}

// One fault: the update with it, then every next command on a copy of what it
// left, each followed by the interrupted update again.
void Point(Runner r, const DiskCase& dc, const json& fault, std::set<size_t>* seen, const std::string& where,
           const std::vector<Next>& nexts = std::vector<Next>(std::begin(kNexts), std::end(kNexts))) {
    const UpdateCase& u = dc.u;
    const json base = Base(u);
    Workspace ws;
    ws.Write("NEW.ROM", u.rom);
    ws.Write("OTHER.ROM", dc.other_rom);
    RunArgs args;
    args.profile = WithDiskFault(base, fault);
    args.words = u.words;
    Outcome first = scenario::Run(r, ws, args);
    ASSERT_NE(At(first.report, "/end/kind"), "fault") << where << ": " << first.err;
    const std::vector<uint8_t>& original = Original(base);
    const std::vector<uint8_t>& mine = ReferenceOf(u).flash;
    const UpdateCase other_rom{u.what + ", OTHER.ROM", u.profile, dc.other_rom, {"NEW.ROM"}};
    const UpdateCase plain{u.what + ", plain", u.profile, u.rom, {"NEW.ROM"}};
    const std::vector<uint8_t> after_first = ws.Flash();
    // The first run itself.
    if (At(first.report, "/end/kind") == "exit") {
        int s = first.status;
        if (s == 0 || s == 0x34 || s == 0x37) EXPECT_TRUE(after_first == mine) << where << ": status " << s;
        if (NothingErased(s)) EXPECT_EQ(At(first.report, "/smi/commands/erase"), 0) << where << ": status " << s;
        EXPECT_TRUE(s == 0 || s == 0x33 || s == 0x34 || s == 0x37) << where << ": status " << s << Tail(first.out);
    }
    Snapshot snap = Take(ws);
    if (seen && !seen->insert(Hash(snap)).second) return;
    const bool untouched = after_first == original;
    for (Next n : nexts) {
        std::string w = where + ", then ";
        Workspace next, other;
        Put(snap, next);
        RunArgs a;
        a.profile = base;
        std::vector<const std::vector<uint8_t>*> images = {&original, &mine};
        switch (n) {
            case Next::kSame: a.words = u.words, w += "the same"; break;
            case Next::kPlain: a.words = {"NEW.ROM"}, w += "plain", images.push_back(&ReferenceOf(plain).flash); break;
            case Next::kSave: a.words = {"SAVED.BIN", "/O"}, w += "/O"; break;
            case Next::kDry: a.words = u.words, a.words.push_back("/D"), w += "/D"; break;
            case Next::kOtherRom:
                a.words = {"OTHER.ROM"}, w += "OTHER.ROM", images.push_back(&ReferenceOf(other_rom).flash);
                break;
            case Next::kOtherBoard:
                a.words = u.words, w += "another board";
                a.profile = OtherBoard(base);
                fs::create_directories(other.state);
                a.state_path = other.state.string();
                break;
        }
        Outcome o = scenario::Run(r, next, a);
        const bool on_other = n == Next::kOtherBoard;
        const std::vector<uint8_t> flash = on_other ? other.Flash() : next.Flash();
        const std::vector<uint8_t> before = on_other ? Original(a.profile) : after_first;
        ASSERT_EQ(At(o.report, "/end/kind"), "exit") << w << ": " << o.err;
        if (on_other) {
            UpdateCase theirs{w, a.profile, u.rom, u.words};
            images = {&Original(a.profile), &ReferenceOf(theirs).flash};
        }
        const bool reads_only = n == Next::kSave || n == Next::kDry;
        if (reads_only) {
            EXPECT_EQ(At(o.report, "/smi/commands/erase"), 0) << w;
            EXPECT_TRUE(flash == before) << w;
        } else if (o.status == 0) {
            std::string bad = ForeignChunk(flash, images);
            EXPECT_EQ(bad, "") << w << ": status 0 with bytes that are neither the board's own nor an image's";
        }
        if (NothingErased(o.status)) {
            EXPECT_EQ(At(o.report, "/smi/commands/erase"), 0) << w << ": status " << o.status;
            EXPECT_TRUE(flash == before) << w << ": status " << o.status;
        }
        // A board untouched, the disk without a fault: nothing may refuse it
        // but a mark of an erase about to begin, which names the command
        // that finishes it.
        if (on_other || untouched) EXPECT_TRUE(o.status == 0 || (!on_other && o.status == 0x36)) << w << Tail(o.out);
        if (!on_other && (n == Next::kSame || n == Next::kSave || n == Next::kDry))
            EXPECT_EQ(o.status, 0) << w << Tail(o.out);
        if (o.status == 0x36) {
            // The command it names finishes.
            RunArgs named;
            named.profile = base;
            named.words = NamedCommand(o.out);
            ASSERT_FALSE(named.words.empty()) << w << Tail(o.out);
            Outcome f = scenario::Run(r, next, named);
            EXPECT_EQ(f.status, 0) << w << ", then the command named " << Tail(f.out);
            EXPECT_EQ(ForeignChunk(next.Flash(), images), "") << w << ", then the command named";
        }
        // On its own board the interrupted update, run again, recovers. After
        // another ROM file's update the board's own bytes are what that left.
        a.profile = base;
        a.words = u.words;
        a.state_path.clear();
        if (n == Next::kOtherRom && o.status == 0) {
            Outcome again = scenario::Run(r, next, a);
            EXPECT_EQ(again.status, 0) << w << ", then the interrupted update again" << Tail(again.out);
            EXPECT_EQ(ForeignChunk(next.Flash(), images), "") << w << ", then the interrupted update again";
            EXPECT_TRUE(next.Journals().empty()) << w;
            continue;
        }
        Rerun rr;
        rr.second = scenario::Run(r, next, a);
        rr.after = next.Flash();
        rr.recovery_file_left = !next.Journals().empty();
        ExpectRecovered(u, rr, w + ", then the interrupted update again");
        if (::testing::Test::HasFailure()) return;
    }
}

class DiskFaults : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(DiskFaults, AtEveryJournalCall) {
    const DiskCase& dc = TheCase(std::get<0>(GetParam()));
    int shard = std::get<1>(GetParam());
    ASSERT_GT(CallsOf(dc.u).size(), 10u);
    std::vector<json> faults = Faults(dc.u);
    std::set<size_t> seen;
    for (size_t i = (size_t)shard; i < faults.size(); i += kStep) {
        Point(Runner::kSim, dc, faults[i], &seen, dc.u.what + ": " + faults[i].dump());
        if (HasFatalFailure() || HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Updates, DiskFaults, ::testing::Combine(::testing::Range(0, kWhole), ::testing::Range(0, kShards)));

#ifndef TORLEK_SANITIZED
TEST(DiskFaults, TwoMbBoardAtASample) {
    const DiskCase& dc = TheCase(kWhole);
    std::vector<json> faults = Faults(dc.u);
    std::set<size_t> seen;
    for (size_t i = 5; i < faults.size(); i += kSampleStep) {
        Point(Runner::kSim, dc, faults[i], &seen, dc.u.what + ": " + faults[i].dump());
        if (HasFatalFailure() || HasFailure()) return;
    }
}
#endif

#ifndef TORLEK_SANITIZED
// TORLEK.EXE at two points of each of two updates, each followed by the same
// update, a plain one and the update on another board: the power lost inside the
// write of a kept chunk's record (or half way, where there is none), and a
// disk error at a mark once blocks are erased (the update goes on without its
// journal).
TEST(DiskFaults, TorlekExeAtTwoPoints) {
    for (int i : {0, 2}) {
        const DiskCase& dc = TheCase(i);
        const std::vector<json>& calls = CallsOf(dc.u);
        std::vector<json> picked;
        for (const json& c : calls)
            if (picked.empty() && c["call"] == "write" && c.value("sectors", 0) > 4)
                picked.push_back({{"name", kPattern}, {"call", c["n"]}, {"power_loss", "inside"}, {"sector", 3}});
        if (picked.empty())  // no kept chunk to record: the power lost half way
            picked.push_back({{"name", kPattern}, {"call", calls[calls.size() / 2]["n"]}, {"power_loss", "after"}});
        for (size_t k = calls.size() * 3 / 4; k < calls.size(); ++k)
            if (calls[k]["call"] == "write") {
                picked.push_back({{"name", kPattern}, {"call", calls[k]["n"]}, {"error", "sector_not_found"}});
                break;
            }
        ASSERT_EQ(picked.size(), 2u) << dc.u.what;
        for (const json& f : picked) {
            Point(Runner::kEmu, dc, f, nullptr, dc.u.what + " (emu): " + f.dump(),
                  {Next::kSame, Next::kPlain, Next::kOtherBoard});
            if (HasFailure()) return;
        }
    }
}
#endif

}  // namespace
}  // namespace torlek::scenario
