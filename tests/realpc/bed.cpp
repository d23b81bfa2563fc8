#include "bed.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace torlek::realpc {

namespace fs = std::filesystem;
using nlohmann::json;

const char* DosSetupName(DosSetup d) {
    switch (d) {
        case DosSetup::kPlain: return "plain";
        case DosSetup::kHimemx: return "himemx";
        case DosSetup::kJemm: return "jemm386";
    }
    return "?";
}

Firmware ConfiguredFirmware() {
    Firmware f;
    if (const char* e = std::getenv("TORLEK_REALPC_FIRMWARE"))
        f.adapter = e;
    else
        f.adapter = TORLEK_REALPC_FIRMWARE;
    return f;
}

int QemuStatusFor(int s) { return ((s << 1) | 1) & 0xFF; }

bool KvmUsable() {
    int fd = open("/dev/kvm", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

namespace {

// The hard disk: one FAT16 partition from sector 63 (16 heads, 63 sectors a track).
const uint32_t kPartStart = 63;
const std::string kPartOffset = "@@" + std::to_string(kPartStart * 512);

struct Proc {
    int status = -1;  // exit status, or 256 + signal
    bool timed_out = false;
    bool cut = false;              // killed at the watch's kill_after_ms
    double file_changed_s = -1;    // when the watch's `file` first changed, -1: never
    double file_last_changed_s = -1;  // and when it changed last
    double seconds = 0;
    std::string out;  // standard output and error together
};

std::string Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> Bytes(const fs::path& p) {
    std::string s = Slurp(p);
    return std::vector<uint8_t>(s.begin(), s.end());
}

void Put(const fs::path& p, const std::string& s) {
    std::ofstream f(p, std::ios::binary);
    f.write(s.data(), (std::streamsize)s.size());
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

void Put(const fs::path& p, const std::vector<uint8_t>& b) { Put(p, std::string(b.begin(), b.end())); }

// Files whose changes show that a machine is alive, and how long it may leave
// them alone.
struct Watch {
    std::vector<fs::path> files;
    int idle_s = 0;  // 0: no watch
    int every_s = 0;                 // and calls `tick` this often (0: never)
    std::function<void()> tick;
    // Calls `changed` once, after_ms after `file` first changed, and kills
    // the process kill_after_ms after it (-1: never).
    fs::path file;
    int after_ms = 0;
    std::function<void()> changed;
    int kill_after_ms = -1;
};

fs::file_time_type LastChange(const Watch& w) {
    auto t = fs::file_time_type::min();  // the clock's zero lies in the future
    for (auto& f : w.files) {
        std::error_code ec;
        auto m = fs::last_write_time(f, ec);
        if (!ec && m > t) t = m;
    }
    return t;
}

// Runs argv (no shell) with its output in `log` (standard error in `err` when
// given); kills it after timeout_s, or when the watched files stayed unchanged
// for the watch's idle time.
Proc Exec(const std::vector<std::string>& argv, const fs::path& log, int timeout_s, const fs::path& err = {},
          const Watch& watch = {}, bool* idle = nullptr) {
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        int efd = err.empty() ? fd : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) dup2(fd, 1);
        if (efd >= 0) dup2(efd, 2);
        if (in >= 0) dup2(in, 0);
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        setenv("TORLEK_BUILD_DIR", TORLEK_BUILD_DIR, 1);
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    Proc p;
    int st = 0;
    auto changed = LastChange(watch);
    auto seen = std::chrono::steady_clock::now(), ticked = seen;
    std::error_code fec;
    const bool watch_file = !watch.file.empty();
    auto file_at = watch_file ? fs::last_write_time(watch.file, fec) : fs::file_time_type::min();
    bool file_changed = false, called = false;
    auto file_seen = seen;
    for (;;) {
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) break;
        if (r < 0) throw std::runtime_error("waitpid");
        auto now = std::chrono::steady_clock::now();
        if (watch.idle_s) {
            auto c = LastChange(watch);
            if (c != changed) changed = c, seen = now;
        }
        if (watch.every_s && now - ticked > std::chrono::seconds(watch.every_s)) ticked = now, watch.tick();
        if (watch_file) {
            auto m = fs::last_write_time(watch.file, fec);
            if (m != file_at) {
                file_at = m;
                p.file_last_changed_s = std::chrono::duration<double>(now - t0).count();
                if (!file_changed) file_changed = true, file_seen = now, p.file_changed_s = p.file_last_changed_s;
            }
        }
        if (file_changed && watch.changed && !called && now - file_seen >= std::chrono::milliseconds(watch.after_ms))
            called = true, watch.changed();
        if (file_changed && watch.kill_after_ms >= 0 &&
            now - file_seen >= std::chrono::milliseconds(watch.kill_after_ms)) {
            // The power cut: no signal the process could handle, nothing flushed.
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            p.cut = true;
            break;
        }
        bool stuck = watch.idle_s && now - seen > std::chrono::seconds(watch.idle_s);
        if (stuck && idle) *idle = true;
        if (stuck || now - t0 > std::chrono::seconds(timeout_s)) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            p.timed_out = true;
            break;
        }
        // A cut to come is looked for more often: it should fall where it was asked for.
        std::this_thread::sleep_for(std::chrono::milliseconds(watch.kill_after_ms >= 0 ? 2 : 20));
    }
    p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    p.status = WIFEXITED(st) ? WEXITSTATUS(st) : 256 + WTERMSIG(st);
    p.out = Slurp(log);
    return p;
}

void Must(const std::vector<std::string>& argv, const fs::path& work) {
    Proc p = Exec(argv, work / "tool.log", 60);
    if (p.status != 0) {
        std::string cmd;
        for (auto& a : argv) cmd += a + " ";
        throw std::runtime_error("failed: " + cmd + "\n" + p.out);
    }
}

// Sends one command to QEMU's monitor on a Unix socket; quietly does nothing
// when the monitor is not (or no longer) there.
void Monitor(const fs::path& sock, const std::string& command) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
    if (connect(fd, (sockaddr*)&a, sizeof a) == 0) {
        std::string line = command + "\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the monitor's greeting first
        // QEMU may end between the connect and the write: no SIGPIPE for the test then.
        (void)!send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    close(fd);
}

std::string Crlf(const std::string& text) {
    std::string s;
    for (char c : text) {
        if (c == '\n') s += '\r';
        s += c;
    }
    return s;
}

// `sys` is the drive that holds the system and the bed's programs ("A:" or "C:").
std::string ConfigSys(DosSetup d, const std::string& sys, bool break_on) {
    std::string s = "SWITCHES=/N\nFILES=20\nBUFFERS=20\n";
    if (break_on) s += "BREAK=ON\n";
    if (d != DosSetup::kPlain) s += "DEVICE=" + sys + "\\HIMEMX.EXE\nDOS=HIGH\n";
    if (d == DosSetup::kJemm) s += "DEVICE=" + sys + "\\JEMM386.EXE\n";
    s += "SHELL=" + sys + "\\COMMAND.COM " + sys + "\\ /E:1024 /P\n";
    return Crlf(s);
}

// Runs TORLEK, records its ERRORLEVEL through an IF ERRORLEVEL chain (FreeCOM
// applies a redirection on an IF line even when the condition is false, so
// the chain only sets a variable), then goes on: a built-in command that
// writes a file, another program, and QEXIT with the status.
std::string AutoexecBat(const VmRun& run, const std::string& sys) {
    std::string s = "@ECHO OFF\nC:\nCD \\\n";
    if (run.dump_cmos) s += sys + "\\CMOSDUMP.COM CMOS.BEF\n";
    for (auto& b : run.before) s += b + "\n";
    s += run.program;
    for (auto& w : run.words) s += " " + w;
    s += " > OUT.TXT\n";
    for (int v = 255; v >= 1; --v) s += "IF ERRORLEVEL " + std::to_string(v) + " GOTO S" + std::to_string(v) + "\n";
    s += "SET ST=0\nGOTO DONE\n";
    for (int v = 255; v >= 1; --v) s += ":S" + std::to_string(v) + "\nSET ST=" + std::to_string(v) + "\nGOTO DONE\n";
    s += ":DONE\n";
    s += "ECHO %ST%> STATUS.TXT\n";
    if (run.dump_cmos) s += sys + "\\CMOSDUMP.COM CMOS.AFT\n";
    s += "ECHO DOS goes on> ALIVE.TXT\n";
    s += sys + "\\QEXIT.COM %ST%\n";
    return Crlf(s);
}

// An empty disk image of `mb` MB with a partition table holding one FAT16
// partition, formatted by mformat.
// `boot`: a disk FreeDOS boots from: the boot code `mbr` (446 bytes), and a
// FAT12 partition (type 01h, 16 KB clusters) with `boot_sector`'s code, told
// to take the drive from the BIOS (drive number FFh in its parameter block).
void MakeHardDisk(const fs::path& img, uint32_t mb, const fs::path& work, const fs::path& mbr_code = {},
                  const fs::path& boot_sector = {}) {
    const bool boot = !mbr_code.empty();
    const uint32_t sectors = mb * 2048, count = sectors - kPartStart;
    {
        std::ofstream f(img, std::ios::binary);
        std::vector<char> mbr(512, 0);
        if (boot) {
            std::string code = Slurp(mbr_code);
            std::copy(code.begin(), code.begin() + std::min<size_t>(code.size(), 446), mbr.begin());
        }
        auto chs = [](uint32_t lba, char* p) {
            uint32_t c = lba / (16 * 63), h = (lba / 63) % 16, s = lba % 63 + 1;
            if (c > 1023) c = 1023, h = 15, s = 63;
            p[0] = (char)h;
            p[1] = (char)(((c >> 2) & 0xC0) | s);
            p[2] = (char)(c & 0xFF);
        };
        char* e = &mbr[446];
        e[0] = (char)0x80;
        chs(kPartStart, e + 1);
        e[4] = boot ? 0x01 : 0x06;
        chs(sectors - 1, e + 5);
        for (int i = 0; i < 4; ++i) e[8 + i] = (char)(kPartStart >> (8 * i)), e[12 + i] = (char)(count >> (8 * i));
        mbr[510] = 0x55, mbr[511] = (char)0xAA;
        f.write(mbr.data(), 512);
        f.seekp((std::streamoff)sectors * 512 - 1);
        f.put(0);
    }
    std::vector<std::string> fmt{"mformat", "-i", img.string() + kPartOffset, "-T", std::to_string(count), "-h", "16",
                                 "-s", "63", "-H", std::to_string(kPartStart)};
    if (boot) fmt.insert(fmt.end(), {"-c", "32", "-B", boot_sector.string()});
    fmt.push_back("::");
    Must(fmt, work);
    if (boot) {
        std::fstream f(img, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp((std::streamoff)kPartStart * 512 + 0x24);
        f.put((char)0xFF);
    }
}

fs::path NewWorkDir() {
    std::random_device rd;
    fs::path p = fs::temp_directory_path() / ("torlek-realpc-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(p);
    return p;
}

int ParseStatus(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
        else if (!digits.empty()) break;
    if (digits.empty() || digits.size() > 3) return -1;
    return std::stoi(digits);
}

}  // namespace

VmResult Boot(const VmRun& run) {
    const fs::path src = TORLEK_SOURCE_DIR, build = TORLEK_BUILD_DIR, dosbin = TORLEK_REALPC_DOS_DIR;
    fs::path work = NewWorkDir();
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            if (!std::getenv("TORLEK_REALPC_KEEP")) {
                std::error_code ec;
                fs::remove_all(p, ec);
            }
        }
    } cleanup{work};
    VmResult r;

    // The system: FreeDOS with our CONFIG.SYS, AUTOEXEC.BAT and programs, on
    // the boot floppy, or under KVM on the hard disk.
    const std::string sys = run.BootsFromDisk() ? "C:" : "A:";
    fs::path a = work / "a.img", c = work / "c.img";
    const bool bed_floppy = run.boot == BootDevice::kBedFloppy;
    const bool has_c = bed_floppy || run.hard_disk;
    const bool system_on_c = bed_floppy && run.BootsFromDisk();
    std::vector<std::string> system;
    if (bed_floppy) {
        fs::copy_file(src / "realpc/fdos/freedos-1440.img", a);
        fs::permissions(a, fs::perms::owner_read | fs::perms::owner_write);
        Put(work / "CONFIG.SYS", ConfigSys(run.dos, sys, run.break_on));
        Put(work / "AUTOEXEC.BAT", AutoexecBat(run, sys));
        system = {(work / "CONFIG.SYS").string(),          (work / "AUTOEXEC.BAT").string(),
                  (dosbin / "QEXIT.COM").string(),         (dosbin / "CMOSDUMP.COM").string(),
                  (dosbin / "E820DUMP.COM").string(),      (src / "realpc/fdos/HIMEMX.EXE").string(),
                  (src / "realpc/fdos/JEMM386.EXE").string()};
        if (system_on_c) {
            Must({"mcopy", "-o", "-i", a.string(), "::KERNEL.SYS", "::COMMAND.COM", work.string()}, work);
            system.push_back((work / "KERNEL.SYS").string());
            system.push_back((work / "COMMAND.COM").string());
        } else {
            std::vector<std::string> copy{"mcopy", "-o", "-i", a.string()};
            copy.insert(copy.end(), system.begin(), system.end());
            copy.push_back("::");
            Must(copy, work);
        }
    }

    // The hard disk: room for every file twice (the program may write as much
    // as it reads, a saved flash for instance) and the flash image.
    if (has_c && !run.disk_from.empty()) {
        // The disk an earlier run left: the bed's records of that boot go, so
        // that this boot's are its own; the program's files stay as they are.
        Put(c, run.disk_from);
        for (const char* f : {"OUT.TXT", "STATUS.TXT", "ALIVE.TXT", "CMOS.BEF", "CMOS.AFT"})
            Exec({"mdel", "-i", c.string() + kPartOffset, std::string("::") + f}, work / "tool.log", 60);
        fs::path files = work / "files";
        fs::create_directories(files);
        std::vector<std::string> copy{"mcopy", "-o", "-i", c.string() + kPartOffset};
        if (system_on_c) copy.insert(copy.end(), system.begin(), system.end());
        for (auto& f : run.files) {
            Put(files / f.first, f.second);
            copy.push_back((files / f.first).string());
        }
        copy.push_back("::");
        if (copy.size() > 5) Must(copy, work);
    } else if (has_c) {
        uint64_t bytes = fs::file_size(build / "TORLEK.EXE");
        for (auto& f : run.files) bytes += f.second.size();
        uint32_t mb = (uint32_t)std::max<uint64_t>(32, (2 * bytes + 2 * run.flash.size()) / (1 << 20) + 16);
        if (system_on_c) {
            // FreeDOS's own boot sector (the floppy's: FAT12, with the BIOS's extended reads).
            std::string boot = Slurp(a).substr(0, 512);
            Put(work / "boot.bin", boot);
            MakeHardDisk(c, mb, work, dosbin / "MBR.BIN", work / "boot.bin");
        } else {
            MakeHardDisk(c, mb, work);
        }
        fs::path files = work / "files";
        fs::create_directories(files);
        std::vector<std::string> copy{"mcopy", "-o", "-i", c.string() + kPartOffset};
        if (system_on_c) copy.insert(copy.end(), system.begin(), system.end());
        copy.push_back((build / "TORLEK.EXE").string());
        for (const char* p : {"LIMPROBE.COM", "TICK87.COM"}) copy.push_back((dosbin / p).string());
        for (auto& f : run.files) {
            Put(files / f.first, f.second);
            copy.push_back((files / f.first).string());
        }
        copy.push_back("::");
        Must(copy, work);
    }

    std::vector<std::string> argv{"qemu-system-i386", "-machine", run.machine, "-nodefaults", "-display", "none",
                                  "-m", std::to_string(std::max(2, run.profile.value("memory_kb", 16384) / 1024)),
                                  "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"};
    auto add = [&](std::initializer_list<std::string> words) { argv.insert(argv.end(), words); };
    if (run.kvm) add({"-accel", "kvm"});
    else add({"-icount", "shift=auto"});
    const std::string m = run.medium.string();
    // A run whose power is cut writes C: through: the emulated drive then has
    // no write cache, each write it completes is in the image (QEMU's raw
    // files keep nothing back in QEMU itself, and the host's page cache
    // outlives QEMU; writethrough makes both explicit, with an fdatasync).
    // The flash file needs nothing of the kind: the pflash device writes the
    // bytes of each program or erase command to it as the command ends.
    const std::string c_cache = run.cut_after_flash_change_ms >= 0 ? ",cache=writethrough" : "";
    if (system_on_c) {
        // On q35 an IDE drive is a disk of its AHCI controller.
        add({"-drive", "file=" + c.string() + ",if=ide,index=0,format=raw" + c_cache, "-boot", "order=c"});
    } else {
        switch (run.boot) {
            case BootDevice::kBedFloppy:
                add({"-drive", "file=" + a.string() + ",if=floppy,index=0,format=raw" +
                                   (run.floppy_read_only ? ",readonly=on" : "")});
                break;
            case BootDevice::kFloppy: add({"-drive", "file=" + m + ",if=floppy,index=0,format=raw"}); break;
            case BootDevice::kUsb:
                add({"-device", "usb-ehci,id=ehci", "-drive", "if=none,id=stick,format=raw,file=" + m, "-device",
                     "usb-storage,bus=ehci.0,drive=stick,bootindex=0"});
                break;
            case BootDevice::kIde: add({"-drive", "file=" + m + ",if=ide,index=0,format=raw"}); break;
            case BootDevice::kCdrom:
                add({"-drive", "file=" + m + ",if=ide,index=2,media=cdrom,format=raw,readonly=on"});
                break;
            case BootDevice::kNetwork:
                add({"-netdev", "user,id=net0,tftp=" + m + ",bootfile=boot.ipxe", "-device",
                     "e1000,netdev=net0,romfile=/usr/lib/ipxe/qemu/pxe-e1000.rom,bootindex=0"});
                break;
        }
        // C: is the first IDE disk, the second beside a medium on the first.
        if (has_c)
            add({"-drive", "file=" + c.string() + ",if=ide,index=" + (run.boot == BootDevice::kIde ? "1" : "0") +
                               ",format=raw" + c_cache});
        const char* order = run.boot == BootDevice::kCdrom ? "d" : run.boot == BootDevice::kIde ? "c" : "a";
        if (run.boot != BootDevice::kUsb && run.boot != BootDevice::kNetwork) add({"-boot", std::string("order=") + order});
    }
    if (!bed_floppy) add({"-vga", "std"});
    fs::path flash = work / "flash.bin";
    if (run.firmware.HasFlashService()) {
        Put(flash, run.flash);
        fs::path prof = work / "board.json";
        Put(prof, run.profile.dump(2));
        Proc fw = Exec({run.firmware.adapter, prof.string(), flash.string(), work.string()}, work / "adapter.out", 600,
                       work / "adapter.err");
        if (fw.status != 0)
            throw std::runtime_error("the firmware adapter failed:\n" + fw.out + Slurp(work / "adapter.err"));
        std::istringstream lines(fw.out);
        for (std::string l; std::getline(lines, l);)
            if (!l.empty()) argv.push_back(l);
    }

    if (const char* extra = std::getenv("TORLEK_REALPC_QEMU_ARGS")) {  // by hand: "-vga std -monitor unix:..."
        std::istringstream words(extra);
        for (std::string w; words >> w;) argv.push_back(w);
    }
    // A machine that writes neither its disk nor its flash nor the firmware's
    // log for idle_s has hung: a DOS that goes on writes STATUS.TXT at once.
    if (!run.allow_reset) argv.push_back("-no-reboot");
    fs::path mon = work / "mon.sock";
    if (run.key_every_s || !run.key_at_flash_change.empty())
        argv.push_back("-monitor"), argv.push_back("unix:" + mon.string() + ",server,nowait");
    Watch watch{{c, flash, work / "fw.log", run.medium}, run.idle_s, run.key_every_s, [&] { Monitor(mon, "sendkey spc"); }};
    if (run.firmware.HasFlashService()) watch.file = flash;  // when the machine first changes its flash
    if (!run.key_at_flash_change.empty()) {
        watch.after_ms = run.key_after_ms;
        watch.changed = [&] { Monitor(mon, "sendkey " + run.key_at_flash_change); };
    }
    watch.kill_after_ms = run.cut_after_flash_change_ms;
    bool idle = false;
    Proc q = Exec(argv, work / "qemu.log", run.timeout_s, {}, watch, &idle);
    r.qemu_status = q.status;
    r.timed_out = q.timed_out;
    r.seconds = q.seconds;
    r.cut = q.cut;
    r.flash_changed_s = q.file_changed_s;
    r.flash_last_changed_s = q.file_last_changed_s;
    r.log = q.out;
    if (q.cut)
        r.log += "\nthe power was cut " + std::to_string(q.seconds) + " s after the start, " +
                 std::to_string(q.seconds - q.file_changed_s) + " s after the flash first changed";
    if (idle)
        r.log += "\nthe machine hung: no write to its disk or flash for " + std::to_string(run.idle_s) + " s, stopped after " +
                 std::to_string((int)q.seconds) + " s";
    else if (q.timed_out)
        r.log += "\nthe machine did not end within " + std::to_string(run.timeout_s) + " s";
    if (fs::exists(work / "fw.log")) {  // the firmware's log, its last lines
        r.firmware_log = Slurp(work / "fw.log");
        const std::string& l = r.firmware_log;
        r.log += "\nfirmware log: ..." + l.substr(l.size() > 3000 ? l.size() - 3000 : 0);
    }

    fs::path back = work / "back";
    fs::create_directories(back);
    if (has_c) {
        Proc m = Exec({"mcopy", "-n", "-s", "-i", c.string() + kPartOffset, "::*", back.string()}, work / "back.log", 60);
        if (m.status != 0) r.log += "\nreading the disk back: " + m.out;
    }
    if (has_c) {
        Proc d = Exec({"mdir", "-a", "-i", c.string() + kPartOffset, "::"}, work / "dir.log", 60);
        r.root_dir = d.out;
        if (run.keep_disk_image) r.disk_image = Bytes(c);
    }
    for (auto& e : fs::directory_iterator(back))
        if (e.is_regular_file()) r.disk[e.path().filename().string()] = Bytes(e.path());
    auto file = [&](const std::string& n) -> const std::vector<uint8_t>* {
        auto it = r.disk.find(n);
        return it == r.disk.end() ? nullptr : &it->second;
    };
    if (auto* f = file("OUT.TXT")) r.out.assign(f->begin(), f->end());
    if (auto* f = file("STATUS.TXT")) r.status = ParseStatus(std::string(f->begin(), f->end()));
    r.dos_went_on = file("ALIVE.TXT") != nullptr && r.qemu_status == QemuStatusFor(std::max(r.status, 0));
    if (auto* f = file("CMOS.BEF")) r.cmos_before = *f;
    if (auto* f = file("CMOS.AFT")) r.cmos_after = *f;
    if (run.firmware.HasFlashService()) r.flash = Bytes(flash);

    if (const char* times = std::getenv("TORLEK_REALPC_TIMES")) {
        std::ofstream t(times, std::ios::app);
        t << run.name << " " << DosSetupName(run.dos) << " " << r.seconds << " " << (r.timed_out ? "timeout" : "ended")
          << "\n";
    }
    if (std::getenv("TORLEK_REALPC_KEEP")) {
        r.log += "\nwork folder kept: " + work.string();
        fprintf(stderr, "realpc: work folder kept: %s\n", work.c_str());
    }
    return r;
}

}  // namespace torlek::realpc
