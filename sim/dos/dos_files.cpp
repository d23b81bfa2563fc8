/*
 * Serves DOS's file calls on a host folder: names become host paths, handles index a table of host
 * descriptors, and results are DOS error codes. A call on a file goes through Enter, which counts
 * it and may end it with a planned power loss or disk error, then does its work and returns
 * through Leave, where a power loss planned for after the call strikes. On the way, changes of
 * size are told to disk_ and changes to what the directory holds to durable_; both must stay in
 * step with the host files. Searches are not counted.
 */
#include "sim/dos/dos_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/dos/dos_arena.h"
#include "sim/dos/dos_names.h"

namespace torlek::sim {

namespace {

// INT 24h's AH: the write bit and the disk area.
constexpr uint8_t kWriting = 0x01;
// The area sits above bit 0, which is the write bit: a read in the data area gives 6, a write
// there 7.
constexpr uint8_t kDirectoryArea = 2 << 1;
constexpr uint8_t kDataArea = 3 << 1;
constexpr uint8_t kWriteProtect = (uint8_t)DiskError::kWriteProtected;

// The largest file DOS's FAT16 holds; a write beyond it finds the disk full.
constexpr uint64_t kMaxFileSize = 0x7FFFFFFFu;

uint64_t HostSize(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? (uint64_t)st.st_size : 0;
}

}  // namespace

DosFiles::DosFiles(std::string dir, unsigned max_handles) : dir_(std::move(dir)), handles_(max_handles) {
    if (dir_.empty()) dir_ = ".";
    // The five standard handles take the first slots, so max_handles must be at least 5 and the
    // first file opened gets handle 5.
    handles_[0].kind = handles_[1].kind = handles_[2].kind = Kind::kConsole;
    handles_[3].kind = handles_[4].kind = Kind::kNull;
    for (int i = 0; i < 5; ++i) handles_[i].access = 2;
}

DosFiles::~DosFiles() {
    for (Handle& h : handles_)
        if (h.fd >= 0) ::close(h.fd);
}

// A number past the end of the table reads as a free handle, so callers need no range check of
// their own.
DosFiles::Kind DosFiles::KindOf(uint16_t handle) const {
    return handle < handles_.size() ? handles_[handle].kind : Kind::kFree;
}

DosFiles::Handle* DosFiles::Get(uint16_t handle) {
    if (handle >= handles_.size() || handles_[handle].kind == Kind::kFree) return nullptr;
    return &handles_[handle];
}

// A result of 0 says that the path is well formed and its folders exist, not that the file does;
// t->exists tells that. For a missing file host_path still gets the DOS name in the folder found,
// which is where Create and Rename put the new entry.
uint16_t DosFiles::Resolve(const std::string& name, Target* t) const {
    std::vector<std::string> folders;
    std::string last;
    if (uint16_t err = ParseDosPath(name, &folders, &last)) return err;
    // DOS walks the folders first: a missing one is "path not found" whatever
    // the last part is.
    std::string host_dir;
    if (uint16_t err = HostFolder(folders, &host_dir)) return err;
    std::string canonical;
    if (uint16_t err = CutDosName(last, &canonical)) return err;
    t->name = canonical;
    t->device = (int)DeviceForName(canonical);
    // A device name wins over a host file of the same name, in whatever folder, and returns before
    // host_path is set.
    if (t->device != (int)DosDevice::kNone) return 0;
    std::string host = FindHostEntry(host_dir, canonical);
    t->exists = !host.empty();
    t->host_path = host_dir + "/" + (t->exists ? host : canonical);
    if (t->exists) {
        struct stat st;
        // An entry that is listed but cannot be examined, such as a link that leads nowhere,
        // counts as missing.
        if (::stat(t->host_path.c_str(), &st) != 0) {
            t->exists = false;
        } else {
            t->directory = S_ISDIR(st.st_mode);
            // The host's owner-write bit stands for DOS's read-only attribute, here as in
            // SetAttributes and FindFirst.
            t->read_only = !(st.st_mode & S_IWUSR);
        }
    }
    return 0;
}

uint16_t DosFiles::HostFolder(const std::vector<std::string>& folders, std::string* host_dir) const {
    *host_dir = dir_;
    // Goes down one folder at a time, because the host's spelling of each has to be looked up in
    // its parent. After a failure *host_dir holds the part of the way that was found.
    for (const std::string& folder : folders) {
        std::string entry = FindHostEntry(*host_dir, folder);
        struct stat st;
        if (entry.empty() || ::stat((*host_dir + "/" + entry).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return dos_error::kPathNotFound;
        *host_dir += "/" + entry;
    }
    return 0;
}

// Works on the text alone, without a look at the host, so a call on a file that does not exist is
// counted too. The folders are dropped: files of the same name in two folders share one count.
std::string DosFiles::CallName(const std::string& name) {
    std::vector<std::string> folders;
    std::string last, canonical;
    if (ParseDosPath(name, &folders, &last) != 0 || CutDosName(last, &canonical) != 0) return "";
    return DeviceForName(canonical) == DosDevice::kNone ? canonical : "";
}

void DosFiles::Plan(bool write_protected, std::vector<DosFileFault> faults, std::string trace) {
    write_protected_ = write_protected;
    calls_.Plan(faults, std::move(trace));
    // An entry goes one way only: calls_ skips those without a call number, and the loop here
    // keeps just those. The counts of opens made so far are not reset.
    faults_.clear();
    for (DosFileFault& f : faults)
        if (!f.call) faults_.push_back(std::move(f));  // the rest act at opens
}

namespace {

// INT 24h's AH for a disk error a call meets: the data area for reads and
// writes, the directory for the rest; the write bit for what changes the disk.
uint8_t ErrorArea(uint8_t ah, bool writing) {
    // A write (40h) that meets an error gives 7, a read 6, and a close, which writes the
    // directory, 5.
    uint8_t area = (ah == 0x3F || ah == 0x40) ? kDataArea : kDirectoryArea;
    return (uint8_t)(area | (writing ? kWriting : 0));
}

}  // namespace

// Any result but 0 ends the call: the caller returns it at once, before it has touched a file or a
// handle. On 0 the caller keeps *action, because Leave needs it at the end and WriteFile needs it
// for a power loss inside the write.
uint16_t DosFiles::Enter(const DosCall& call, CallAction* action) {
    *action = calls_.Count(call);
    using Power = DosFileFault::Power;
    // A loss planned inside the call can wait only for a write that has bytes to split; any other
    // call has no inside, so the power goes before it.
    if (action->power == Power::kBefore || (action->power == Power::kInside && !(call.ah == 0x40 && call.bytes)))
        return PowerOff(call, *action);
    if (action->error != DiskError::kNone) {
        return Met(ErrorArea(call.ah, call.writes), (uint8_t)action->error);
    }
    return 0;
}

// The power loss replaces the call's own result, an error included, so a call that DOS refuses can
// still be the planned one. A call that was not counted carries an empty action and keeps its
// result.
uint16_t DosFiles::Leave(const DosCall& call, const CallAction& action, uint16_t result) {
    return action.power == DosFileFault::Power::kAfter ? PowerOff(call, action) : result;
}

// Brings the host files to their state after the loss first, then words the reason. A reason
// already set is kept, so the run reports the first loss.
uint16_t DosFiles::PowerOff(const DosCall& call, const CallAction& action) {
    durable_.PowerLost(action.tail);
    if (power_loss_reason_.empty()) {
        // Indexed by the value of Power, so the words must stay in the order of that enum.
        static const char* const kWhen[] = {"", "before", "after", "inside"};
        // "inside" a call that is no write is before it.
        const bool inside = action.power == DosFileFault::Power::kInside && call.ah == 0x40 && call.bytes;
        // Index 1 is "before": a loss planned inside a call that cannot be split is reported as
        // what it was in effect.
        const int when = action.power == DosFileFault::Power::kInside && !inside ? 1 : (int)action.power;
        char text[200];
        std::snprintf(text, sizeof text, "the power failed %s DOS file call %u on \"%s\"", kWhen[when],
                      action.number, action.pattern.c_str());
        power_loss_reason_ = text;
        if (inside) power_loss_reason_ += " at sector " + std::to_string(action.sector);
        {
            // The buffer can be used again because its first text is already copied into
            // power_loss_reason_.
            std::snprintf(text, sizeof text, " (INT 21h %02Xh %s of %s)", call.ah, call.what, call.name.c_str());
            power_loss_reason_ += text;
        }
        power_loss_reason_ += ", as the profile plans";
    }
    return kPowerLoss;
}

// Runs just before the host file is opened, so that the open finds the planned size and contents.
// Every matching fault acts, in the order of the plan, and the smallest read_end wins; 0xFFFFFFFF
// means no limit. An `open` of 0 matches each open of the name.
uint32_t DosFiles::BeforeOpen(const std::string& canonical, const Target& t) {
    uint32_t n = ++opens_[canonical];
    uint32_t read_end = 0xFFFFFFFFu;
    for (const DosFileFault& f : faults_) {
        if (!DosNameMatches(f.name, canonical)) continue;
        if (f.open != 0 && f.open != n) continue;
        std::error_code ec;
        // Errors land in ec and are not looked at: the open then goes on with the file as it is.
        // The copy comes after the new size, so an entry with both ends up with the copied
        // contents.
        if (f.set_size) std::filesystem::resize_file(t.host_path, f.size, ec);
        if (!f.copy.empty()) {
            std::string from;
            if (CanonicalDosName(f.copy, &from) == 0) {
                // The file to copy from is looked up in the top folder, even when the program
                // opened its file in a folder below.
                std::string host = FindHostEntry(dir_, from);
                if (!host.empty())
                    std::filesystem::copy_file(dir_ + "/" + host, t.host_path,
                                               std::filesystem::copy_options::overwrite_existing, ec);
            }
        }
        if (f.set_read_end && f.read_end < read_end) read_end = f.read_end;
    }
    return read_end;
}

// Counts handles, made by Create and Open alike, while opens_ counts opens alone: after a create,
// the first open of that name is 1 there and 2 here. The first matching entry wins, unlike in
// BeforeOpen, where they add up.
void DosFiles::PlannedError(const std::string& canonical, Handle* h) {
    uint32_t n = ++handles_made_[canonical];
    for (const DosFileFault& f : faults_) {
        if (f.error == DiskError::kNone) continue;
        if (!DosNameMatches(f.name, canonical)) continue;
        if (f.open != 0 && f.open != n) continue;
        h->error = f.error;
        h->error_at = f.at;
        return;
    }
}

// Gives out the lowest free number, as DOS does. It owns fd from the call on: with a full table it
// closes the descriptor, so the caller must not.
uint16_t DosFiles::NewHandle(Kind kind, int fd, uint8_t access, uint16_t* handle) {
    for (uint16_t i = 0; i < handles_.size(); ++i)
        if (handles_[i].kind == Kind::kFree) {
            // Starts from a fresh Handle so that no position, read limit or planned error of an
            // earlier file carries over.
            handles_[i] = Handle{};
            handles_[i].kind = kind;
            handles_[i].fd = fd;
            handles_[i].access = access;
            *handle = i;
            return 0;
        }
    if (fd >= 0) ::close(fd);
    return dos_error::kTooManyOpenFiles;
}

namespace {

// The plan's view of a call that names a file; an empty name is a call the
// plan does not count (a device, a name DOS refuses).
DosCall NamedCall(uint8_t ah, const char* what, std::string name) {
    DosCall c;
    c.ah = ah;
    c.what = what;
    c.name = std::move(name);
    // 43h is missing because it both reads and sets attributes; SetAttributes sets the flag
    // itself.
    c.writes = ah == 0x3C || ah == 0x3E || ah == 0x40 || ah == 0x41 || ah == 0x56 || ah == 0x68;
    return c;
}

// A read or a write of n bytes at pos.
DosCall TransferCall(uint8_t ah, const char* what, std::string name, uint32_t pos, uint16_t n) {
    DosCall c = NamedCall(ah, what, std::move(name));
    // Makes the trace list the position and the count.
    c.io = true;
    c.pos = pos;
    c.bytes = n;
    return c;
}

}  // namespace

// Every refusal comes before the host's open, because O_TRUNC empties an existing file at once and
// a failed create must leave it whole.
uint16_t DosFiles::Create(const std::string& name, uint16_t attributes, uint16_t* handle) {
    const DosCall call = NamedCall(0x3C, "create", CallName(name));
    CallAction plan;
    if (!call.name.empty())
        if (uint16_t stop = Enter(call, &plan)) return stop;
    Target t;
    // A create does not need the file to exist, so "file not found" would make no sense to the
    // program and becomes "path not found".
    if (uint16_t err = Resolve(name, &t))
        return Leave(call, plan, err == dos_error::kFileNotFound ? dos_error::kPathNotFound : err);
    if (t.device == (int)DosDevice::kConsole) return NewHandle(Kind::kConsole, -1, 2, handle);
    if (t.device == (int)DosDevice::kNull) return NewHandle(Kind::kNull, -1, 2, handle);
    if (attributes & 0x18) return Leave(call, plan, dos_error::kAccessDenied);  // volume label, directory
    if (write_protected_) return Met(kWriting | kDirectoryArea, kWriteProtect);
    if (t.exists && (t.directory || t.read_only)) return Leave(call, plan, dos_error::kAccessDenied);
    // Check for a free handle before the file is touched.
    bool free_handle = false;
    for (const Handle& h : handles_) free_handle |= h.kind == Kind::kFree;
    if (!free_handle) return Leave(call, plan, dos_error::kTooManyOpenFiles);
    struct stat old;
    // Taken before the open empties the file; without it disk_ could not give the old clusters
    // back.
    const uint64_t old_size = t.exists && ::stat(t.host_path.c_str(), &old) == 0 ? (uint64_t)old.st_size : 0;
    int fd = ::open(t.host_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Leave(call, plan, errno == ENOENT ? dos_error::kPathNotFound : dos_error::kAccessDenied);
    disk_.Resized(old_size, 0);  // an existing file is emptied
    durable_.Created(t.host_path);
    // The attribute goes on after the open, so this handle can still write the new file while
    // later opens for writing are refused.
    if (attributes & kReadOnly) {
        struct stat st;
        if (::fstat(fd, &st) == 0) ::fchmod(fd, st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
    }
    uint16_t err = NewHandle(Kind::kFile, fd, 2, handle);
    if (!err) {
        Handle& h = handles_[*handle];
        h.name = t.name;
        h.host_path = t.host_path;
        PlannedError(t.name, &h);
    }
    return Leave(call, plan, err);
}

uint16_t DosFiles::Open(const std::string& name, uint8_t mode, uint16_t* handle) {
    const DosCall call = NamedCall(0x3D, "open", CallName(name));
    CallAction plan;
    if (!call.name.empty())
        if (uint16_t stop = Enter(call, &plan)) return stop;
    // The access is in the low three bits; the higher ones, the sharing mode among them, have no
    // effect: mode 42h opens as 2, for reading and writing.
    uint8_t access = mode & 0x07;
    if (access > 2) return Leave(call, plan, dos_error::kInvalidAccess);
    Target t;
    if (uint16_t err = Resolve(name, &t)) return Leave(call, plan, err);
    if (t.device == (int)DosDevice::kConsole) return NewHandle(Kind::kConsole, -1, access, handle);
    if (t.device == (int)DosDevice::kNull) return NewHandle(Kind::kNull, -1, access, handle);
    if (!t.exists) return Leave(call, plan, dos_error::kFileNotFound);
    if (t.directory) return Leave(call, plan, dos_error::kAccessDenied);
    // Decided here and not left to the host's open, which lets a privileged user write a file
    // whose write bits are off.
    if (t.read_only && access != 0) return Leave(call, plan, dos_error::kAccessDenied);
    if (write_protected_ && access != 0) return Met(kWriting | kDirectoryArea, kWriteProtect);
    // The faults name a file, wherever the program's path leads to it.
    uint32_t read_end = BeforeOpen(t.name, t);
    static const int kFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};
    int fd = ::open(t.host_path.c_str(), kFlags[access] | O_CLOEXEC);
    if (fd < 0) return Leave(call, plan, errno == ENOENT ? dos_error::kFileNotFound : dos_error::kAccessDenied);
    uint16_t err = NewHandle(Kind::kFile, fd, access, handle);
    if (!err) {
        Handle& h = handles_[*handle];
        // Belongs to this handle alone: another open of the same file can have a different limit.
        h.read_end = read_end;
        h.name = t.name;
        h.host_path = t.host_path;
        PlannedError(t.name, &h);
    }
    return Leave(call, plan, err);
}

// If Enter stops the call the handle stays open, since its slot is cleared further down.
uint16_t DosFiles::Close(uint16_t handle) {
    Handle* h = Get(handle);
    if (!h) return dos_error::kInvalidHandle;
    const DosCall call = NamedCall(0x3E, "close", h->kind == Kind::kFile ? h->name : "");
    CallAction plan;
    if (!call.name.empty())
        if (uint16_t stop = Enter(call, &plan)) return stop;
    // Comes before Leave: with the power lost after the close the file keeps its full size, with
    // the power lost before it the file is still pending and its tail is at risk.
    if (h->kind == Kind::kFile) durable_.Durable(h->host_path);
    // The call holds its own copy of the name, so Leave can still report it once the slot is
    // cleared.
    if (h->fd >= 0) ::close(h->fd);
    *h = Handle{};
    return Leave(call, plan, 0);
}

// Does for the directory entry what Close does, but keeps the handle. Nothing is flushed on the
// host, as what survives a power loss is decided by durable_. A device succeeds without being
// counted.
uint16_t DosFiles::Commit(uint16_t handle) {
    Handle* h = Get(handle);
    if (!h) return dos_error::kInvalidHandle;
    if (h->kind != Kind::kFile) return 0;
    const DosCall call = NamedCall(0x68, "commit", h->name);
    CallAction plan;
    if (uint16_t stop = Enter(call, &plan)) return stop;
    durable_.Durable(h->host_path);
    return Leave(call, plan, 0);
}

uint16_t DosFiles::Read(uint16_t handle, uint8_t* buf, uint16_t n, uint16_t* got) {
    *got = 0;
    Handle* h = Get(handle);
    if (!h) return dos_error::kInvalidHandle;
    const DosCall call = TransferCall(0x3F, "read", h->kind == Kind::kFile ? h->name : "", h->pos, n);
    CallAction plan;
    if (!call.name.empty())
        if (uint16_t stop = Enter(call, &plan)) return stop;
    // Access 1 is write-only.
    if (h->access == 1) return Leave(call, plan, dos_error::kAccessDenied);
    if (h->kind != Kind::kFile) return 0;  // a device with nothing to give
    // Positions are unsigned: a seek to one byte before the start leaves 0xFFFFFFFF, which is
    // caught here.
    if (h->pos > kMaxFileSize) return Leave(call, plan, dos_error::kReadFault);  // before the start of the file
    // The error strikes when the read would take in the byte at error_at: with 1000 there, 100
    // bytes at 900 pass and 100 at 901 fail. The whole read fails then, and the position stays.
    // The sum is done in 64 bits so that it cannot wrap.
    if (h->error != DiskError::kNone && n && (uint64_t)h->pos + n > h->error_at)
        return Met(kDataArea, (uint8_t)h->error);
    if (h->pos >= h->read_end) return Leave(call, plan, 0);
    // Shortens the read as the end of a file would: at 900 with a limit of 1000, 512 bytes become
    // 100. The check above keeps the subtraction from going below zero.
    if (n > h->read_end - h->pos) n = (uint16_t)(h->read_end - h->pos);
    ssize_t r;
    // Reads at an explicit offset, so h->pos is the one file position and the descriptor's own is
    // not used. A read broken off by a signal is tried again.
    do r = ::pread(h->fd, buf, n, h->pos);
    while (r < 0 && errno == EINTR);
    if (r < 0) return Leave(call, plan, dos_error::kReadFault);
    *got = (uint16_t)r;
    h->pos += (uint32_t)r;
    return Leave(call, plan, 0);
}

uint16_t DosFiles::Write(uint16_t handle, const uint8_t* buf, uint16_t n, uint16_t* done) {
    *done = 0;
    Handle* h = Get(handle);
    if (!h) return dos_error::kInvalidHandle;
    const DosCall call = TransferCall(0x40, "write", h->kind == Kind::kFile ? h->name : "", h->pos, n);
    CallAction plan;
    if (!call.name.empty())
        if (uint16_t stop = Enter(call, &plan)) return stop;
    if (h->access == 0) return Leave(call, plan, dos_error::kAccessDenied);
    // A device takes all the bytes and reports them written.
    if (h->kind != Kind::kFile) {
        *done = n;
        return 0;
    }
    return WriteFile(h, buf, n, done, plan, call);
}

uint16_t DosFiles::WriteFile(Handle* h, const uint8_t* buf, uint16_t n, uint16_t* done, const CallAction& plan,
                             const DosCall& call) {
    if (h->pos > kMaxFileSize) return Leave(call, plan, dos_error::kWriteFault);
    // A write of no bytes sets the file's size, and counts here as touching one byte at the
    // position.
    if (h->error != DiskError::kNone && (uint64_t)h->pos + (n ? n : 1) > h->error_at)
        return Met(kWriting | kDataArea, (uint8_t)h->error);
    // The size before the write, which Fits, Resized and Written all need; it has to be read
    // before the file changes.
    const uint64_t size = HostSize(h->fd);
    if (n == 0) {
        // DOS's way to set a file's size: it ends at the position, whether that cuts it or makes
        // it longer.
        if (::ftruncate(h->fd, h->pos) != 0) return Leave(call, plan, dos_error::kWriteFault);
        disk_.Resized(size, h->pos);
        durable_.Written(h->host_path, size, std::nullopt, h->pos);
        return Leave(call, plan, 0);
    }
    // Cannot wrap, as positions above kMaxFileSize were refused at the top.
    uint64_t room = kMaxFileSize - h->pos;
    size_t want = n > room ? (size_t)room : n;
    want = disk_.Fits(size, h->pos, (uint32_t)want);  // a full disk takes what fits
    // The power fails inside the write: the bytes of its first `sector`
    // sectors reach the disk, the rest do not.
    const bool inside = plan.power == DosFileFault::Power::kInside;
    size_t reach = want;
    // A planned sector at or past the write's count leaves `reach` whole: all the bytes arrive
    // before the power goes.
    if (inside && plan.sector < call.Sectors()) {
        // Sectors are counted from the one that holds the position. For 1000 bytes at 700, sector
        // 1 gives an end of 1024, so 324 bytes arrive; sector 0 gives 512, which is before the
        // position, so none do.
        uint64_t end = ((uint64_t)h->pos / DurableFiles::kSector + plan.sector) * DurableFiles::kSector;
        reach = end > h->pos ? (size_t)std::min<uint64_t>(want, end - h->pos) : 0;
    }
    size_t off = 0;
    // The host may take fewer bytes than asked, so the rest is offered again from where it
    // stopped.
    while (off < reach) {
        ssize_t w = ::pwrite(h->fd, buf + off, reach - off, (off_t)h->pos + (off_t)off);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == ENOSPC) break;  // disk full: a short count, no error
        if (w < 0) return Leave(call, plan, dos_error::kWriteFault);
        if (w == 0) break;
        off += (size_t)w;
    }
    // What the directory would say had its entry gone out: the size the whole
    // write makes, even when the power cut it short.
    const uint64_t end = (uint64_t)h->pos + (inside ? want : off);
    // The last byte is at end - 1: a write that ends at 1024 touched sector 1, not 2. With nothing
    // written, the sector of the position is used.
    const uint64_t last = (end > h->pos ? end - 1 : h->pos) / DurableFiles::kSector;
    // A write within the file leaves its size alone, hence the larger of the two.
    durable_.Written(h->host_path, size, want ? std::optional<uint64_t>(last) : std::nullopt, std::max(size, end));
    // Must follow Written, so that this write is among those the power loss cuts or garbles. The
    // count, the free space and the position are left as they were.
    if (inside) return PowerOff(call, plan);
    *done = (uint16_t)off;
    // Charges the disk for the bytes that were really written, which after a short write are fewer
    // than asked.
    disk_.Resized(size, std::max<uint64_t>(size, (uint64_t)h->pos + off));
    h->pos += (uint32_t)off;
    return Leave(call, plan, 0);
}

uint16_t DosFiles::Seek(uint16_t handle, uint8_t origin, uint32_t offset, uint32_t* position) {
    Handle* h = Get(handle);
    if (!h) return dos_error::kInvalidHandle;
    const DosCall call = NamedCall(0x42, "seek", h->kind == Kind::kFile ? h->name : "");
    CallAction plan;
    if (!call.name.empty())
        if (uint16_t stop = Enter(call, &plan)) return stop;
    if (origin > 2) return Leave(call, plan, dos_error::kInvalidFunction);
    // A device has no position and answers 0 for any offset.
    if (h->kind != Kind::kFile) {
        *position = 0;
        return 0;
    }
    uint32_t base = 0;
    if (origin == 1) base = h->pos;
    if (origin == 2) {
        struct stat st;
        if (::fstat(h->fd, &st) != 0) return Leave(call, plan, dos_error::kReadFault);
        base = (uint32_t)st.st_size;
    }
    // From 100, an offset of FFFFFFF6h (-10) gives 90. A place before the start is accepted here
    // and refused by the next read or write; one past the end does not make the file longer by
    // itself.
    h->pos = base + offset;  // 32-bit arithmetic, as DOS's: a negative offset moves back
    *position = h->pos;
    return Leave(call, plan, 0);
}

uint16_t DosFiles::Delete(const std::string& name) {
    const DosCall call = NamedCall(0x41, "delete", CallName(name));
    CallAction plan;
    if (!call.name.empty())
        if (uint16_t stop = Enter(call, &plan)) return stop;
    Target t;
    if (uint16_t err = Resolve(name, &t)) return Leave(call, plan, err);
    // Returns without Leave, as a device's name is empty for the plan and was never counted.
    if (t.device != (int)DosDevice::kNone) return dos_error::kAccessDenied;
    if (!t.exists) return Leave(call, plan, dos_error::kFileNotFound);
    if (t.directory || t.read_only) return Leave(call, plan, dos_error::kAccessDenied);
    if (write_protected_) return Met(kWriting | kDirectoryArea, kWriteProtect);
    struct stat st;
    // Read while the name still exists; after the unlink there is nothing left to ask, and the
    // clusters could not be given back.
    uint64_t size = ::stat(t.host_path.c_str(), &st) == 0 ? (uint64_t)st.st_size : 0;
    if (::unlink(t.host_path.c_str()) != 0) return Leave(call, plan, dos_error::kAccessDenied);
    disk_.Resized(size, 0);
    durable_.Deleted(t.host_path);
    return Leave(call, plan, 0);
}

// The host keeps no archive bit, so a file always shows it, with read-only added when the owner
// may not write. *attributes is set on success alone.
uint16_t DosFiles::GetAttributes(const std::string& name, uint16_t* attributes) {
    const DosCall call = NamedCall(0x43, "attributes", CallName(name));
    CallAction plan;
    if (!call.name.empty())
        if (uint16_t stop = Enter(call, &plan)) return stop;
    Target t;
    if (uint16_t err = Resolve(name, &t)) return Leave(call, plan, err);
    if (t.device != (int)DosDevice::kNone) return dos_error::kFileNotFound;
    if (!t.exists) return Leave(call, plan, dos_error::kFileNotFound);
    *attributes = t.directory ? kDirectory : (uint16_t)(kArchive | (t.read_only ? kReadOnly : 0));
    return Leave(call, plan, 0);
}

uint16_t DosFiles::SetAttributes(const std::string& name, uint16_t attributes) {
    DosCall call = NamedCall(0x43, "attributes", CallName(name));
    call.writes = true;
    CallAction plan;
    if (!call.name.empty())
        if (uint16_t stop = Enter(call, &plan)) return stop;
    Target t;
    if (uint16_t err = Resolve(name, &t)) return Leave(call, plan, err);
    if (t.device != (int)DosDevice::kNone || !t.exists) return Leave(call, plan, dos_error::kFileNotFound);
    // The volume label and directory bits cannot be given to a file.
    if (t.directory || (attributes & 0x18)) return Leave(call, plan, dos_error::kAccessDenied);
    if (write_protected_) return Met(kWriting | kDirectoryArea, kWriteProtect);
    struct stat st;
    if (::stat(t.host_path.c_str(), &st) != 0) return Leave(call, plan, dos_error::kFileNotFound);
    mode_t mode = st.st_mode & 07777;
    // Read-only takes the write bit from owner, group and others; lifting it gives back the
    // owner's alone, the one Resolve looks at. Other attributes, such as hidden, are accepted and
    // not kept.
    mode = (attributes & kReadOnly) ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    if (::chmod(t.host_path.c_str(), mode) != 0) return Leave(call, plan, dos_error::kAccessDenied);
    return Leave(call, plan, 0);
}

uint16_t DosFiles::Rename(const std::string& from, const std::string& to) {
    DosCall call = NamedCall(0x56, "rename", CallName(from));
    call.to = CallName(to);
    CallAction plan;
    // One usable name is enough: a rename is counted even if its other name is refused or is a
    // device.
    if (!call.name.empty() || !call.to.empty())
        if (uint16_t stop = Enter(call, &plan)) return stop;
    Target old_t, new_t;
    if (uint16_t err = Resolve(from, &old_t)) return Leave(call, plan, err);
    if (old_t.device != (int)DosDevice::kNone) return Leave(call, plan, dos_error::kAccessDenied);
    if (!old_t.exists) return Leave(call, plan, dos_error::kFileNotFound);
    if (uint16_t err = Resolve(to, &new_t))
        return Leave(call, plan, err == dos_error::kFileNotFound ? dos_error::kPathNotFound : err);
    // The check for an existing target is needed because the host's rename would silently replace
    // it.
    if (new_t.device != (int)DosDevice::kNone || new_t.exists) return Leave(call, plan, dos_error::kAccessDenied);
    if (old_t.directory) return Leave(call, plan, dos_error::kAccessDenied);
    if (write_protected_) return Met(kWriting | kDirectoryArea, kWriteProtect);
    if (::rename(old_t.host_path.c_str(), new_t.host_path.c_str()) != 0)
        return Leave(call, plan, dos_error::kAccessDenied);
    // The size the directory holds moves along with the file, so a power loss after the rename
    // still finds it.
    durable_.Renamed(old_t.host_path, new_t.host_path);
    // Open handles must follow, or their close would clear the old path in durable_ and leave the
    // new one pending for good.
    for (Handle& h : handles_)
        if (h.kind == Kind::kFile && h.host_path == old_t.host_path) h.host_path = new_t.host_path;
    return Leave(call, plan, 0);
}

// Gathers the matches in one go and hands the list to searches_, so files made or deleted later do
// not change what FindNext returns.
uint16_t DosFiles::FindFirst(const std::string& raw, uint16_t attributes, uint8_t* dta) {
    std::vector<std::string> folders;
    std::string last, host_dir, pattern;
    if (ParseDosPath(raw, &folders, &last) != 0) return dos_error::kPathNotFound;
    if (uint16_t err = HostFolder(folders, &host_dir)) return err;
    if (ParseDosPattern(last, &pattern) != 0) return dos_error::kFileNotFound;
    std::vector<DosSearches::Match> found;
    // A search for the volume label alone finds nothing: the disk has none.
    if (attributes != 0x08) {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(host_dir.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string canonical;
                // Host files whose names do not fit DOS's form stay hidden, as do those named like
                // a device, which a program could not open as files.
                if (CanonicalDosName(e->d_name, &canonical) == 0 && DosPatternMatches(pattern, canonical) &&
                    DeviceForName(canonical) == DosDevice::kNone)
                    names.push_back(canonical);
            }
            ::closedir(d);
        }
        // The host lists a folder in no fixed order; sorting makes the search the same on every
        // run. Two host files may share one DOS name, which is then listed once.
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        for (const std::string& canonical : names) {
            // Looked up the way Resolve does it, so the size and attributes shown are those of the
            // file an open would reach.
            std::string host = FindHostEntry(host_dir, canonical);
            struct stat st;
            if (host.empty() || ::stat((host_dir + "/" + host).c_str(), &st) != 0) continue;
            DosSearches::Match m;
            m.name = canonical;
            if (S_ISDIR(st.st_mode)) {
                // Folders appear only when asked for. The other attribute bits do not filter
                // files.
                if (!(attributes & kDirectory)) continue;
                m.attributes = kDirectory;
            } else {
                m.attributes = (uint8_t)(kArchive | ((st.st_mode & S_IWUSR) ? 0 : kReadOnly));
                // The directory's size: a file written since its last close shows that close's.
                m.size = (uint32_t)durable_.DirectorySize(host_dir + "/" + host).value_or((uint64_t)st.st_size);
            }
            found.push_back(std::move(m));
        }
    }
    if (found.empty()) return dos_error::kFileNotFound;
    searches_.First(std::move(found), pattern, (uint8_t)attributes, dta);
    return 0;
}

// The DTA is the caller's only link to its search, so it must be the one that FindFirst filled.
uint16_t DosFiles::FindNext(uint8_t* dta) { return searches_.Next(dta) ? 0 : kNoMoreFiles; }

}  // namespace torlek::sim
