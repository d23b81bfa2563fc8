// DOS file handles over a host folder, the root of drive C: (sim/dos/dos_names.h
// for the paths): the files the program creates, opens, reads, writes, seeks,
// commits, renames, deletes and finds. Its file calls are numbered for the
// profile's faults and the trace (sim/dos/dos_calls.h); at a planned power loss the
// files are left as a FAT disk leaves them (sim/dos/dos_durable.h). Handles 0-2 are the console, 3 and 4 the auxiliary and printer
// devices (which swallow what they get); a process has 20.
//
// DOS's read-only attribute is the host file's owner-write permission bit: it
// holds for the program even when the runner runs as root.
#ifndef TORLEK_SIM_DOS_FILES_H
#define TORLEK_SIM_DOS_FILES_H

#include <cstdint>
#include <string>
#include <map>
#include <vector>

#include "sim/dos/dos_calls.h"
#include "sim/dos/dos_disk.h"
#include "sim/dos/dos_durable.h"
#include "sim/dos/dos_search.h"
#include "sim/board/profile.h"

namespace torlek::sim {

class DosFiles {
public:
    enum class Kind { kFree, kConsole, kNull, kFile };
    static constexpr uint16_t kReadOnly = 0x01;
    static constexpr uint16_t kDirectory = 0x10;
    static constexpr uint16_t kArchive = 0x20;

    explicit DosFiles(std::string dir, unsigned max_handles = 20);
    ~DosFiles();
    DosFiles(const DosFiles&) = delete;
    DosFiles& operator=(const DosFiles&) = delete;

    const std::string& dir() const { return dir_; }
    Kind KindOf(uint16_t handle) const;

    // A disk error the call met (kDiskError returned), before it changed
    // anything: what DOS hands to INT 24h (AH's area and write bits, DI's code).
    static constexpr uint16_t kDiskError = 0xFFFF;
    // The power failed at the call, as the profile plans (power_loss_reason()).
    static constexpr uint16_t kPowerLoss = 0xFFFE;
    static constexpr uint16_t kNoMoreFiles = 0x12;
    struct DiskFault {
        uint8_t ah = 0;  // bit 0 write, bits 1-2 area (2 directory, 3 data)
        uint8_t code = 0;
    };
    const DiskFault& disk_fault() const { return disk_fault_; }
    const std::string& power_loss_reason() const { return power_loss_reason_; }

    // Each returns 0, a DOS error code, kDiskError or kPowerLoss.
    uint16_t Create(const std::string& name, uint16_t attributes, uint16_t* handle);
    uint16_t Open(const std::string& name, uint8_t mode, uint16_t* handle);
    uint16_t Close(uint16_t handle);
    uint16_t Read(uint16_t handle, uint8_t* buf, uint16_t n, uint16_t* got);
    // n = 0 sets the file's size to the current position, as DOS does.
    uint16_t Write(uint16_t handle, const uint8_t* buf, uint16_t n, uint16_t* done);
    // origin 0: from the start (offset unsigned), 1: from the current position,
    // 2: from the end (offset signed). A position before the start is kept, as
    // DOS keeps it; reading or writing there then fails.
    uint16_t Seek(uint16_t handle, uint8_t origin, uint32_t offset, uint32_t* position);
    uint16_t Delete(const std::string& name);
    uint16_t GetAttributes(const std::string& name, uint16_t* attributes);
    uint16_t SetAttributes(const std::string& name, uint16_t attributes);
    // A new name, in the same folder or another of the drive.
    uint16_t Rename(const std::string& from, const std::string& to);
    // The file's size and bytes go to the disk, as at a close; the handle stays open.
    uint16_t Commit(uint16_t handle);
    // 4Eh, 4Fh: the DTA's 43 bytes (DosSearches::kDtaSize) filled, or read and filled.
    uint16_t FindFirst(const std::string& pattern, uint16_t attributes, uint8_t* dta);
    uint16_t FindNext(uint8_t* dta);

    // A DOS call begins; ForgetCall takes back its numbering when DOS will
    // serve it again (sim/dos/dos_calls.h).
    void BeginCall() { calls_.BeginCall(); }
    void ForgetCall() { calls_.ForgetCall(); }
    const DosCallPlan& calls() const { return calls_; }

    // The disk as the profile plans it: write-protected, changes of files at
    // their n-th open, power losses and errors at their n-th call, and the
    // name pattern of the calls traced ("" none).
    void Plan(bool write_protected, std::vector<DosFileFault> faults, std::string trace = "");
    // The disk's free space (sim/dos/dos_disk.h): planned, or the host folder's.
    void PlanSpace(std::optional<uint64_t> free_bytes, std::optional<uint64_t> reported) {
        disk_.Plan(free_bytes, dir_, reported);
    }
    const DosDisk& disk() const { return disk_; }

private:
    struct Handle {
        Kind kind = Kind::kFree;
        int fd = -1;
        uint8_t access = 0;  // 0 read, 1 write, 2 read-write
        uint32_t pos = 0;
        uint32_t read_end = 0xFFFFFFFFu;  // reads find no byte at or past it
        DiskError error = DiskError::kNone;  // met by a read or write touching `error_at` or beyond
        uint32_t error_at = 0;
        std::string name;       // the 8.3 name it was opened or created with
        std::string host_path;  // the file's
    };
    struct Target {
        std::string host_path;  // where the file is or would be
        bool exists = false;
        bool directory = false;
        bool read_only = false;
        int device = 0;  // DosDevice
        std::string name;  // the 8.3 name
    };
    uint16_t Resolve(const std::string& name, Target* t) const;
    // The host folder of a DOS path's folders.
    uint16_t HostFolder(const std::vector<std::string>& folders, std::string* host_dir) const;
    // The 8.3 name of a file a call names ("" for a device or a name DOS refuses).
    static std::string CallName(const std::string& name);

    // The plan's word on a call: 0 to go on, or what the call ends with
    // (kDiskError, kPowerLoss) before it changes anything.
    uint16_t Enter(const DosCall& call, CallAction* action);
    // After the call did its work: kPowerLoss when the power fails after it.
    uint16_t Leave(const DosCall& call, const CallAction& action, uint16_t result);
    uint16_t PowerOff(const DosCall& call, const CallAction& action);
    uint16_t WriteFile(Handle* h, const uint8_t* buf, uint16_t n, uint16_t* done, const CallAction& action,
                       const DosCall& call);
    uint16_t NewHandle(Kind kind, int fd, uint8_t access, uint16_t* handle);
    Handle* Get(uint16_t handle);

    // Applies the planned faults for an open of `canonical` (before the host
    // file is opened); the read end for its handle.
    uint32_t BeforeOpen(const std::string& canonical, const Target& t);
    // The planned disk error of the n-th open or create of `canonical`.
    void PlannedError(const std::string& canonical, Handle* h);
    uint16_t Met(uint8_t ah, uint8_t code) {
        disk_fault_ = DiskFault{ah, code};
        return kDiskError;
    }

    std::string dir_;
    std::vector<Handle> handles_;
    bool write_protected_ = false;
    std::vector<DosFileFault> faults_;
    std::map<std::string, uint32_t> opens_;  // canonical name -> opens so far
    std::map<std::string, uint32_t> handles_made_;  // canonical name -> opens and creates so far
    DiskFault disk_fault_;
    DosDisk disk_;
    DosCallPlan calls_;
    DurableFiles durable_;
    DosSearches searches_;
    std::string power_loss_reason_;
};

}  // namespace torlek::sim

#endif
