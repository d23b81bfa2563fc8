// torlek-rom plan NEW.ROM [--board PROFILE] [--state DIR] [--json] [--map FILE.svg] [-- OPTIONS]
//
// The board is set up as the runners set it up (sim::Machine, from the profile
// and the state folder); its BIOS structures are read from its memory by the
// program's own rules (flash/biostables.h: signatures in segment F000h, the
// tables they lead to); the current flash is the state folder's flash.bin or
// the profile's own contents. The checks before the passes (ROM file size, ROM ID,
// the ME version, the staging of the kept regions, the module checksums) are
// worked out here on the host as the program makes them; the block selection is
// the program's own MakePlan.
#include "plan_cmd.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>

#include "bytes/vector_source.h"
#include "cli/cli.h"
#include "cli/paths.h"
#include "codefile.h"
#include "flashsvc/flash_service.h"
#include "sim/board/board_map.h"
#include "flashmap/flashmap.h"
#include "text/hex.h"
#include "flash/biostables.h"
#include "flash/plan.h"
#include "flash/plantime.h"
#include "flash/refusal.h"
#include "flash/romchecks.h"
#include "options.h"
#include "sim/board/board_file.h"
#include "sim/dos/dos_process.h"
#include "sim/board/flash_device.h"
#include "sim/board/machine.h"
#include "plan_journal.h"
#include "sim/board/profile.h"

namespace torlek::romtool {
namespace {

using nlohmann::json;

using text::Hex8;

// Whole kilobytes get a K, anything else stays in bytes so that no remainder is lost: 65536 gives
// "64K", 1536 gives "1536 B", and 0 gives "0K".
std::string Kb(uint32_t bytes) {
    if (bytes % 1024) return std::to_string(bytes) + " B";
    return std::to_string(bytes / 1024) + "K";
}

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct PlanError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A line TORLEK refuses because a file it names cannot be used: a bad command
// line, told in one line with the file and the reason.
struct FileOnTheLine : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The options of the program's command line that bear on an update, read
// from the line TORLEK would be given (TORLEK NEW.ROM OPTIONS) by the program's
// own reader (options.h).
struct RunOptions {
    bool P = false, B = false, N = false, K = false, Fd = false, A = false, X = false;
    bool C = false, Q = false, D = false;
    int L = -1;
    std::vector<std::string> code_files;  // /U: the error-code files, in the line's order
    std::vector<std::string> words;
};

// The words of the line, read as the program reads them; a line the program
// rejects is a bad command line of the plan, with the program's own words for
// it. The error-code files of /U are opened as the program opens them (for
// reading and writing, from the folder of the ROM file, the run's current one).
RunOptions ReadRunOptions(const std::string& rom_path, const std::vector<std::string>& words) {
    RunOptions o;
    o.words = words;
    std::vector<std::string> line = {"TORLEK", std::filesystem::path(rom_path).filename().string()};
    line.insert(line.end(), words.begin(), words.end());
    // DOS hands the program its words as one command tail.
    std::string tail, why_not;
    if (!sim::BuildCommandTail(std::vector<std::string>(line.begin() + 1, line.end()), &tail, &why_not))
        throw UsageError("TORLEK cannot be given the line: " + why_not);
    std::vector<char*> argv;
    for (std::string& w : line) argv.push_back(w.data());
    struct Loader {
        std::filesystem::path dir;
        std::vector<std::string>* files;
        std::string why;  // why the last file named could not be opened
    } loader{std::filesystem::path(rom_path).parent_path(), &o.code_files, ""};
    auto load = [](void* ctx, const char* name) {
        Loader& l = *(Loader*)ctx;
        if (!name[0]) return false;
        std::filesystem::path given = name, cf = given.is_relative() ? l.dir / given : given;
        // DOS ignores the case of a name: the folder's entry of the same letters.
        std::error_code ec;
        if (!std::filesystem::exists(cf, ec))
            for (const auto& e : std::filesystem::directory_iterator(cf.parent_path().empty() ? "." : cf.parent_path(), ec)) {
                std::string a = e.path().filename().string(), b = cf.filename().string();
                auto up = [](std::string x) {
                    for (char& c : x) c = (char)std::toupper((unsigned char)c);
                    return x;
                };
                if (up(a) == up(b)) {
                    given = given.parent_path() / a;
                    cf = cf.parent_path() / a;
                    break;
                }
            }
        if (!std::fstream(cf, std::ios::in | std::ios::out | std::ios::binary)) {
            l.why = "cannot be opened for reading and writing";
            try {
                cli::ReadRules any;
                any.empty_ok = true;
                cli::CheckReadableFile(cf.string(), "", any);
            } catch (const cli::PathError& e) {
                l.why = e.reason;
            }
            l.why = cf.string() + ": " + l.why;
            return false;
        }
        l.files->push_back(given.string());
        return true;
    };
    Options_T opt;
    if (!ReadOptions((int)argv.size(), argv.data(), &opt, load, &loader)) {
        std::string why = opt.BadCodeFile ? std::string("Cannot open ") + opt.BadCodeFile
                          : opt.BadWord   ? std::string("Unknown command ") + opt.BadWord
                                          : std::string("Unknown command");
        if (opt.BadCodeFile && !loader.why.empty())
            throw FileOnTheLine("the error-code file " + loader.why + ": TORLEK rejects the line: " + why);
        throw UsageError("TORLEK rejects the line: " + why);
    }
    if (opt.Help || opt.SaveFile || !opt.RomFile)
        throw UsageError(std::string("TORLEK makes no update with this line: it ") +
                         (opt.Help ? "prints its usage" : opt.Capture ? "captures the board" : "saves the flash"));
    if (std::string(opt.RomFileName) != line[1] || opt.RomFileName2[0])
        throw UsageError("/I and /J name another ROM file: give that file to the plan");
    o.P = opt.MainBios, o.B = opt.BootBlock, o.N = opt.Nvram, o.K = opt.NonCritical, o.Fd = opt.IfdBlock;
    o.A = opt.AllBlock, o.X = !opt.RomIdCheck, o.C = opt.DestroyCmos, o.Q = opt.Silent, o.D = opt.DryRun;
    o.L = opt.LoadCmos;
    return o;
}

// The exit statuses of the refusals a plan announces, by the names of the
// program's error codes: the program's built-in values, renumbered by an
// error-code file (/U) as the program reads one.
struct ExitCodes {
    std::map<std::string, int> code;
    ExitCodes() {
#define TORLEK_CODE_VALUE(name, value) code[#name] = value;
        TORLEK_SETTABLE_CODES(TORLEK_CODE_VALUE)
        TORLEK_FIXED_CODES(TORLEK_CODE_VALUE)
#undef TORLEK_CODE_VALUE
    }
    // A name in neither list makes at() throw, so a misspelt lookup ends the plan with an error
    // rather than yielding status 0.
    int operator[](const std::string& name) const { return code.at(name); }

    // Renumbers the settable codes from the bytes of a code file; the fixed ones keep their
    // values. The value array starts with the current numbers, so an entry that ReadCodeFile
    // leaves alone is written back unchanged.
    void Load(const std::vector<uint8_t>& f) {
        uint8_t value[TORLEK_SETTABLE_COUNT];
        uint8_t* codes[TORLEK_SETTABLE_COUNT];
        for (int i = 0; i < TORLEK_SETTABLE_COUNT; ++i) {
            value[i] = (uint8_t)code.at(kCodeFileNames[i]);
            codes[i] = &value[i];
        }
        struct Text {
            const std::vector<uint8_t>& f;
            size_t pos;
        } text{f, 0};
        // The lambda captures nothing so that it can be passed as a plain function pointer, and it
        // reaches the bytes and the position through ctx. Bytes come back as 0 to 255 and -1 marks
        // the end, so an FFh byte is not taken for it.
        ReadCodeFile([](void* ctx) -> int {
            Text* t = (Text*)ctx;
            return t->pos < t->f.size() ? t->f[t->pos++] : -1;
        }, &text, codes);
        for (int i = 0; i < TORLEK_SETTABLE_COUNT; ++i) code[kCodeFileNames[i]] = value[i];
    }
};

// What the program learns at start-up: the facts of the BIOS's tables, with
// the ROM ID as a string (8 characters, or empty).
struct Bios {
    PlanTable_T table{};
    PlanRegions_T regions{};
    uint32_t rom_size = 0, rom_disp = 0, bblock_size = 0;
    // boot_before and nvram_before hold what the BIOS said before the corrections flagged in
    // fixed; table and regions hold the corrected values, which the plan uses.
    uint16_t fixed = 0, boot_before = 0;
    uint32_t nvram_before = 0;
    std::string rom_id;
    bool me_info = false;
    uint8_t me_version = 0;
};

// The board's physical memory as the program finds it at start-up; past the
// installed memory nothing answers (all ones).
bool BoardMemoryGet(void* ctx, uint32_t off, uint8_t* dst, uint32_t n) {
    sim::PhysMem& mem = *(sim::PhysMem*)ctx;
    // The sum is made in 64 bits so that an offset near 4 GB can't wrap round to the start of
    // memory: FFFFFFFFh + 1 stays past the end and reads as FFh.
    for (uint32_t i = 0; i < n; ++i) dst[i] = (uint64_t)off + i < mem.size() ? mem.data()[off + i] : 0xFF;
    return true;
}

// Reads the BIOS's tables through the program's own rules; false with the
// message and exit status of a refusal.
bool ReadBios(sim::PhysMem& mem, const ExitCodes& codes, Bios* b, std::string* refusal, int* status) {
    ByteSource phys = {BoardMemoryGet, &mem, sim::PhysMem::kRealModeTop + 1};
    BiosTables_T t;
    uint8_t why = BiosReadAll(&phys, &t);
    const BiosFacts_T& f = t.facts;
    b->table = t.table;
    b->regions = t.regions;
    b->rom_size = f.RomSize, b->rom_disp = f.RomDisp, b->bblock_size = f.BBlockSize;
    b->fixed = f.Fixed, b->boot_before = f.FoundBootBlocks, b->nvram_before = f.FoundNvramStart;
    b->me_info = f.MeInfo != 0, b->me_version = f.MeVer;
    if (f.RomIdFound) b->rom_id.assign(f.RomId, 8);
    if (why == BIOS_TABLES_OK) return true;
    // What the run prints before it ends: the check's own line (none for a
    // block count above the table's entries), then the refusal.
    static const char* const kWhy[] = {"", REFUSAL_TEXT(NO_HEADER), REFUSAL_TEXT(WRITE_PROTECT), "",
                                       REFUSAL_TEXT(TABLE_UNUSABLE)};
    std::string line = RefusalSaid("%s", kWhy[why]);
    *refusal = (line.empty() ? "" : line + "; ") + REFUSAL_TEXT(NO_FLASH_INFO);
    *status = codes[REFUSAL_CODE_NAME(NO_FLASH_INFO)];
    return false;
}

// --- the checks of the ROM file and of the staged image ------------------------------

// The ROM ID's first five characters (NULs for a BIOS without one) at any offset
// of the boot-block range from 0 to its size less 9.
bool RomIdFound(const Bios& b, const std::vector<uint8_t>& rom) {
    uint32_t range_off, range_size;
    if (!RomIdRange(&b.table, b.rom_disp, &range_off, &range_size)) return true;
    if ((uint64_t)range_off + range_size > rom.size()) return false;  // the program's read of the file fails
    uint8_t id[5] = {0, 0, 0, 0, 0};
    for (size_t i = 0; i < 5 && i < b.rom_id.size(); ++i) id[i] = (uint8_t)b.rom_id[i];
    ByteSource file = VectorSource(rom);
    return RomIdFind(&file, range_off, range_size, id) < ROMID_UNREADABLE;
}

std::vector<uint8_t> ReadAll(const std::string& path) { return cli::ReadFile(path); }

// The plan of one ROM file on one board.
PlanReport MakeReport(const std::string& rom_path, const std::string& board_path, const std::string& state_dir,
                      const RunOptions& opt) {
    PlanReport rep;
    rep.rom_file = rom_path;
    // /U: read as the run reads it, from the folder the ROM file is in (the
    // run's current folder).
    ExitCodes codes;
    for (const std::string& code_file : opt.code_files) {
        std::filesystem::path cf = code_file;
        if (cf.is_relative()) cf = std::filesystem::path(rom_path).parent_path() / cf;
        // An empty file renumbers nothing, as in the run.
        codes.Load(cli::ReadFile(cf.string(), "the error-code file", {/*empty_ok=*/true}));
    }
    rep.exit_status = codes["NO_FLASH_ERROR"];
    rep.options = opt.words;
    sim::BoardFile board_file = sim::ReadBoardFile(board_path);
    rep.board = board_file.name;
    rep.board_label = board_file.label;
    if (!board_file.flash_service)
        throw PlanError("the board's BIOS has no flash service (\"flash\": null): the run stops at start-up");
    // The board as the runners set it up from the profile and the state folder:
    // its memory holds the BIOS segment and the flash information segment as
    // the program finds them, its flash service the current flash.
    sim::MachineSetup setup;
    setup.profile = board_file.profile;
    setup.profile_dir = board_file.dir;
    setup.state_dir = state_dir;
    setup.runner = "torlek-rom plan";
    sim::Machine machine(setup);
    const sim::BoardProfile& prof = machine.board().profile();
    sim::FlashDevice* dev = machine.board().Find<sim::FlashDevice>();
    if (!dev || !dev->service())
        throw PlanError("the board's BIOS has no flash service: the run stops at start-up");
    const sim::flash::FlashService& svc = *dev->service();
    rep.flash_source = "the profile's flash contents";
    std::filesystem::path state_flash = std::filesystem::path(state_dir) / "flash.bin";
    if (!state_dir.empty() && std::filesystem::exists(state_flash)) rep.flash_source = state_flash.string();
    const std::vector<uint8_t>& flash = svc.contents();
    rep.flash_base = svc.flash_base();
    rep.flash_size = svc.flash_size();
    rep.part = flashmap::PartText(svc.profile());
    rep.board_blocks = flashmap::BoardBlocks(svc.profile());

    std::vector<uint8_t> rom = ReadAll(rom_path);
    rep.rom_size = (uint32_t)rom.size();
    Bios b;
    auto refuse = [&](const std::string& msg, int status) {
        rep.refused = true;
        rep.refusal = msg;
        rep.exit_status = status;
    };
    std::string why;
    int status = 0;
    if (!ReadBios(machine.board().mem(), codes, &b, &why, &status)) {
        refuse(why, status);
        return rep;
    }
    if (b.fixed & PLAN_FIXED_BOOT_COUNT)
        rep.notes.push_back("the program corrects the BIOS's boot-block count from " + std::to_string(b.boot_before) +
                            " to " + std::to_string(b.table.NumBootBlocks) + " (the boot-block size is " +
                            Kb(b.bblock_size) + ")");
    if (b.fixed & PLAN_FIXED_NVRAM_START)
        rep.notes.push_back("the program moves the NVRAM start from " + Hex8(b.nvram_before) + " to " +
                            Hex8(b.regions.NvramStart) + " so that it ends where the boot block begins");
    if (rom.size() != b.rom_size) {
        refuse(REFUSAL_TEXT(ROM_SIZE), codes[REFUSAL_CODE_NAME(ROM_SIZE)]);
        return rep;
    }
    if (!opt.X && !RomIdFound(b, rom)) {
        refuse(REFUSAL_TEXT(ROM_ID), codes[REFUSAL_CODE_NAME(ROM_ID)]);
        return rep;
    }
    if (prof.memory_kb < 1024 || (uint64_t)(prof.memory_kb - 1024) * 1024 < rom.size())
        rep.notes.push_back("warning: the board's " + std::to_string(prof.memory_kb) +
                            " KB of memory leave too little above 1 MB for the image: expect \"" +
                            RefusalSaid(REFUSAL_TEXT(OUT_OF_MEMORY)) + "\"");

    MeScan_T me{ME_NONE, 0, 0, 0};
    ByteSource rom_source = VectorSource(rom);
    if (b.me_info) ScanMeVersions(&rom_source, b.me_version, &me);
    bool me_changed = me.Changed != 0;
    if (me_changed) {
        rep.notes.push_back("the file's ME version (" + std::to_string(me.Version) + ") differs from the running one (" +
                            std::to_string(b.me_version) +
                            "): the ME region is staged from the file and the descriptor blocks are programmed");
        if (prof.oem_d3_answer == 1 && !prof.oem_d3_one_until_reset) {
            refuse("the BIOS asks for a reboot before the ME update: the run reboots the machine while reading the "
                   "file and programs nothing; run the same update again after the reboot",
                   codes["NO_FLASH_ERROR"]);
            return rep;
        }
        if (prof.oem_d3_one_until_reset)
            rep.notes.push_back("the BIOS asks for a reboot first unless the board has been reset since (\"1 until "
                                "reset\"): then this run reboots the machine and programs nothing");
        rep.notes.push_back("after the update: \"Must shutdown and unplug AC power cord for 10 seconds\"");
    }

    // The staged image: the file, with the descriptor (but for /Fd), the ME region
    // (but for a new ME version) and the non-critical area (but for /K) taken
    // from the flash. The regions are tested at the file offset.
    std::vector<uint8_t> img = rom;
    std::vector<bool> staged_from_flash((rom.size() + 0xFFF) / 0x1000, false);
    const PlanRegions_T& r = b.regions;
    StageOptions_T so;
    so.IfdFromFile = opt.Fd, so.NcFromFile = opt.K, so.MeFromFile = me_changed;
    struct Staging {
        std::vector<uint8_t>& img;
        std::vector<bool>& from_flash;
        const std::vector<uint8_t>& flash;
        uint32_t base, size;
    } st{img, staged_from_flash, flash, rep.flash_base, rep.flash_size};
    auto chunk = [](void* ctx, uint32_t off, uint32_t n, uint8_t src) -> uint8_t {
        Staging& s = *(Staging*)ctx;
        if (src == STAGE_FILE) return 1;
        // Flash address `off` is read whether or not the file replaces it.
        if (off < s.base || (uint64_t)off + n > (uint64_t)s.base + s.size) return 0;
        s.from_flash[off / STAGE_CHUNK] = src == STAGE_FLASH;
        if (src == STAGE_FLASH)
            std::copy(s.flash.begin() + (off - s.base), s.flash.begin() + (off - s.base) + n, s.img.begin() + off);
        return 1;
    };
    uint32_t unread = StageWalk(&r, &so, (uint32_t)rom.size(), chunk, &st);
    if (unread != STAGE_WALKED) {
        refuse(RefusalSaid(REFUSAL_TEXT(READ_FLASH), (unsigned long)unread), codes[REFUSAL_CODE_NAME(READ_FLASH)]);
        return rep;
    }
    // With a state folder, the journal an interrupted update left on the disk.
    JournalInput jin;
    jin.rom_path = rom_path, jin.rom_id = b.rom_id, jin.rom_disp = b.rom_disp, jin.table = &b.table;
    jin.regions = &b.regions, jin.flash = &flash, jin.flash_base = rep.flash_base;
    jin.read_file_status = codes[REFUSAL_CODE_NAME(JOURNAL_UNREADABLE)];
    jin.read_flash_status = codes[REFUSAL_CODE_NAME(READ_FLASH)];
    jin.foreign_status = codes[REFUSAL_CODE_NAME(JOURNAL_FOREIGN)];
    jin.unfinished_status = codes[REFUSAL_CODE_NAME(JOURNAL_UNFINISHED)];
    JournalStaging js;
    if (!state_dir.empty() && !StageWithJournal(jin, img, staged_from_flash, rep, &js)) return rep;
    ByteSource staged = VectorSource(img);
    if (!ModuleSumsGood(staged, nullptr)) {
        refuse(RefusalSaid(REFUSAL_TEXT(MODULE_SUMS)), codes[REFUSAL_CODE_NAME(MODULE_SUMS)]);
        return rep;
    }

    // Which blocks already hold the staged image.
    PlanImage_T pi{0, 0};
    const PlanTable_T& t = b.table;
    for (uint16_t i = 0; i < t.NumBlocks; ++i) {
        uint64_t a = t.StartAddr[i], z = t.Size[i];
        bool inside = a >= rep.flash_base && a + z <= (uint64_t)rep.flash_base + rep.flash_size &&
                      a >= b.rom_disp && a - b.rom_disp + z <= img.size();
        if (!inside) continue;
        const uint8_t* f = flash.data() + (a - rep.flash_base);
        const uint8_t* m = img.data() + (a - b.rom_disp);
        if (std::memcmp(f, m, z) == 0) pi.Equal |= 1u << i;
        if (std::all_of(m, m + z, [](uint8_t x) { return x == 0xFF; })) pi.Blank |= 1u << i;
    }
    PlanOptions_T po{};
    po.MainBios = opt.P, po.BootBlock = opt.B, po.Nvram = opt.N, po.IfdBlock = opt.Fd;
    po.MeBlock = me_changed, po.AllBlock = opt.A;
    Plan_T plan;
    MakePlan(&t, &r, &po, &pi, &plan);

    for (int p : {PLAN_ERASE_MAIN, PLAN_ERASE_BOOT}) {
        const PlanPass_T& pass = plan.Pass[p];
        if (!pass.Runs) continue;
        for (uint16_t i = 0; i < pass.Visited; ++i) {
            uint32_t bit = 1u << i;
            bool erased = pass.Step[i] == PLAN_ERASE || (pass.Step[i] == PLAN_COMPARE_ERASE && !(pi.Equal & bit));
            if (erased) rep.erase_order.push_back(t.StartAddr[i]);
        }
    }
    // The passes' time on the part, counted as the dry run counts it (each
    // comparison reads up to the first kilobyte that differs) and timed with
    // the board's figures, as its report models the run.
    {
        uint16_t compare_kb[PLAN_MAX_BLOCKS] = {}, blank_kb[PLAN_MAX_BLOCKS] = {};
        for (uint16_t i = 0; i < t.NumBlocks && i < PLAN_MAX_BLOCKS; ++i) {
            uint32_t a = t.StartAddr[i], kb = t.Size[i] / 1024;
            if (a < b.rom_disp || a - b.rom_disp + (uint64_t)t.Size[i] > img.size() || a < rep.flash_base ||
                a - rep.flash_base + (uint64_t)t.Size[i] > flash.size())
                continue;
            const uint8_t* m = img.data() + (a - b.rom_disp);
            const uint8_t* f = flash.data() + (a - rep.flash_base);
            auto upto_diff = [&](bool blank) {
                for (uint32_t k = 0; k < kb; ++k)
                    for (uint32_t j = 0; j < 1024; ++j)
                        if ((blank ? 0xFF : f[k * 1024 + j]) != m[k * 1024 + j]) return (uint16_t)(k + 1);
                return (uint16_t)kb;
            };
            compare_kb[i] = upto_diff(false);
            blank_kb[i] = upto_diff(true);
        }
        PlanWork_T w;
        PlanCountWork(&t, &plan, &pi, compare_kb, blank_kb, PlanStagingKb(&r, &so, (uint32_t)rom.size()), &w);
        const auto& tm = svc.profile().timing;
        uint64_t us = (uint64_t)w.Commands * tm.smi_us + (uint64_t)w.ReadKb * tm.read_us_per_kb +
                      (uint64_t)w.WriteKb * tm.program_us_per_kb + (uint64_t)w.EraseUnits * tm.erase_us_per_64k;
        rep.modeled_ms = us / 1000;
    }
    uint16_t stop = plan.Pass[PLAN_ERASE_MAIN].Visited;
    for (uint16_t i = 0; i < t.NumBlocks; ++i) {
        PlanRow row;
        uint32_t a = t.StartAddr[i], bit = 1u << i;
        row.index = i, row.address = a, row.size = t.Size[i];
        bool ifd = PlanInRange(r.iFDStart, r.iFDEnd, a), me = PlanInRange(r.MEStart, r.MEEnd, a);
        bool nc = PlanInRange(r.NonCriticalStart, r.NonCriticalEnd, a), nv = PlanIsNvram(&r, a);
        bool boot = PlanIsBootBlock(&t, a);
        if (ifd) row.regions.push_back("descriptor");
        if (me) row.regions.push_back("ME");
        if (nc) row.regions.push_back("non-critical");
        if (nv) row.regions.push_back("NVRAM");
        if (boot) row.regions.push_back("boot block");
        row.equal = (pi.Equal & bit) != 0;
        row.erase = (plan.Erase & bit) != 0, row.write = (plan.Write & bit) != 0;
        row.verify = (plan.Verify & bit) != 0;
        bool from_flash = false;  // a chunk of it is staged from the flash
        uint64_t first = (uint64_t)(a - b.rom_disp) / 0x1000, end = first + (t.Size[i] + 0xFFF) / 0x1000;
        for (uint64_t k = first; k < end && k < staged_from_flash.size(); ++k) from_flash |= staged_from_flash[k];
        bool holds_file = false;  // the flash holds the file's own bytes
        if ((uint64_t)a >= rep.flash_base && (uint64_t)a + t.Size[i] <= (uint64_t)rep.flash_base + rep.flash_size &&
            a >= b.rom_disp && (uint64_t)(a - b.rom_disp) + t.Size[i] <= rom.size())
            holds_file = std::memcmp(flash.data() + (a - rep.flash_base), rom.data() + (a - b.rom_disp), t.Size[i]) == 0;
        if (row.erase) {
            row.fate = row.write ? flashmap::Fate::kProgrammed : flashmap::Fate::kErased;
            if (!row.write) row.why = "the file's block is blank: erased, and nothing is written";
        } else {
            bool contents_kept = false;
            if (plan.Kept & bit) {
                // Compared with the staged image and found equal.
                contents_kept = from_flash;
                if (from_flash)
                    row.why = nc ? "the non-critical area is kept from the flash (/K takes it from the file)"
                                 : "kept from the flash";
            } else if (boot && !opt.B) {
                row.why = "boot block: /B programs it";
            } else if (!boot && opt.B && opt.P && i > stop) {
                row.why = "not reached: with /B the main passes end at the first boot block";
            } else if (nv && !opt.N) {
                row.why = "NVRAM: /N programs it";
            } else if (ifd && !me_changed) {
                contents_kept = true;
                row.why = "descriptor: programmed only with a new ME version";
            } else if (!opt.P && !boot) {
                row.why = "the main BIOS is not programmed without /P";
            } else {
                row.why = "not selected";
            }
            row.fate = flashmap::LeftAloneFate(holds_file, contents_kept);
            if (row.fate == flashmap::Fate::kEqual)
                row.why = "the flash already holds the file's bytes" + (row.why.empty() ? "" : "; " + row.why);
            else if (row.why.empty())
                row.why = "the flash already holds what the update would write";
            if ((plan.Kept & bit) && !row.verify) row.why += ", not verified";
        }
        row.action = flashmap::FateName(row.fate);
        rep.rows.push_back(row);
    }
    jin.options = &po;
    if (!JournalRows(jin, js, staged_from_flash, rep)) return rep;
    if (opt.D) rep.notes.push_back("/D: a dry run prints these rows on the board and programs nothing");
    if (opt.L >= 0)
        rep.notes.push_back("/L" + std::to_string(opt.L) + ": CMOS defaults are loaded after the passes");
    if (opt.C && opt.L < 0) rep.notes.push_back("/C: the CMOS checksum is destroyed after the passes");
    if (opt.N && !opt.P && !opt.B) rep.notes.push_back("/N alone turns off the /P default: no block is programmed");
    return rep;
}

std::string Regions(const PlanRow& row) {
    if (row.regions.empty()) return "main BIOS";
    std::string s;
    for (const std::string& x : row.regions) s += (s.empty() ? "" : ", ") + x;
    return s;
}

// A refused report ends after the notes and the refusal, with no table, time or erase order, even
// if rows exist. The exit status shown is the program's own, not the one this tool returns.
void PrintText(const PlanReport& r, std::ostream& os) {
    os << "ROM file " << r.rom_file << " (" << Kb(r.rom_size) << ") on board \"" << r.board << "\" ("
       << Kb(r.flash_size) << " of flash from " << Hex8(r.flash_base) << "; current flash: " << r.flash_source << ")\n";
    os << "options:";
    for (const std::string& w : r.options) os << " " << w;
    os << (r.options.empty() ? " (none: /P)\n" : "\n");
    for (const std::string& n : r.notes) os << "  " << n << "\n";
    if (r.refused) {
        os << "REFUSED: " << r.refusal << " (exit status " << r.exit_status << "); no block is touched\n";
        return;
    }
    os << "block     size  region                    equal  erase write verify  action\n";
    for (const PlanRow& row : r.rows) {
        char line[512];
        std::snprintf(line, sizeof line, "%s  %-5s %-25s %-6s %-5s %-5s %-6s  %s%s%s\n", Hex8(row.address).c_str(),
                      Kb(row.size).c_str(), Regions(row).c_str(), row.equal ? "yes" : "no", row.erase ? "yes" : "-",
                      row.write ? "yes" : "-", row.verify ? "yes" : "-", row.action.c_str(),
                      row.why.empty() ? "" : ": ", row.why.c_str());
        os << line;
    }
    os << "equal: the flash already holds what the update would write there (the file, with the\n"
          "chunks the program keeps from the flash)\n";
    // One decimal, cut off and not rounded: 12380 ms prints as 12.3.
    os << "time on the part: " << r.modeled_ms / 1000 << "." << r.modeled_ms % 1000 / 100
       << " s (the board's timing figures)\n";
    os << "erased in this order (" << r.erase_order.size() << "):";
    for (uint32_t a : r.erase_order) os << " " << Hex8(a);
    os << (r.erase_order.empty() ? " none\n" : "\n");
}

}  // namespace

json PlanJson(const PlanReport& r) {
    json j;
    j["rom"] = {{"file", r.rom_file}, {"size", r.rom_size}};
    j["board"] = {{"name", r.board}, {"flash_base", "0x" + Hex8(r.flash_base)}, {"flash_size", r.flash_size},
                  {"current_flash", r.flash_source}};
    j["options"] = r.options;
    j["notes"] = r.notes;
    j["refused"] = r.refused ? json{{"message", r.refusal}, {"exit_status", r.exit_status}} : json(nullptr);
    json blocks = json::array();
    for (const PlanRow& row : r.rows)
        blocks.push_back({{"index", row.index}, {"address", "0x" + Hex8(row.address)}, {"size", row.size},
                          {"regions", row.regions}, {"equal", row.equal}, {"erase", row.erase},
                          {"write", row.write}, {"verify", row.verify}, {"action", row.action}, {"why", row.why}});
    j["blocks"] = blocks;
    json erased = json::array();
    for (uint32_t a : r.erase_order) erased.push_back("0x" + Hex8(a));
    j["erased"] = erased;
    j["modeled_ms"] = r.modeled_ms;
    return j;
}

bool WritePlanMap(const PlanReport& r, const std::string& path, std::string* err) {
    flashmap::FlashMap map;
    map.title = "plan: what TORLEK " + r.rom_file;
    for (const std::string& w : r.options) map.title += " " + w;
    map.title += " will do on " + r.board_label;
    map.fate_heading = "what will happen";
    map.part = r.part;
    if (r.rows.empty()) {
        // Refused before the blocks were weighed: the board's blocks, none touched.
        map.blocks = r.board_blocks;
    } else {
        for (const PlanRow& row : r.rows) {
            flashmap::Block b;
            b.address = row.address, b.size = row.size;
            b.region = flashmap::RegionOf(row.regions);
            b.fate = r.refused ? flashmap::Fate::kUntouched : row.fate;
            if (!r.refused && b.fate != flashmap::Fate::kProgrammed && b.fate != flashmap::Fate::kEqual) b.note = row.why;
            map.blocks.push_back(b);
        }
    }
    map.outcome_ok = !r.refused;
    map.outcome = r.refused ? "would be refused: " + r.refusal + " (exit status " + std::to_string(r.exit_status) +
                                  "); no block is touched"
                            : "would finish with exit status " + std::to_string(r.exit_status);
    map.notes = r.notes;
    std::ofstream out(path, std::ios::binary);
    out << flashmap::WriteSvg(map);
    if (!out.flush()) {
        *err = "cannot be written";
        return false;
    }
    return true;
}

int PlanCommand(const std::vector<std::string>& args) {
    std::string board, state, map;
    bool as_json = false;
    cli::Command cmd;
    cmd.name = "torlek-rom plan";
    cmd.usage =
        "usage: torlek-rom plan NEW.ROM [--board PROFILE] [--state DIR] [--json] [--map FILE.svg] [-- OPTIONS]\n"
        "What TORLEK NEW.ROM OPTIONS would do to the board, block by block, with the\n"
        "program's own block selection (docs/plan.md).\n"
        "  --board PROFILE  a board profile (JSON), or \"default\" for the built-in board\n"
        "  --state DIR      the board's state folder: its flash.bin is the current flash\n"
        "                   (a folder without one: the profile's contents)\n"
        "  --json           one JSON object instead of the text\n"
        "  --map FILE.svg   draw the flash with what the update will do to each block\n"
        "  -h, --help       this text\n"
        "  --version        the version of TORLEK\n"
        "The words after \"--\" are the program's options (/P /B /N /K /Fd /A /X /C /Q /Ln /U /D /G),\n"
        "read as the program reads them: a line it rejects is a bad command line here.\n"
        "Exit status: 0 when the update goes through, 1 when the program would refuse it\n"
        "or a file cannot be read, 2 for a bad command line.\n";
    auto text = [](std::string* field) {
        return [field](const std::string& v, std::string*) {
            *field = v;
            return true;
        };
    };
    cmd.options = {
        {"board", true, text(&board)},
        {"state", true, text(&state)},
        {"map", true, text(&map)},
        {"json", false, [&](const std::string&, std::string*) { return as_json = true; }},
    };
    // The words after the first "--" are the program's, whatever they look like.
    auto dashes = std::find(args.begin(), args.end(), std::string("--"));
    std::vector<std::string> words(dashes == args.end() ? args.end() : dashes + 1, args.end());
    std::vector<std::string> files;
    int status = cli::Parse(cmd, std::vector<std::string>(args.begin(), dashes), &files);
    if (status != cli::kRun) return status;
    if (files.empty()) return cli::BadCommandLine(cmd, "no ROM file named");
    if (files.size() > 1) return cli::BadCommandLine(cmd, "more than one ROM file: " + files[1]);
    try {
        RunOptions opt = ReadRunOptions(files[0], words);
        if (!state.empty()) cli::CheckFolder(state, "--state");
        if (!map.empty()) cli::CheckWritableFile(map, "--map");
        PlanReport rep = MakeReport(files[0], board, state, opt);
        if (as_json) std::cout << PlanJson(rep).dump(2) << "\n";
        else PrintText(rep, std::cout);
        if (!map.empty()) {
            std::string err;
            if (!WritePlanMap(rep, map, &err)) {
                std::cerr << "torlek-rom plan: --map " << map << ": " << err << "\n";
                return 1;
            }
        }
        return rep.refused ? 1 : 0;
    } catch (const UsageError& e) {
        return cli::BadCommandLine(cmd, e.what());
    } catch (const FileOnTheLine& e) {
        std::cerr << "torlek-rom plan: " << e.what() << "\n";
        return cli::kBadCommandLine;
    } catch (const std::exception& e) {
        std::cerr << "torlek-rom plan: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace torlek::romtool
