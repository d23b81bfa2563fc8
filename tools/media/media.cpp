/*
 * Builds a bootable update medium on the host, and replaces the requested output only once the new
 * one is complete. MediaCommand hands the words to Parse and the result to Build, and turns
 * exceptions into an exit status. Build first checks names, options and input files, asks the
 * program's own plan command about the board if a profile is given, then writes the batch and text
 * files into a temporary stage folder. The file list gathered there goes to MakeFloppy or MakeUsb,
 * which drive mtools and syslinux through Must; the iso and pxe kinds wrap the floppy image. The
 * result grows under a .part name and is renamed at the end, so the order of checks, stage, image
 * and rename matters.
 */
#include "media.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <numeric>
#include <random>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "batch.h"
#include "cli/cli.h"
#include "cli/paths.h"
#include "options.h"

namespace torlek::media {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Where the medium's parts come from. The Debian packages' files are fixed;
// TORLEK.EXE lies beside torlek-rom in the build folder.
const char* const kMbr = "/usr/lib/syslinux/mbr/mbr.bin";
const char* const kSyslinuxModules = "/usr/lib/syslinux/modules/bios";
const char* const kGpl2 = "/usr/share/common-licenses/GPL-2";
const char* const kMemdisk = "/usr/lib/syslinux/memdisk";

// A step that could not be done; MediaCommand prints its text alone and returns 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A command line that cannot be used. MediaCommand adds the usage text and returns 2, and must
// catch this type before std::exception, which would take it as well.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void Usage(std::ostream& os) {
    os << "usage: torlek-rom media NEW.ROM -o FILE|DIR [--kind floppy|usb|iso|pxe] [--board PROFILE] [-- OPTIONS]\n"
          "Writes a bootable update medium: FreeDOS, TORLEK.EXE, the ROM file and the batch files\n"
          "that save the old BIOS, run TORLEK NEW.ROM OPTIONS and say how it ended.\n"
          "  -o, --output FILE     the image to write (dd it onto the stick or floppy); pxe: a new folder\n"
          "  -k, --kind KIND       usb (default): a partitioned FAT16 disk for a USB stick or a hard disk;\n"
          "                        floppy: 1.44 MB when everything fits, else 2.88 MB;\n"
          "                        iso: an El Torito CD for a server's virtual media (needs --save-to);\n"
          "                        pxe: a TFTP folder that boots the floppy over the network (iPXE, memdisk)\n"
          "  -b, --board PROFILE   the board profile (e.g. one captured with TORLEK /S): the command\n"
          "                        refuses a ROM file TORLEK would refuse there, the medium shows the\n"
          "                        blocks the update programs on such a board and its ME step, and\n"
          "                        tells a board that is up to date by those blocks. Without it the\n"
          "                        medium assumes no board: only the dry run on the board shows its\n"
          "                        plan, and it says UP TO DATE only when the whole flash equals the file\n"
          "  -u, --unattended      no key press before the flash is programmed\n"
          "  -s, --save-to DRIVE   iso: the writable FAT drive for the backup, journal and log (C: ...)\n"
          "  -n, --name NAME.ROM   the ROM file's 8.3 name on the medium (default: from its name)\n"
          "  -a, --add FILE        another file for the medium's root (repeatable)\n"
          "  -t, --then COMMAND    a command the batch file runs after its last message\n"
          "      --exe FILE        TORLEK.EXE (default: beside torlek-rom)\n"
          "      --fdos DIR        the FreeDOS files (default: the source tree's realpc/fdos)\n"
          "  -h, --help            this text\n"
          "OPTIONS are TORLEK's own (/P /B /N ...); none means /P.\n";
}

std::vector<uint8_t> ReadAll(const fs::path& p) { return cli::ReadFile(p.string()); }

// Writes the string byte for byte and adds no line ends, so text meant for DOS goes through Crlf
// or comes from the batch functions first.
void Put(const fs::path& p, const std::string& s) {
    std::ofstream f(p, std::ios::binary);
    f.write(s.data(), (std::streamsize)s.size());
    if (!f) throw Failure("cannot write " + p.string());
}

// Runs argv (no shell); its standard output in *out, standard error with it.
int Run(const std::vector<std::string>& argv, std::string* out) {
    int pfd[2];
    if (pipe(pfd) != 0) throw Failure("pipe: " + std::string(std::strerror(errno)));
    pid_t pid = fork();
    if (pid < 0) throw Failure("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        // Both outputs go into one pipe, so a tool's complaint ends up in the text that Must and
        // MakePlan show when it fails.
        dup2(pfd[1], 1);
        dup2(pfd[1], 2);
        close(pfd[0]);
        close(pfd[1]);
        // A tool that asks a question reads end of file instead of waiting at the terminal.
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, 0);
        // Set in the child after the fork, so the parent's own environment stays as it was. This
        // one keeps mtools from refusing an image over its geometry checks.
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        setenv("MTOOLS_NO_VFAT", "1", 1);  // 8.3 names only, as DOS writes them
        std::vector<char*> a;
        for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        // Reached only when execvp failed. The line goes into the pipe like other tool output, and
        // _exit leaves without running the exit handlers or flushing the stdio buffers copied from
        // the parent.
        fprintf(stderr, "cannot run %s: %s\n", a[0], std::strerror(errno));
        _exit(127);
    }
    // The parent's copy of the write end must go first: while it is open, read would never report
    // end of file and the loop below would hang.
    close(pfd[1]);
    std::string o;
    char buf[4096];
    // Drains the pipe before waitpid. The other order could deadlock, with a child blocked on a
    // full pipe and the parent waiting for its end.
    for (ssize_t n; (n = read(pfd[0], buf, sizeof buf)) > 0;) o.append(buf, (size_t)n);
    close(pfd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (out) *out = o;
    // The shell's convention: a child ended by signal 9 gives 137, so a killed tool is not taken
    // for a success.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// For the steps the medium cannot do without: a status other than 0 becomes a Failure with the
// command line and what the tool printed.
void Must(const std::vector<std::string>& argv) {
    std::string out;
    if (Run(argv, &out) != 0) {
        std::string cmd;
        for (auto& a : argv) cmd += (cmd.empty() ? "" : " ") + a;
        throw Failure(cmd + " failed" + (out.empty() ? "" : ":\n" + out));
    }
}

// The path of the running program, used to start its plan command and to find TORLEK.EXE beside
// it. If the link cannot be read, the bare name is left for execvp to look up in PATH.
std::string SelfExe() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("torlek-rom") : p.string();
}

// Rounds up, so that a need is not shown smaller than it is: 1 byte gives 1 KB, and 1457664 bytes
// (1423.5 KB) give 1424 KB.
std::string Kb(uint64_t bytes) { return std::to_string((bytes + 1023) / 1024) + " KB"; }

// The ROM ID as TORLEK finds it: the 8 characters after "_TG_".
std::string RomIdOf(const std::vector<uint8_t>& rom) {
    static const char sig[] = "_TG_";
    // The bound covers the 4 signature bytes and the 8 characters after them, so a signature cut
    // off by the end of the file is passed over. The first match wins.
    for (size_t i = 0; i + 12 <= rom.size(); ++i)
        if (std::memcmp(&rom[i], sig, 4) == 0) {
            std::string id;
            for (size_t k = 0; k < 8; ++k) {
                char c = (char)rom[i + 4 + k];
                // The ID is printed by batch lines, where a percent sign, a pipe or an angle
                // bracket has a meaning of its own; these, spaces and bytes outside printable
                // ASCII become underscores. "AB%1 Z01" turns into "AB_1_Z01".
                id += (c >= 0x21 && c < 0x7F && c != '%' && c != '>' && c != '<' && c != '|') ? c : '_';
            }
            return id;
        }
    return "none";
}

// What the update does on the board, from torlek-rom plan.
struct Plan {
    // When false, refusal may hold the program's reason and the other fields keep their defaults;
    // Build goes on to use them only when this is true.
    bool known = false;  // a plan was made (the board given takes the file)
    std::vector<std::string> show;
    // Offsets into the ROM file, not flash addresses; adjoining blocks are joined.
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    bool me_step = false;
    std::string refusal;
    uint64_t kept = 0;  // bytes of the blocks erased whose contents the run keeps (its journal's most)
};

// Runs this same program's plan command and reads its JSON, so that the medium's text and ranges
// come from the rules the plan applies. A refusal is returned in the Plan; output that cannot be
// read, or a status that does not fit, throws when a board was named.
Plan MakePlan(const std::string& rom, const std::string& board, const std::vector<std::string>& words,
              uint32_t rom_size) {
    std::vector<std::string> argv{SelfExe(), "plan", rom, "--json"};
    if (!board.empty()) argv.push_back("--board"), argv.push_back(board);
    // Ends the plan command's own options, so that TORLEK's words after it are not read as such.
    argv.push_back("--");
    for (auto& w : words) argv.push_back(w);
    std::string out;
    int st = Run(argv, &out);
    Plan p;
    json j;
    try {
        j = json::parse(out);
    } catch (const std::exception&) {
        if (!board.empty()) throw Failure("torlek-rom plan failed (status " + std::to_string(st) + "):\n" + out);
        return p;
    }
    // plan: 0 for an update that goes through, 1 for a refused one (or bad input).
    if (st != 0 && (st != 1 || j["refused"].is_null()))
        throw Failure("torlek-rom plan failed (status " + std::to_string(st) + "):\n" + out);
    // Indexing a non-const json object with a missing key yields null, so an absent "refused"
    // counts as not refused.
    if (!j["refused"].is_null()) {
        p.refusal = j["refused"].value("message", std::string("refused"));
        return p;
    }
    p.known = true;
    // Block addresses in the plan are flash addresses; taking the base off gives the offset in the
    // ROM file. With a base of 0xFFF00000, the block at 0xFFFF0000 lies at offset 0xF0000.
    const uint32_t base = (uint32_t)std::stoul(j["board"]["flash_base"].get<std::string>(), nullptr, 16);
    std::string prog;
    for (auto& b : j["blocks"]) {
        const std::string action = b["action"];
        const bool programs = action == "programmed" || action == "erased, not written";
        // Blocks already equal on the profile's board stay in the ranges though they are not
        // listed as programmed: the board that boots the medium may differ there, and must not be
        // called up to date then.
        if (!programs && action != "already equal") continue;
        uint32_t at = (uint32_t)std::stoul(b["address"].get<std::string>(), nullptr, 16) - base;
        uint32_t size = b["size"];
        // The sum is made in 64 bits: an offset of 0xFFFF0000 plus 0x10000 would wrap to 0 in 32
        // bits and slip past the check. Blocks reaching beyond the ROM file have nothing to be
        // compared with and are left out.
        if (at + (uint64_t)size > rom_size) continue;
        // A block that starts where the last range ends extends it: {0xE0000, 0x10000} followed by
        // a block of 0x10000 at 0xF0000 becomes {0xE0000, 0x20000}. Only the last range is looked
        // at, so joining depends on the plan listing blocks by rising address.
        if (!p.ranges.empty() && p.ranges.back().first + p.ranges.back().second == at) p.ranges.back().second += size;
        else p.ranges.push_back({at, size});
        if (programs) prog += " " + b["address"].get<std::string>().substr(2);
        // An erased block counts with its full size as soon as one of its regions is among the
        // three; the break keeps a block with two such regions from counting twice. Build sizes
        // the journal's room from this sum.
        if (b.value("erase", false))
            for (auto& r : b["regions"])
                if (r == "descriptor" || r == "ME" || r == "non-critical") {
                    p.kept += size;
                    break;
                }
    }
    std::string name = j["board"].value("name", std::string("?"));
    if (prog.empty()) p.show.push_back("On a board like \"" + name + "\" nothing needs programming.");
    else {
        p.show.push_back("On a board like \"" + name + "\" it programs the blocks at");
        p.show.push_back("  " + prog.substr(1) + ".");
    }
    // The ME step is recognised by the word "unplug" in a note's text, so the plan's wording and
    // this search have to change together.
    for (auto& n : j["notes"]) {
        std::string note = n;
        if (note.find("unplug") != std::string::npos) p.me_step = true;
    }
    if (p.me_step) p.show.push_back("The ME firmware changes: afterwards the AC power cord must be unplugged.");
    return p;
}

// The command line as Parse leaves it. The strings are as typed, and an empty one means the option
// was not given; Build checks them and fills in the defaults other than the kind.
struct Options {
    std::string rom, output, kind = "usb", board, save_to, name, then, exe, fdos;
    std::vector<std::string> add, words;
    bool attended = true;
};

// Splits the command line at the first "--" and parses only what stands before it. For "media
// NEW.ROM -k floppy -- /P /B", rom is NEW.ROM, kind is floppy and words holds /P and /B.
Options Parse(int argc, char** argv) {
    // Long options without a letter get values above any character, so they cannot meet a short
    // option's case in the switch.
    enum { kExe = 1000, kFdos, kVersion };
    static const option longs[] = {
        {"output", required_argument, nullptr, 'o'}, {"kind", required_argument, nullptr, 'k'},
        {"board", required_argument, nullptr, 'b'},  {"unattended", no_argument, nullptr, 'u'},
        {"save-to", required_argument, nullptr, 's'}, {"name", required_argument, nullptr, 'n'},
        {"add", required_argument, nullptr, 'a'},    {"then", required_argument, nullptr, 't'},
        {"exe", required_argument, nullptr, kExe},   {"fdos", required_argument, nullptr, kFdos},
        {"help", no_argument, nullptr, 'h'},         {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    Options o;
    // TORLEK's options follow "--"; the rest may come in any order.
    int end = 1;
    while (end < argc && std::strcmp(argv[end], "--") != 0) ++end;
    if (end < argc) o.words.assign(argv + end + 1, argv + argc);
    // A copy of the pointers, because getopt_long reorders the array it is given; the null at its
    // end stands in for the one that argv has.
    std::vector<char*> mine(argv, argv + end);
    mine.push_back(nullptr);
    const int n = (int)mine.size() - 1;
    optind = 0;  // 0: getopt starts afresh (the caller may have parsed its own words before)
    // getopt prints nothing itself. With the colon that starts the option string, a missing value
    // comes back as ':' and an unknown option as '?', so that each gets its own message.
    opterr = 0;
    for (int c; (c = getopt_long(n, mine.data(), ":o:k:b:us:n:a:t:h", longs, nullptr)) != -1;) {
        switch (c) {
            case 'o': o.output = optarg; break;
            case 'k': o.kind = optarg; break;
            case 'b': o.board = optarg; break;
            case 'u': o.attended = false; break;
            case 's': o.save_to = optarg; break;
            case 'n': o.name = optarg; break;
            case 'a': o.add.push_back(optarg); break;
            case 't': o.then = optarg; break;
            case kExe: o.exe = optarg; break;
            case kFdos: o.fdos = optarg; break;
            // Not errors: both leave by std::invalid_argument, and MediaCommand picks the usage or
            // the version text by this word.
            case 'h': throw std::invalid_argument("help");
            case kVersion: throw std::invalid_argument("version");
            case ':': throw UsageError(std::string(mine[optind - 1]) + " needs a value");
            default: throw UsageError("unknown option " + std::string(mine[optind - 1]));
        }
    }
    // getopt_long has moved the words that are no options to the end, so the ROM file may stand
    // before or after them. A second one is refused rather than silently replacing the first.
    for (int i = optind; i < n; ++i) {
        if (!o.rom.empty()) throw UsageError("more than one ROM file: " + std::string(mine[i]));
        o.rom = mine[i];
    }
    return o;
}

// The floppy's boot sector and files.
struct Files {
    std::vector<std::pair<std::string, fs::path>> list;  // DOS name, host file
    // The room the files take on a disk with clusters of the given size: each is rounded up by
    // itself, since a cluster holds data of one file. A 513-byte file takes 1024 bytes with
    // 512-byte clusters, and an empty one takes 0.
    uint64_t Bytes(uint64_t cluster) const {
        uint64_t n = 0;
        for (auto& f : list) n += (fs::file_size(f.second) + cluster - 1) / cluster * cluster;
        return n;
    }
};

// Room kept beside the backup for the log and the batch's own small files,
// and for the journal when the plan does not say how large it grows. The
// journal holds each kept 4 KB chunk with a 16-byte frame, and beside them its
// head, an update and a mark of a sector before and after each block (up to
// 32 blocks).
const uint64_t kReserve = 32 * 1024, kJournalGuess = 96 * 1024, kJournalFrames = 34 * 1024;

// Makes a floppy image of kb kilobytes (1440 or 2880) and fills its root folder in list order.
// Build has checked the room before, against FloppyRoom for the same size.
void MakeFloppy(const fs::path& img, int kb, const Files& files, const fs::path& bootsect) {
    // mformat -C creates the image anew, so a file left under this name goes first.
    fs::remove(img);
    Must({"mformat", "-C", "-f", std::to_string(kb), "-B", bootsect.string(), "-v", "TORLEK", "-i", img.string(),
          "::"});
    // KERNEL.SYS first: the boot sector finds it in the root folder.
    for (auto& f : files.list) Must({"mcopy", "-i", img.string(), f.second.string(), "::" + f.first});
}

// Writes a whole disk image: boot code and partition table, a FAT16 partition, the files, then
// SYSLINUX. The boot runs from the MBR code to the partition's SYSLINUX sector, from there to
// chain.c32 and then KERNEL.SYS. The formatting steps need the image at its full size, and
// syslinux needs the formatted partition.
void MakeUsb(const fs::path& img, const Files& files, uint64_t need, const fs::path& stage) {
    // One FAT16 partition from 1 MB, the disk a whole number of MB.
    const uint32_t start = 2048;
    // The need plus 4 MB for the space before the partition and the file system's own tables, then
    // 1 MB more to round up. A need of exactly 40 MB gives 45 MB; one of 10 MB would give 15 and
    // is raised to 32.
    uint64_t mb = std::max<uint64_t>(32, (need + (4u << 20)) / (1u << 20) + 1);
    const uint32_t sectors = (uint32_t)(mb * 2048), count = sectors - start;
    // The geometry a BIOS gives such a disk (LBA-assist translation: 63
    // sectors a track, the fewest heads of 16, 32, 64, 128 and 255 that keep
    // the cylinders within 1024), so that DOS finds the partition table's
    // cylinder, head and sector values the ones it calculates itself.
    uint32_t heads = 255;
    // The smallest head count that fits wins. A 32 MB disk has 65536 sectors, below 1024 * 16 * 63
    // = 1032192, and gets 16 heads; a 505 MB disk has 1034240 and gets 32.
    for (uint32_t h : {16u, 32u, 64u, 128u})
        if (sectors <= 1024u * h * 63u) {
            heads = h;
            break;
        }
    {
        std::vector<uint8_t> mbrcode = ReadAll(kMbr);
        std::vector<char> mbr(512, 0);
        // Boot code may fill only the first 440 bytes of the sector: the disk signature and, from
        // byte 446, the partition table follow. A shorter code file leaves zeros behind it.
        std::copy(mbrcode.begin(), mbrcode.begin() + std::min<size_t>(440, mbrcode.size()), mbr.begin());
        // Packs a sector number into the table's three bytes: head, sector with cylinder bits 8
        // and 9 on top, low cylinder byte. With 16 heads sector 2048 is cylinder 2, head 0, sector
        // 33, as 2 * 1008 + 32 = 2048 and sectors count from 1.
        auto chs = [heads](uint32_t lba, char* p) {
            uint32_t c = lba / (heads * 63), h = (lba / 63) % heads, s = lba % 63 + 1;
            // Ten bits hold cylinders up to 1023; what lies beyond gets the highest values, the
            // usual mark that the LBA fields count instead.
            if (c > 1023) c = 1023, h = heads - 1, s = 63;
            p[0] = (char)h;
            p[1] = (char)(((c >> 2) & 0xC0) | s);
            p[2] = (char)(c & 0xFF);
        };
        // The first of the four table entries; the other three stay zero, that is, empty.
        char* e = &mbr[446];
        e[0] = (char)0x80;  // active: the MBR code boots it
        chs(start, e + 1);
        e[4] = 0x06;  // FAT16
        chs(sectors - 1, e + 5);
        // First sector and sector count, low byte first: 2048 is stored as 00 08 00 00.
        for (int i = 0; i < 4; ++i) e[8 + i] = (char)(start >> (8 * i)), e[12 + i] = (char)(count >> (8 * i));
        // The boot signature, without which a BIOS does not take the sector as bootable.
        mbr[510] = 0x55, mbr[511] = (char)0xAA;
        std::ofstream f(img, std::ios::binary | std::ios::trunc);
        f.write(mbr.data(), 512);
        // Writing just the last byte gives the image its full length without writing the zeros
        // between. The cast comes before the product so that it is made in the wide type, as a
        // disk of 4 GB no longer fits 32 bits.
        f.seekp((std::streamoff)sectors * 512 - 1);
        f.put(0);
        if (!f) throw Failure("cannot write " + img.string());
    }
    // mtools reads "@@" and a byte offset as the place of the file system inside the image: 2048 *
    // 512 = 1048576.
    const std::string part = img.string() + "@@" + std::to_string(start * 512);
    // The boot sector must agree with the partition table: the same heads and 63 sectors, the
    // partition's length, and as hidden sectors the partition's start, which boot code adds to
    // reach the disk's own sector numbers.
    Must({"mformat", "-i", part, "-T", std::to_string(count), "-h", std::to_string(heads), "-s", "63", "-H", std::to_string(start),
          "-v", "TORLEK", "::"});
    // SYSLINUX loads the FreeDOS kernel itself (chain.c32 freedos=), with the
    // partition's geometry as the BIOS reports it.
    Put(stage / "SYSLINUX.CFG", Crlf("DEFAULT dos\nPROMPT 0\nTIMEOUT 0\nLABEL dos\n"
                                     "  COM32 chain.c32\n  APPEND boot 1 freedos=/KERNEL.SYS\n"));
    std::vector<std::string> copy{"mcopy", "-i", part};
    // chain.c32 loads the other two as its libraries, so all three must lie on the medium.
    for (const char* m : {"chain.c32", "libcom32.c32", "libutil.c32"}) copy.push_back(std::string(kSyslinuxModules) + "/" + m);
    copy.push_back((stage / "SYSLINUX.CFG").string());
    copy.push_back("::");
    Must(copy);
    for (auto& f : files.list) Must({"mcopy", "-i", part, f.second.string(), "::" + f.first});
    // Here syslinux takes the plain image name and the offset apart, the same 1048576 bytes as in
    // the mtools name above.
    Must({"syslinux", "--offset", std::to_string(start * 512), "--install", img.string()});
}

// Changes ASCII letters only, whatever the locale.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
    return s;
}

// Checks all it can before it writes, so that a wrong option or a missing file costs nothing, then
// makes the stage, the image and the final rename. It returns 0 or throws; the two cleanup objects
// below remove what was written on the way out.
int Build(const Options& o) {
    if (o.rom.empty()) throw UsageError("no ROM file named");
    if (o.output.empty()) throw UsageError("no output file: -o FILE");
    if (o.kind != "floppy" && o.kind != "usb" && o.kind != "iso" && o.kind != "pxe")
        throw UsageError("--kind is floppy, usb, iso or pxe, not '" + o.kind + "'");
    // The folder is replaced by a rename at the end, so one with files in it is refused here.
    if (o.kind == "pxe" && fs::exists(o.output) && !(fs::is_directory(o.output) && fs::is_empty(o.output)))
        throw Failure(o.output + " is there already: --kind pxe writes a new folder (or an empty one)");
    // The folder prefix for what the update writes: empty for the medium's own root, or a drive
    // such as "C:\". Later code also takes an empty value to mean that the floppy needs room for
    // the backup and journal.
    std::string work;
    if (o.kind == "iso" || (o.kind == "pxe" && !o.save_to.empty())) {
        if (o.save_to.empty())
            throw Failure("a CD is read-only, and the update writes the old BIOS, its journal and the log: name a "
                          "writable FAT drive of the board for them with --save-to (e.g. --save-to C:)");
        // "c:" and "c:\" both end as "C:\". A: and B: are refused, being floppy letters.
        std::string d = Upper(o.save_to);
        if (d.size() == 3 && d[2] == '\\') d.pop_back();
        if (d.size() != 2 || d[1] != ':' || d[0] < 'C' || d[0] > 'Z')
            throw UsageError("--save-to is a drive letter C: to Z: (A: is the CD's own floppy), not '" + o.save_to +
                             "'");
        work = d + "\\";
    } else if (!o.save_to.empty()) {
        throw UsageError("--save-to is for --kind iso and pxe: a floppy or a stick keeps the backup and the log itself");
    }

    // TORLEK's options go into batch lines as they are: plain words only, and
    // not the two the batch gives itself.
    for (const std::string& w : o.words) {
        bool plain = !w.empty();
        for (char c : w)
            if (!isalnum((unsigned char)c) && c != '/' && c != '.' && c != '_' && c != '-') plain = false;
        if (!plain) throw UsageError("TORLEK option '" + w + "': letters, digits and / . _ - only");
        // Either letter case counts, as both reach TORLEK on the same line; a second /U or /O
        // would compete with the one the batch adds.
        if (w.size() >= 2 && w[0] == '/' && (w[1] == 'U' || w[1] == 'u' || w[1] == 'O' || w[1] == 'o'))
            throw UsageError("TORLEK option " + w + ": the medium's batch file gives /U (CODES.TXT) and /O (the backup) itself");
    }
    {
        // The update's line as the batch runs it, read by TORLEK's own reader:
        // a line TORLEK would reject at the board is refused here.
        std::vector<std::string> line = {"TORLEK", o.name.empty() ? DosName(o.rom) : Upper(o.name)};
        line.insert(line.end(), o.words.begin(), o.words.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of line, which therefore must not grow or change from
        // here on.
        for (std::string& w : line) argv.push_back(w.data());
        Options_T opt;
        if (!ReadOptions((int)argv.size(), argv.data(), &opt, nullptr, nullptr))
            throw UsageError("TORLEK would reject the options: " +
                             (opt.BadWord ? "Unknown command " + std::string(opt.BadWord) : std::string("Unknown command")));
        // The words may parse well and still ask for something other than an update. The parsed
        // file name has to be the one the batch passes, with no second file beside it.
        if (opt.Help || opt.SaveFile || std::string(opt.RomFileName) != line[1] || opt.RomFileName2[0])
            throw UsageError("TORLEK options" + std::string(o.words.empty() ? "" : ":") +
                             std::accumulate(o.words.begin(), o.words.end(), std::string(),
                                             [](std::string a, const std::string& w) { return a + " " + w; }) +
                             ": the medium's line is an update of its ROM file (no /H, /S, /I or /J)");
        // The longest line the batch runs: the dry run's, with the ROM file and
        // the error-code file in the work folder.
        std::string tail = " " + work + line[1];
        for (const std::string& w : o.words) tail += " " + w;
        tail += " /D /Q /U" + work + "CODES.TXT";
        // DOS counts the space after the program's name too, so the tail starts with one. With
        // work "C:\", NEW.ROM and /P it is " C:\NEW.ROM /P /D /Q /UC:\CODES.TXT", 11 + 3 + 21 = 35
        // characters.
        if (tail.size() > 126)
            throw UsageError("TORLEK's line on the medium (its dry run: TORLEK" + tail + ") is " +
                             std::to_string(tail.size()) + " characters long; DOS passes at most 126");
    }
    const fs::path exe = o.exe.empty() ? fs::path(SelfExe()).parent_path() / "TORLEK.EXE" : fs::path(o.exe);
    const fs::path fdos = o.fdos.empty() ? fs::path(TORLEK_SOURCE_DIR) / "realpc/fdos" : fs::path(o.fdos);
    const fs::path dosdir = TORLEK_MEDIA_DOS_DIR;
    std::vector<uint8_t> rom = ReadAll(o.rom);
    // The output is tried before any work is done. A pxe folder that exists was found empty above.
    if (o.kind != "pxe") cli::CheckWritableFile(o.output, "-o");
    else if (!fs::exists(o.output)) cli::CheckWritableFolder(o.output, "-o", /*may_be_made=*/true);
    cli::CheckReadableFile(exe.string(), o.exe.empty() ? "" : "--exe");
    if (!o.fdos.empty()) cli::CheckFolder(o.fdos, "--fdos");
    for (const fs::path& p : {fdos / "freedos-1440.img", fdos / "HIMEMX.EXE", dosdir / "ROMID.COM",
                              dosdir / "SAME.COM"})
        cli::CheckReadableFile(p.string());
    for (auto& a : o.add) cli::CheckReadableFile(a, "--add", {/*empty_ok=*/true});
    // "default" names a board without a file. The parse is told not to throw, so a broken profile
    // gets a message of its own here rather than a failed plan later.
    if (!o.board.empty() && o.board != "default" &&
        json::parse(cli::ReadFile(o.board, "board profile"), nullptr, false).is_discarded())
        throw Failure("board profile " + o.board + ": not valid JSON");

    const std::string rom_name = o.name.empty() ? DosName(o.rom) : Upper(o.name);
    // A name is good when DosName leaves it unchanged. "NEWBIOS10.ROM" would be cut to
    // "NEWBIOS1.ROM" and "NEW" would gain an extension, so both are refused; the second test
    // catches a name with no usable characters, for which DosName returns "".
    if (rom_name != DosName(rom_name) || rom_name.empty())
        throw UsageError("--name " + o.name + " is no 8.3 DOS name of letters and digits");
    static const std::vector<std::string> taken = {"TORLEK.EXE", "KERNEL.SYS", "COMMAND.COM", "HIMEMX.EXE",
                                                   "ROMID.COM",  "SAME.COM",   "UPDATE.BAT",  "AUTOEXEC.BAT",
                                                   "CONFIG.SYS", "CODES.TXT",  "ROMID.BAT",   "TORLEK.LOG"};
    for (auto& t : taken)
        if (rom_name == t) throw UsageError("the ROM file cannot be called " + t + " on the medium: use --name");
    // A ROM file with this ending could have the very name of a board's backup, and one would take
    // the other's place.
    if (rom_name.size() > 4 && rom_name.substr(rom_name.size() - 4) == ".BAK")
        throw UsageError("the ROM file's name on the medium cannot end in .BAK (the backups do): use --name");

    // Without a profile the medium knows no board: it makes no plan.
    Plan plan;
    if (!o.board.empty()) plan = MakePlan(o.rom, o.board, o.words, (uint32_t)rom.size());
    // With a board given, a refusal ends the command here, before the stage folder is made.
    if (!o.board.empty() && !plan.known)
        throw Failure("TORLEK would refuse " + o.rom + " on the board " + o.board + ": " + plan.refusal);

    // A temporary folder for the parts, removed at the end.
    std::random_device rd;
    fs::path stage = fs::temp_directory_path() / ("torlek-media-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(stage);
    // Removes the stage when Build ends, by return or by exception. The error code form of
    // remove_all is used because a destructor must not throw while another exception is under way.
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } cleanup{stage};

    BatchSetup setup;
    setup.rom = rom_name;
    setup.rom_size = (uint32_t)rom.size();
    setup.words = o.words;
    setup.rom_id = RomIdOf(rom);
    setup.work = work;
    setup.attended = o.attended;
    setup.then = o.then;
    if (plan.known) {
        setup.show = plan.show;
        setup.ranges = plan.ranges;
        setup.me_step = plan.me_step;
    } else {
        // Without a plan: up to date only when the whole flash equals the file.
        setup.show.push_back("(Made without a board profile: the dry run below shows this board's plan.)");
        // One range over the whole file, so a difference anywhere means the board is not up to
        // date.
        setup.ranges.push_back({0, (uint32_t)rom.size()});
    }
    Put(stage / "UPDATE.BAT", UpdateBat(setup));
    Put(stage / "AUTOEXEC.BAT", AutoexecBat());
    Put(stage / "CONFIG.SYS", ConfigSys(true));
    Put(stage / "CODES.TXT", CodesTxt());
    std::string readme =
        "This medium updates a board's BIOS with " + rom_name + " (ROM ID " + setup.rom_id + ").\n"
        "Boot the board from it; UPDATE.BAT runs by itself. Made by torlek-rom media.\n"
        "TORLEK.LOG records every run; the old BIOS of each board is saved as ROMID.BAK,\n"
        "ROMID being the board's ROM ID: TORLEK ROMID.BAK puts it back.\n"
        "FreeDOS (KERNEL.SYS, COMMAND.COM): GNU GPL version 2, see GPL2.TXT.\n"
        "HimemX (HIMEMX.EXE): see HIMEMX.TXT.\n";
    Put(stage / "README.TXT", Crlf(readme));

    // The FreeDOS floppy's kernel, shell and boot sector.
    const fs::path img = fdos / "freedos-1440.img";
    // Takes the two system files out of the FreeDOS image, so that they can go onto a floppy or a
    // disk of another size. -n overwrites without asking.
    Must({"mcopy", "-n", "-i", img.string(), "::KERNEL.SYS", "::COMMAND.COM", stage.string()});
    {
        std::vector<uint8_t> all = ReadAll(img);
        // The first 512 bytes of the image are its boot sector; MakeFloppy gives it to mformat,
        // which fits the new floppy's geometry into it.
        Put(stage / "BOOTSECT.BIN", std::string(all.begin(), all.begin() + 512));
    }
    Files files;
    // KERNEL.SYS must stay first, as the copying follows this order.
    files.list = {{"KERNEL.SYS", stage / "KERNEL.SYS"},   {"COMMAND.COM", stage / "COMMAND.COM"},
                  {"CONFIG.SYS", stage / "CONFIG.SYS"},   {"AUTOEXEC.BAT", stage / "AUTOEXEC.BAT"},
                  {"UPDATE.BAT", stage / "UPDATE.BAT"},   {"CODES.TXT", stage / "CODES.TXT"},
                  {"README.TXT", stage / "README.TXT"},   {"HIMEMX.EXE", fdos / "HIMEMX.EXE"},
                  {"HIMEMX.TXT", fdos / "HIMEMX-README.TXT"}, {"TORLEK.EXE", exe},
                  {"ROMID.COM", dosdir / "ROMID.COM"},   {"SAME.COM", dosdir / "SAME.COM"},
                  {rom_name, fs::path(o.rom)}};
    if (fs::exists(kGpl2)) files.list.push_back({"GPL2.TXT", kGpl2});
    // Names are compared after shortening, so two added files can clash with each other too:
    // longname1.txt and longname12.txt both become LONGNAME.TXT.
    for (auto& a : o.add) {
        std::string n = DosName(a);
        for (auto& f : files.list)
            if (f.first == n) throw UsageError("--add " + a + ": the medium has a " + n + " already");
        files.list.push_back({n, fs::path(a)});
    }

    // The frames cost 16 bytes in 4096, hence kept / 256. With 64 KB kept this gives 32768 + 65536
    // + 256 + 34816 = 133376 bytes; without a plan it is 128 KB.
    const uint64_t reserve = kReserve + (plan.known ? plan.kept + plan.kept / 256 + kJournalFrames : kJournalGuess);
    // The .part name lies beside the output, so the rename at the end stays within one file system
    // and need not copy.
    const fs::path out = o.output, tmp = o.output + ".part";
    // A failed step leaves neither the part written nor a changed output.
    struct PartCleanup {
        fs::path p;
        bool done = false;
        // remove_all serves both shapes of the part: an image file, or the folder of a pxe medium.
        ~PartCleanup() {
            std::error_code ec;
            if (!done) fs::remove_all(p, ec);
        }
    } part{tmp};
    std::string said;
    if (o.kind != "usb") {
        // The floppy keeps the backup (as large as the ROM file) and the
        // journal and log, also as a RAM disk booted over the network; the
        // CD's floppy keeps nothing written.
        const bool writes = work.empty();
        // A ROM file counts twice on a floppy that keeps the backup: once in the file list and
        // once here. A 512 KB ROM with no plan takes 1024 KB and 128 KB of reserve, which leaves
        // 271.5 KB of a 1.44 MB floppy for the rest.
        uint64_t need1 = files.Bytes(512) + (writes ? rom.size() + reserve : 0);
        // A 2.88 MB floppy has 1024-byte clusters, so the same files can need more room there than
        // on a 1.44 MB one.
        uint64_t need2 = files.Bytes(1024) + (writes ? rom.size() + reserve : 0);
        int kb = need1 <= FloppyRoom(1440) ? 1440 : need2 <= FloppyRoom(2880) ? 2880 : 0;
        const std::string what = writes ? "the files, the backup of the old BIOS and its journal" : "the files";
        if (kb == 0)
            throw Failure(what + " need " + Kb(need2) + " (the ROM file is " + Kb(rom.size()) +
                          "), more than a 2.88 MB floppy holds (" + Kb(FloppyRoom(2880)) + "; a 1.44 MB one " +
                          Kb(FloppyRoom(1440)) + "): use --kind usb");
        // A floppy image is the output itself; for pxe it lies in the new folder, and for iso in a
        // folder of its own, since xorriso puts all that folder holds onto the CD.
        fs::path fimg = o.kind == "floppy" ? tmp : o.kind == "pxe" ? tmp / "torlek.img" : stage / "iso" / "BOOT.IMG";
        if (o.kind == "pxe") fs::create_directories(tmp);
        fs::create_directories(stage / "iso");
        MakeFloppy(fimg, kb, files, stage / "BOOTSECT.BIN");
        if (kb == 1440)
            said = "a 1.44 MB floppy: " + what + " need " + Kb(need1) + " of its " + Kb(FloppyRoom(1440));
        else
            said = "a 2.88 MB floppy: " + what + " need " + Kb(need1) + ", more than a 1.44 MB floppy's " +
                   Kb(FloppyRoom(1440)) + " (" + Kb(need2) + " of its " + Kb(FloppyRoom(2880)) + ")";
        if (o.kind == "iso") {
            fs::remove(tmp);
            // With no option against it, mkisofs sets up floppy emulation for the boot image: the
            // board sees BOOT.IMG as drive A:, which is why it must have an exact floppy size.
            Must({"xorriso", "-as", "mkisofs", "-quiet", "-V", "TORLEK", "-b", "BOOT.IMG", "-c", "BOOT.CAT", "-o",
                  tmp.string(), (stage / "iso").string()});
            said = "an El Torito CD booting " + said + "; the backup, the journal and the log go to " + work;
        }
        if (o.kind == "pxe") {
            // A TFTP folder: iPXE runs boot.ipxe, memdisk boots the floppy
            // from memory.
            fs::copy_file(kMemdisk, tmp / "memdisk");
            // boot.ipxe names the other two files without a path, so the three have to stay
            // together in the folder served.
            Put(tmp / "boot.ipxe", "#!ipxe\nkernel memdisk\ninitrd torlek.img\nboot\n");
            said = "a TFTP folder (boot.ipxe, memdisk, torlek.img) booting " + said + " as a RAM disk" +
                   (work.empty() ? std::string(": the backup, the journal and the log are lost when the machine "
                                               "restarts (--save-to keeps them on a drive of the board)")
                                 : "; the backup, the journal and the log go to " + work);
        }
    } else {
        // As on a floppy, the ROM's size is added once more for the backup; MakeUsb adds the file
        // system's overhead itself.
        uint64_t need = files.Bytes(2048) + rom.size() + reserve;
        MakeUsb(tmp, files, need, stage);
        said = "a " + std::to_string(fs::file_size(tmp) >> 20) + " MB disk with one FAT16 partition (" +
               Kb(need) + " of files, backup and journal): dd it onto a USB stick";
    }
    std::error_code ec;
    if (o.kind == "pxe" && fs::is_directory(out)) fs::remove(out, ec);  // empty, checked above
    // The rename replaces an old output file in one step, so until then the old one is whole. It
    // sets ec afresh, so a folder that could not be removed shows up here as a failed rename.
    fs::rename(tmp, out, ec);
    if (ec) throw Failure("cannot write " + out.string() + ": " + ec.message());
    part.done = true;
    std::cout << out.string() << ": " << said << ".\n";
    if (o.board.empty())
        std::cout << "No --board: the medium knows no board's blocks; it says UP TO DATE only when the whole "
                     "flash equals the file.\n";
    std::cout << "The batch saves the old BIOS as ROMID.BAK, runs TORLEK " << rom_name;
    for (auto& w : o.words) std::cout << " " << w;
    std::cout << (o.attended ? " after a key press" : " without waiting for a key") << ", and logs to "
              << work << "TORLEK.LOG.\n";
    return 0;
}

}  // namespace

// Turns a host path into an 8.3 name: the part after the last dot is the extension, other
// characters than letters, digits, _ and - are dropped, and the rest is cut to 8 and 3.
// "new-board.v1.2.rom" becomes "NEW-BOAR.ROM"; a missing extension becomes ROM. It returns "" when
// nothing is left of the stem. A second pass changes nothing, which Build uses to test a name.
std::string DosName(const std::string& path) {
    std::string base = fs::path(path).filename().string(), stem = base, ext;
    size_t dot = base.rfind('.');
    // A dot in first place starts no extension: ".rom" is all stem and gives "ROM.ROM".
    if (dot != std::string::npos && dot > 0) stem = base.substr(0, dot), ext = base.substr(dot + 1);
    auto clean = [](const std::string& s, size_t n) {
        std::string r;
        for (char c : s) {
            if (c >= 'a' && c <= 'z') c = (char)(c - 32);
            if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') r += c;
            if (r.size() == n) break;
        }
        return r;
    };
    stem = clean(stem, 8);
    ext = clean(ext, 3);
    if (stem.empty()) return "";
    return stem + "." + (ext.empty() ? "ROM" : ext);
}

// The data area left after boot sector, two FATs and root folder. A 1.44 MB floppy has 2880 - 1 -
// 18 - 14 = 2847 sectors, and a 2.88 MB one 5760 - 1 - 18 - 15 = 5726, or 2863 clusters of 1 KB.
// Other sizes give 0, so nothing would fit.
uint64_t FloppyRoom(int kb) { return kb == 1440 ? 2847ull * 512 : kb == 2880 ? 2863ull * 1024 : 0; }

// The command's entry, where exceptions end: 0 for a medium made or a text asked for, 2 for a
// wrong command line, 1 for other failures. Asked-for help goes to standard output, usage after an
// error to standard error.
int MediaCommand(int argc, char** argv) {
    try {
        Options o = Parse(argc, argv);
        return Build(o);
    } catch (const std::invalid_argument& e) {
        if (std::string(e.what()) == "version")
            std::cout << torlek::cli::VersionText("torlek-rom media");
        else
            Usage(std::cout);
        return 0;
    } catch (const UsageError& e) {
        std::cerr << "torlek-rom media: " << e.what() << "\n";
        Usage(std::cerr);
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "torlek-rom media: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace torlek::media
