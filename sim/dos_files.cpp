/*
 * Carries out DOS file calls on host files below one folder. Calls that take a path go through
 * Resolve, which finds the host entry or a device; calls that take a handle go through Get, and
 * NewHandle fills the table between them. The position lives in the handle and is passed to each
 * host read or write. Planned faults are attached when a file is opened or created and take effect
 * in Read and Write, while changes of size made by the program are passed to the disk's cluster
 * count.
 */
#include "sim/dos_files.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/dos_arena.h"
#include "sim/dos_names.h"

namespace torlek::sim {

namespace {

// INT 24h's AH: the write bit and the disk area.
constexpr uint8_t kWriting = 0x01;
// The area sits in bits 1-2, so a failed data write gives 6 | 1 = 7.
constexpr uint8_t kDirectoryArea = 2 << 1;
constexpr uint8_t kDataArea = 3 << 1;
constexpr uint8_t kWriteProtect = (uint8_t)DiskError::kWriteProtected;

// The largest file DOS's FAT16 holds; a write beyond it finds the disk full.
constexpr uint64_t kMaxFileSize = 0x7FFFFFFFu;

// Yields 0 when the size cannot be read.
uint64_t HostSize(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? (uint64_t)st.st_size : 0;
}

}  // namespace

// The five standard handles are filled in without a check, so `max_handles` must be at least 5.
DosFiles::DosFiles(std::string dir, unsigned max_handles) : dir_(std::move(dir)), handles_(max_handles) {
    if (dir_.empty()) dir_ = ".";
    handles_[0].kind = handles_[1].kind = handles_[2].kind = Kind::kConsole;
    handles_[3].kind = handles_[4].kind = Kind::kNull;
    for (int i = 0; i < 5; ++i) handles_[i].access = 2;
}

// Devices hold fd -1 and have nothing to close.
DosFiles::~DosFiles() {
    for (Handle& h : handles_)
        if (h.fd >= 0) ::close(h.fd);
}

DosFiles::Kind DosFiles::KindOf(uint16_t handle) const {
    return handle < handles_.size() ? handles_[handle].kind : Kind::kFree;
}

// Free and out-of-range handles both give nullptr, which the callers turn into kInvalidHandle. The
// pointer stays good because the table keeps the size it got in the constructor.
DosFiles::Handle* DosFiles::Get(uint16_t handle) {
    if (handle >= handles_.size() || handles_[handle].kind == Kind::kFree) return nullptr;
    return &handles_[handle];
}

// A missing file is not an error here: the result is 0 with `exists` false and the path the file
// would have, which Create needs. Callers that need the file must test `exists`, and must test
// `device` first, since a device leaves the host path empty.
uint16_t DosFiles::Resolve(const std::string& name, Target* t) const {
    std::vector<std::string> folders;
    std::string last;
    if (uint16_t err = ParseDosPath(name, &folders, &last)) return err;
    // DOS walks the folders first: a missing one is "path not found" whatever
    // the last part is.
    std::string host_dir = dir_;
    for (const std::string& folder : folders) {
        std::string entry = FindHostEntry(host_dir, folder);
        struct stat st;
        if (entry.empty() || ::stat((host_dir + "/" + entry).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return dos_error::kPathNotFound;
        host_dir += "/" + entry;
    }
    std::string canonical;
    if (uint16_t err = CutDosName(last, &canonical)) return err;
    // Comes after the folder walk, so a device name behind a missing folder is still "path not
    // found".
    t->device = (int)DeviceForName(canonical);
    if (t->device != (int)DosDevice::kNone) return 0;
    std::string host = FindHostEntry(host_dir, canonical);
    t->exists = !host.empty();
    // An existing file is reached by the name the host has for it; the canonical name is used only
    // for a file yet to be made.
    t->host_path = host_dir + "/" + (t->exists ? host : canonical);
    if (t->exists) {
        struct stat st;
        if (::stat(t->host_path.c_str(), &st) != 0) {
            t->exists = false;
        } else {
            t->directory = S_ISDIR(st.st_mode);
            t->read_only = !(st.st_mode & S_IWUSR);
        }
    }
    return 0;
}

void DosFiles::Plan(bool write_protected, std::vector<DosFileFault> faults) {
    write_protected_ = write_protected;
    faults_ = std::move(faults);
}

// Counts this open even if the host then refuses it. Every matching fault is applied in list
// order, and the lowest read end wins.
uint32_t DosFiles::BeforeOpen(const std::string& canonical, const Target& t) {
    uint32_t n = ++opens_[canonical];
    uint32_t read_end = 0xFFFFFFFFu;
    for (const DosFileFault& f : faults_) {
        std::string want;
        if (CanonicalDosName(f.name, &want) != 0 || want != canonical) continue;
        // An `open` of 0 matches every open.
        if (f.open != 0 && f.open != n) continue;
        // Passing an error_code keeps the filesystem calls from throwing; a change that fails is
        // passed over.
        std::error_code ec;
        if (f.set_size) std::filesystem::resize_file(t.host_path, f.size, ec);
        if (!f.copy.empty()) {
            std::string from;
            if (CanonicalDosName(f.copy, &from) == 0) {
                // The source of the copy is looked up in the root folder, whatever folder the
                // target is in.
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

// Unlike BeforeOpen, this counts creates too, and only calls that got a handle: after one Create,
// the first Open is number 2 here but number 1 there. The first matching fault that has an error
// is the one used.
void DosFiles::PlannedError(const std::string& canonical, Handle* h) {
    uint32_t n = ++handles_made_[canonical];
    for (const DosFileFault& f : faults_) {
        if (f.error == DiskError::kNone) continue;
        std::string want;
        if (CanonicalDosName(f.name, &want) != 0 || want != canonical) continue;
        if (f.open != 0 && f.open != n) continue;
        h->error = f.error;
        h->error_at = f.at;
        return;
    }
}

// Gives out the lowest free handle, as DOS does, so a program that closes handle 1 gets it back
// from its next open. Takes over `fd`: when the table is full, it is closed here.
uint16_t DosFiles::NewHandle(Kind kind, int fd, uint8_t access, uint16_t* handle) {
    for (uint16_t i = 0; i < handles_.size(); ++i)
        if (handles_[i].kind == Kind::kFree) {
            handles_[i] = Handle{kind, fd, access, 0};
            *handle = i;
            return 0;
        }
    if (fd >= 0) ::close(fd);
    return dos_error::kTooManyOpenFiles;
}

uint16_t DosFiles::Create(const std::string& name, uint16_t attributes, uint16_t* handle) {
    Target t;
    if (uint16_t err = Resolve(name, &t)) return err == dos_error::kFileNotFound ? dos_error::kPathNotFound : err;
    // Devices are settled before the attribute and write-protect checks, which concern only the
    // disk.
    if (t.device == (int)DosDevice::kConsole) return NewHandle(Kind::kConsole, -1, 2, handle);
    if (t.device == (int)DosDevice::kNull) return NewHandle(Kind::kNull, -1, 2, handle);
    if (attributes & 0x18) return dos_error::kAccessDenied;  // volume label, directory
    if (write_protected_) return Met(kWriting | kDirectoryArea, kWriteProtect);
    if (t.exists && (t.directory || t.read_only)) return dos_error::kAccessDenied;
    // Check for a free handle before the file is touched.
    bool free_handle = false;
    for (const Handle& h : handles_) free_handle |= h.kind == Kind::kFree;
    // Without this, O_TRUNC would empty an existing file and the call would then fail for want of
    // a handle.
    if (!free_handle) return dos_error::kTooManyOpenFiles;
    struct stat old;
    // Must be read before the open below truncates the file, or its clusters would never be given
    // back.
    const uint64_t old_size = t.exists && ::stat(t.host_path.c_str(), &old) == 0 ? (uint64_t)old.st_size : 0;
    int fd = ::open(t.host_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return errno == ENOENT ? dos_error::kPathNotFound : dos_error::kAccessDenied;
    disk_.Resized(old_size, 0);  // an existing file is emptied
    if (attributes & kReadOnly) {
        struct stat st;
        // Done after the open, so this handle can still write to the file while later opens for
        // writing are refused.
        if (::fstat(fd, &st) == 0) ::fchmod(fd, st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
    }
    uint16_t err = NewHandle(Kind::kFile, fd, 2, handle);
    if (!err) {
        std::string canonical;
        CanonicalDosName(name, &canonical);
        PlannedError(canonical, &handles_[*handle]);
    }
    return err;
}

uint16_t DosFiles::Open(const std::string& name, uint8_t mode, uint16_t* handle) {
    // Only the access bits count; the sharing bits of the mode are ignored.
    uint8_t access = mode & 0x07;
    if (access > 2) return dos_error::kInvalidAccess;
    Target t;
    if (uint16_t err = Resolve(name, &t)) return err;
    if (t.device == (int)DosDevice::kConsole) return NewHandle(Kind::kConsole, -1, access, handle);
    if (t.device == (int)DosDevice::kNull) return NewHandle(Kind::kNull, -1, access, handle);
    if (!t.exists) return dos_error::kFileNotFound;
    if (t.directory) return dos_error::kAccessDenied;
    if (t.read_only && access != 0) return dos_error::kAccessDenied;
    if (write_protected_ && access != 0) return Met(kWriting | kDirectoryArea, kWriteProtect);
    // The faults name a file, wherever the program's path leads to it.
    std::vector<std::string> folders;
    std::string last, canonical;
    if (ParseDosPath(name, &folders, &last) == 0) CutDosName(last, &canonical);
    // Has to run before the host open, since it may resize or replace the file that the handle
    // will read.
    uint32_t read_end = BeforeOpen(canonical, t);
    // Indexed by `access`, which was limited to 0-2 above.
    static const int kFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};
    int fd = ::open(t.host_path.c_str(), kFlags[access] | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? dos_error::kFileNotFound : dos_error::kAccessDenied;
    uint16_t err = NewHandle(Kind::kFile, fd, access, handle);
    if (!err) {
        handles_[*handle].read_end = read_end;
        PlannedError(canonical, &handles_[*handle]);
    }
    return err;
}

// Resetting the slot to a default Handle marks it free and drops its planned error and read end.
// The standard handles can be closed in the same way.
uint16_t DosFiles::Close(uint16_t handle) {
    Handle* h = Get(handle);
    if (!h) return dos_error::kInvalidHandle;
    if (h->fd >= 0) ::close(h->fd);
    *h = Handle{};
    return 0;
}

uint16_t DosFiles::Read(uint16_t handle, uint8_t* buf, uint16_t n, uint16_t* got) {
    *got = 0;
    Handle* h = Get(handle);
    if (!h) return dos_error::kInvalidHandle;
    if (h->access == 1) return dos_error::kAccessDenied;
    if (h->kind != Kind::kFile) return 0;  // a device with nothing to give
    // Positions above 7FFFFFFFh stand for negative ones left by Seek.
    if (h->pos > kMaxFileSize) return dos_error::kReadFault;  // before the start of the file
    // The whole call fails and no byte is delivered, not even those before `error_at`. With the
    // error at 512 and the position at 500, reading 12 bytes works and reading 13 fails. The sum
    // is 64-bit so that it cannot wrap.
    if (h->error != DiskError::kNone && n && (uint64_t)h->pos + n > h->error_at)
        return Met(kDataArea, (uint8_t)h->error);
    if (h->pos >= h->read_end) return 0;
    // With a read end of 1000 and the position at 900, a request for 200 becomes 100.
    if (n > h->read_end - h->pos) n = (uint16_t)(h->read_end - h->pos);
    ssize_t r;
    do r = ::pread(h->fd, buf, n, h->pos);
    while (r < 0 && errno == EINTR);
    // The position has not moved yet, so a failed read leaves it where it was.
    if (r < 0) return dos_error::kReadFault;
    *got = (uint16_t)r;
    h->pos += (uint32_t)r;
    return 0;
}

uint16_t DosFiles::Write(uint16_t handle, const uint8_t* buf, uint16_t n, uint16_t* done) {
    *done = 0;
    Handle* h = Get(handle);
    if (!h) return dos_error::kInvalidHandle;
    if (h->access == 0) return dos_error::kAccessDenied;
    // Devices take everything and report it as written.
    if (h->kind != Kind::kFile) {
        *done = n;
        return 0;
    }
    if (h->pos > kMaxFileSize) return dos_error::kWriteFault;
    // A write of 0 bytes changes the size at the position, so it is counted as touching one byte:
    // it fails when the position is at `error_at` or beyond.
    if (h->error != DiskError::kNone && (uint64_t)h->pos + (n ? n : 1) > h->error_at)
        return Met(kWriting | kDataArea, (uint8_t)h->error);
    // Measured before the file changes, as the old size for Resized; an unlimited disk does not
    // use it.
    const uint64_t size = disk_.limited() ? HostSize(h->fd) : 0;
    if (n == 0) {
        // Cuts the file or extends it, depending on which side of its end the position lies.
        if (::ftruncate(h->fd, h->pos) != 0) return dos_error::kWriteFault;
        disk_.Resized(size, h->pos);
        return 0;
    }
    uint64_t room = kMaxFileSize - h->pos;
    size_t want = n > room ? (size_t)room : n;
    want = disk_.Fits(size, h->pos, (uint32_t)want);  // a full disk takes what fits
    size_t off = 0;
    // The host may take fewer bytes than asked, so the rest is offered again.
    while (off < want) {
        ssize_t w = ::pwrite(h->fd, buf + off, want - off, (off_t)h->pos + (off_t)off);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == ENOSPC) break;  // disk full: a short count, no error
        if (w < 0) return dos_error::kWriteFault;
        if (w == 0) break;
        off += (size_t)w;
    }
    *done = (uint16_t)off;
    // The max keeps an overwrite inside the file from being counted as a shrink.
    disk_.Resized(size, std::max<uint64_t>(size, (uint64_t)h->pos + off));
    h->pos += (uint32_t)off;
    return 0;
}

// Moves only the stored position: the file does not grow, and a position past its end is accepted.
uint16_t DosFiles::Seek(uint16_t handle, uint8_t origin, uint32_t offset, uint32_t* position) {
    Handle* h = Get(handle);
    if (!h) return dos_error::kInvalidHandle;
    if (origin > 2) return dos_error::kInvalidFunction;
    if (h->kind != Kind::kFile) {
        *position = 0;
        return 0;
    }
    uint32_t base = 0;
    if (origin == 1) base = h->pos;
    if (origin == 2) {
        struct stat st;
        if (::fstat(h->fd, &st) != 0) return dos_error::kReadFault;
        base = (uint32_t)st.st_size;
    }
    // From base 100, an offset of FFFFFF9Ch (-100) gives 0, and one less gives FFFFFFFFh, which
    // Read and Write refuse.
    h->pos = base + offset;  // 32-bit arithmetic, as DOS's: a negative offset moves back
    *position = h->pos;
    return 0;
}

uint16_t DosFiles::Delete(const std::string& name) {
    Target t;
    if (uint16_t err = Resolve(name, &t)) return err;
    if (t.device != (int)DosDevice::kNone) return dos_error::kAccessDenied;
    if (!t.exists) return dos_error::kFileNotFound;
    if (t.directory || t.read_only) return dos_error::kAccessDenied;
    if (write_protected_) return Met(kWriting | kDirectoryArea, kWriteProtect);
    struct stat st;
    // Taken before the unlink, because the path has no size afterwards; the clusters are given
    // back only once the file is gone.
    uint64_t size = ::stat(t.host_path.c_str(), &st) == 0 ? (uint64_t)st.st_size : 0;
    if (::unlink(t.host_path.c_str()) != 0) return dos_error::kAccessDenied;
    disk_.Resized(size, 0);
    return 0;
}

// Files always show the archive bit, and device names are reported as not found.
uint16_t DosFiles::GetAttributes(const std::string& name, uint16_t* attributes) {
    Target t;
    if (uint16_t err = Resolve(name, &t)) return err;
    if (t.device != (int)DosDevice::kNone) return dos_error::kFileNotFound;
    if (!t.exists) return dos_error::kFileNotFound;
    *attributes = t.directory ? kDirectory : (uint16_t)(kArchive | (t.read_only ? kReadOnly : 0));
    return 0;
}

// Only the read-only bit has an effect on the host file. Hidden, system and archive are accepted
// and not stored, so GetAttributes will not return them.
uint16_t DosFiles::SetAttributes(const std::string& name, uint16_t attributes) {
    Target t;
    if (uint16_t err = Resolve(name, &t)) return err;
    if (t.device != (int)DosDevice::kNone || !t.exists) return dos_error::kFileNotFound;
    if (t.directory || (attributes & 0x18)) return dos_error::kAccessDenied;
    if (write_protected_) return Met(kWriting | kDirectoryArea, kWriteProtect);
    struct stat st;
    if (::stat(t.host_path.c_str(), &st) != 0) return dos_error::kFileNotFound;
    mode_t mode = st.st_mode & 07777;
    // Setting read-only takes write permission from everyone, but clearing it returns only the
    // owner's: 0664 becomes 0444 and then 0644.
    mode = (attributes & kReadOnly) ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    if (::chmod(t.host_path.c_str(), mode) != 0) return dos_error::kAccessDenied;
    return 0;
}

}  // namespace torlek::sim
