/*
 * Builds ROM images and board profiles, runs an update with a planned fault and then without it,
 * and checks what is left against an undisturbed update. InterruptThenRerun makes both runs in one
 * workspace, so the second starts from the flash and files the first left behind. ExpectRecovered
 * then judges the pair against ReferenceOf, which runs the same case once on the simulator and
 * keeps the result for the life of the process.
 */
#include "rerun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "lh5enc.h"
#include "romkit/romkit.h"

namespace torlek::scenario {

using nlohmann::json;

namespace {

json LoadJson(const std::string& rel) {
    std::ifstream f(std::string(TORLEK_SOURCE_DIR) + "/" + rel);
    return json::parse(f);
}

std::vector<uint8_t> Build(const json& d) {
    return romkit::Build(d, [](const std::vector<uint8_t>& v) { return lh5enc::Compress(v); });
}

}  // namespace

std::vector<uint8_t> DefaultBoardRom(bool new_me) {
    json d = LoadJson("demo/new-rom.json");
    d.erase("comment");
    if (new_me) d["meinfo"]["version"] = 8;
    return Build(d);
}

// A 2 MB image for board-2m.json: other contents in the descriptor, ME and
// non-critical regions than the board's flash, a module chain over the main
// blocks, the ROM ID in the boot block.
std::vector<uint8_t> TwoMbRom(int me) {
    // The first three regions fill 0 to 0xA0000 without a gap (0x1000 + 0x7F000 + 0x20000), and
    // the header begins there; the fourth ends at 0x1E0000, where the type 2 module begins.
    json d = {
        {"size_kb", 2048},
        {"seed", 9},
        {"regions",
         {{{"at", "0x0"}, {"size", "0x1000"}, {"content", "pattern"}, {"seed", 31}},
          {{"at", "0x1000"}, {"size", "0x7F000"}, {"content", "random"}, {"seed", 32}},
          {{"at", "0x80000"}, {"size", "0x20000"}, {"content", "random"}, {"seed", 33}},
          {{"at", "0x1C0000"}, {"size", "0x20000"}, {"content", "random"}, {"seed", 34}}}},
        {"header", {{"at", "0xA0000"}}},
        {"modules",
         {{{"at", "0xA0100"}, {"type", 16}, {"size", "0x7F00"}, {"content", "random"}, {"seed", 41}},
          {{"at", "0xB0000"}, {"type", 17}, {"size", "0x1FF00"}, {"content", "text"}, {"seed", 42}},
          {{"at", "0x100000"}, {"type", 19}, {"size", "0x2FF00"}, {"content", "text"}, {"seed", 43}},
          {{"at", "0x1E0000"}, {"type", 2}, {"size", "0xFF00"}, {"content", "random"}, {"seed", 44}},
          {{"at", "0x1F1000"}, {"type", 1}, {"size", "0x6F00"}, {"content", "random"}, {"seed", 45}}}},
        {"romid", {{"text", "ZXB20108"}, {"at", "0x1F0100"}}},
        {"meinfo", {{"at", "0x1F8100"}, {"version", me}}},
    };
    return Build(d);
}

std::vector<Runner> TestRunners() {
#ifdef TORLEK_SANITIZED
    return {Runner::kSim};
#else
    return {Runner::kEmu, Runner::kSim};
#endif
}

json TwoMbBoard(const json& extra) { return Profile("board-2m.json", extra); }

json WithFlashFault(const json& profile, const json& fault) {
    json p = profile.is_null() ? DefaultBoard(json::object()) : profile;
    // Replaces the whole list, so faults the profile already had are dropped and the given one is
    // the only one planned.
    p["flash"]["faults"] = json::array({fault});
    return p;
}

const Reference& ReferenceOf(const UpdateCase& u) {
    static std::map<std::string, Reference> cache;
    // The key joins the profile text, a hash of the ROM bytes and the words; u.what is left out,
    // so cases that differ only in their label share one reference run.
    std::string key = u.profile.dump() + "|" + std::to_string(std::hash<std::string>()(
                                                   std::string(u.rom.begin(), u.rom.end())));
    for (auto& w : u.words) key += " " + w;
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    Workspace ws;
    ws.Write("NEW.ROM", u.rom);
    RunArgs args;
    args.profile = u.profile;
    args.words = u.words;
    Outcome o = scenario::Run(Runner::kSim, ws, args);
    EXPECT_EQ(o.status, 0) << u.what << ": the update without a fault: " << o.err << o.out;
    Reference ref;
    ref.flash = ws.Flash();
    ref.commands = At(o.report, "/smi/total").get<uint64_t>();
    ref.reads = At(o.report, "/smi/commands/read").get<uint64_t>();
    ref.erases = At(o.report, "/smi/commands/erase").get<uint64_t>();
    ref.writes = At(o.report, "/smi/commands/write").get<uint64_t>();
    // The sequence is run-length coded: a pair ["read", 3] followed by ["erase", 1] unrolls to
    // read, read, read, erase, so kinds[3] is command 4.
    for (const json& run : At(o.report, "/smi/sequence"))
        for (uint64_t i = 0; i < run[1].get<uint64_t>(); ++i) ref.kinds.push_back(run[0].get<std::string>());
    // Needs a variable of its own: items() only refers to the object, and At's temporary result
    // would be gone before the loop body ran.
    const json read_kb = At(o.report, "/smi/read_kb");
    for (auto& e : read_kb.items())
        ref.read_kb[(uint32_t)std::stoul(e.key(), nullptr, 16)] = e.value().get<uint64_t>();
    for (const json& e : At(o.report, "/smi/erased"))
        ref.erased.push_back((uint32_t)std::stoul(e.get<std::string>(), nullptr, 16));
    // A std::map does not move its elements, so references handed out earlier stay valid as more
    // cases are added.
    return cache[key] = ref;
}

Rerun InterruptThenRerun(Runner r, const UpdateCase& u, const json& fault) {
    Workspace ws;
    ws.Write("NEW.ROM", u.rom);
    RunArgs args;
    args.profile = WithFlashFault(u.profile, fault);
    args.words = u.words;
    Rerun rr;
    rr.first = scenario::Run(r, ws, args);
    // Only the fault is taken out; a fresh workspace here would hide whatever the interrupted run
    // left in the flash or on the disk.
    args.profile = u.profile.is_null() ? DefaultBoard(json::object()) : u.profile;
    rr.second = scenario::Run(r, ws, args);
    rr.after = ws.Flash();
    rr.recovery_file_left = !ws.Journals().empty();
    return rr;
}

void ExpectRecovered(const UpdateCase& u, const Rerun& rr, const std::string& where) {
    const Reference& ref = ReferenceOf(u);
    EXPECT_EQ(rr.second.status, 0) << where << ": " << rr.second.err << rr.second.out.substr(0, 2000);
    EXPECT_TRUE(rr.after == ref.flash) << where << ": the flash is not the update's image";
    // The sizes must match before both images are indexed alike. For a first difference at 0x23456
    // the loop reports 23000 and stops.
    if (rr.after != ref.flash && rr.after.size() == ref.flash.size())
        for (size_t a = 0; a < ref.flash.size(); a += 0x1000)
            if (!std::equal(rr.after.begin() + a, rr.after.begin() + a + 0x1000, ref.flash.begin() + a)) {
                ADD_FAILURE() << where << ": first differing chunk at " << std::hex << a;
                break;
            }
    EXPECT_FALSE(rr.recovery_file_left) << where;
    EXPECT_EQ(At(rr.second.report, "/smi/would_start"), true) << where;
}

}  // namespace torlek::scenario
