// The real-PC bed: TORLEK.EXE under FreeDOS on QEMU's PC with SeaBIOS. A run
// builds a boot floppy (CONFIG.SYS for the chosen memory drivers, AUTOEXEC.BAT
// with the command line) and a FAT hard disk with the program and its files,
// boots the machine, and reads back what the batch file left on the disk: the
// program's redirected console, its status, a sign that DOS went on after it,
// and the flash image as the machine left it.
#ifndef TORLEK_TESTS_REALPC_BED_H
#define TORLEK_TESTS_REALPC_BED_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace torlek::realpc {

// What CONFIG.SYS loads.
enum class DosSetup {
    kPlain,   // no XMS driver, DOS low
    kHimemx,  // DEVICE=HIMEMX.EXE, DOS=HIGH
    kJemm,    // HIMEMX.EXE and JEMM386.EXE (virtual-8086 mode), DOS=HIGH
};
const char* DosSetupName(DosSetup d);

// The machine's firmware. `adapter` empty: QEMU's own SeaBIOS, a BIOS without
// the flash service. Otherwise an executable that is called as
//   ADAPTER PROFILE.json FLASH.bin WORKDIR
// before each boot, builds (or reuses) the firmware for that board profile,
// and prints the QEMU arguments that start the machine with it, one a line;
// FLASH.bin holds the flash part's image when it is called and the machine
// writes the part through to it, so that the file is read back afterwards.
struct Firmware {
    std::string adapter;
    bool HasFlashService() const { return !adapter.empty(); }
};
// The firmware the tests use: $TORLEK_REALPC_FIRMWARE when set (empty: QEMU's
// own), else the build's choice.
Firmware ConfiguredFirmware();

// What the machine boots from: the bed's own FreeDOS floppy with the batch
// file that runs `words` (and C: with `files`), or a boot medium of its own
// (`VmRun::medium`) as the machine's only boot device: a floppy as A:, a disk
// as a USB mass-storage device (EHCI) or as the first IDE disk, a CD image as
// an IDE CD drive, or the network: `medium` is then a TFTP folder, served by
// QEMU's user network, whose boot.ipxe the network card's iPXE ROM runs. A
// machine booting a medium has a VGA screen.
enum class BootDevice { kBedFloppy, kFloppy, kUsb, kIde, kCdrom, kNetwork };

struct VmRun {
    std::string name;        // for the timing log ($TORLEK_REALPC_TIMES)
    nlohmann::json profile;  // the board profile (memory, and the firmware's input)
    DosSetup dos = DosSetup::kPlain;
    Firmware firmware;
    std::string program = "TORLEK.EXE";  // the program the run is about: C:\ holds it, OUT.TXT its console
    std::vector<std::string> before;     // batch lines run before it (e.g. a resident program)
    std::vector<std::string> words;                             // its command line
    std::map<std::string, std::vector<uint8_t>> files;          // more files for C:\ (8.3 names)
    std::vector<uint8_t> flash;                                 // the flash part's image at the start
    bool dump_cmos = false;                                     // CMOS.BEF / CMOS.AFT around the run
    bool allow_reset = false;  // a reset starts the machine again (else it ends QEMU)
    int key_every_s = 0;       // a space on the keyboard this often (QEMU's monitor), 0: none
    // A key (QEMU's sendkey name, e.g. "ctrl-c") pressed once, key_after_ms
    // after the machine first changed its flash (the first erase): "" none.
    std::string key_at_flash_change;
    int key_after_ms = 0;
    // The power cut: QEMU killed (SIGKILL, no shutdown of any kind)
    // cut_after_flash_change_ms after the machine first changed its flash, as
    // for the key; -1: never. The disk image and the flash then hold what the
    // machine had written to them: whatever DOS kept in its buffers in the
    // machine's memory is lost. Such a run's C: is written through to its
    // image (cache=writethrough), so the emulated drive has no write cache
    // and each write the machine sees done is in the image.
    int cut_after_flash_change_ms = -1;
    bool break_on = false;           // BREAK=ON in CONFIG.SYS
    bool floppy_read_only = false;   // the boot floppy (A:) write-protected
    // Under KVM (a real processor, which honours real-mode segment limits):
    // no -icount, and the machine boots FreeDOS from the hard disk (C:\ holds
    // the system and the memory drivers), since KVM here does not boot from a
    // floppy. A KVM without SMM support drops every SMI.
    bool kvm = false;
    // QEMU's machine: "pc" (PIIX3 IDE, the floppy) or "q35" (its own AHCI
    // controller and no floppy: the machine boots from the SATA disk as under KVM).
    std::string machine = "pc";
    bool BootsFromDisk() const { return kvm || machine == "q35"; }
    int timeout_s = 300;                                        // the VM is killed after it,
    int idle_s = 60;  // or when it wrote neither its disk nor its flash for so long
    BootDevice boot = BootDevice::kBedFloppy;
    std::filesystem::path medium;  // the image booted, used in place (the run changes it)
    bool hard_disk = true;         // C: with `files` beside a medium (always with the bed's floppy)
    // C: as an earlier run left it (its VmResult::disk_image, e.g. after a
    // power cut) in place of a new disk: the boot finds the program's files as
    // they were, with `files` copied over them and the bed's own records of
    // the earlier boot (OUT.TXT, STATUS.TXT, ALIVE.TXT, CMOS.*) removed.
    std::vector<uint8_t> disk_from;
    bool keep_disk_image = false;  // VmResult::disk_image: C:'s whole image after the run
};

struct VmResult {
    int qemu_status = -1;     // QEMU's exit status (isa-debug-exit: (n << 1) | 1)
    bool timed_out = false;   // killed at the time limit, or hung
    int status = -1;          // TORLEK's ERRORLEVEL as the batch file recorded it; -1: none
    bool dos_went_on = false; // the batch file ran on after TORLEK to its end
    std::string out;          // OUT.TXT: TORLEK's console bytes, redirected
    std::vector<uint8_t> flash;            // read back after the VM ended (with the service)
    std::vector<uint8_t> cmos_before, cmos_after;  // with dump_cmos
    std::map<std::string, std::vector<uint8_t>> disk;  // every file of C:\ after the run
    std::string root_dir;             // C:\'s listing after the run (mdir -a: names, sizes, times)
    std::vector<uint8_t> disk_image;  // C:'s image after the run, with keep_disk_image
    bool cut = false;                 // the power was cut (cut_after_flash_change_ms)
    double flash_changed_s = -1;      // when the flash first changed, from the start of QEMU; -1: never
    double flash_last_changed_s = -1; // and when it changed last (as the bed saw it, within 20 ms)
    double seconds = 0;       // from the start of QEMU to its end
    std::string firmware_log; // what the firmware wrote to its log port, if anything
    std::string log;          // QEMU's own output, and what went wrong
};

// The exit status the batch file hands to QEXIT for TORLEK's status s, as QEMU
// reports it.
int QemuStatusFor(int s);

// Whether /dev/kvm can be opened for a virtual machine.
bool KvmUsable();

// Boots the machine once; throws only when the bed itself cannot be set up.
VmResult Boot(const VmRun& run);

}  // namespace torlek::realpc

#endif
