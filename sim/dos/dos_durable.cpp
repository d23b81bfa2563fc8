/*
 * Tracks, by host path, the files whose directory entry lags behind their data, and rewrites the
 * host files to match when the power fails. Created and Written make or update an entry, Renamed
 * moves it, and a close, commit or delete drops it. PowerLost leaves a path without an entry as it
 * is.
 */
#include "sim/dos/dos_durable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace torlek::sim {

namespace {

// Opens a host file for writing even when DOS's read-only attribute (the
// owner-write bit) is set: the disk's own writes do not ask for it.
int OpenForDisk(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) return fd;
    // The host checks permissions at the open, so the mode can be put back at once and the
    // descriptor still writes.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    ::chmod(path.c_str(), st.st_mode | S_IWUSR);
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ::chmod(path.c_str(), st.st_mode & 07777);
    return fd;
}

}  // namespace

void DurableFiles::Created(const std::string& host_path) { pending_[host_path] = Pending{}; }

void DurableFiles::Written(const std::string& host_path, uint64_t size_before, std::optional<uint64_t> last_sector,
                           uint64_t size_after) {
    auto it = pending_.find(host_path);
    // The first write since a close fixes the directory's size; later ones keep it. A file of 100
    // bytes grown to 600 and then to 900 still has 100 there.
    if (it == pending_.end()) it = pending_.emplace(host_path, Pending{size_before, std::nullopt, 0}).first;
    if (last_sector) it->second.last_sector = last_sector;
    it->second.size_as_written = size_after;
}

void DurableFiles::Renamed(const std::string& from, const std::string& to) {
    auto it = pending_.find(from);
    if (it == pending_.end()) return;
    // Copied out first, since erasing the entry destroys what the iterator points to.
    Pending p = it->second;
    pending_.erase(it);
    pending_[to] = p;
}

std::optional<uint64_t> DurableFiles::DirectorySize(const std::string& host_path) const {
    auto it = pending_.find(host_path);
    if (it == pending_.end()) return std::nullopt;
    return it->second.directory_size;
}

void DurableFiles::Garble(uint64_t sector, uint8_t* bytes, size_t n) {
    // The sector number alone seeds this xorshift generator, which makes the bytes repeat from run
    // to run.
    uint32_t x = 0x9E3779B9u ^ (uint32_t)(sector * 0x85EBCA6Bu) ^ (uint32_t)(sector >> 32);
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = (uint8_t)(x >> 24);
    }
}

void DurableFiles::PowerLost(DosFileFault::Tail tail) const {
    for (const auto& [path, p] : pending_) {
        int fd = OpenForDisk(path);
        if (fd < 0) continue;  // gone from the host folder
        if (tail == DosFileFault::Tail::kCut) {
            (void)!::ftruncate(fd, (off_t)p.directory_size);
        } else {
            (void)!::ftruncate(fd, (off_t)p.size_as_written);
            // A later cut can leave the last sector beyond the end, and writing there would make
            // the file grow again.
            if (p.last_sector && *p.last_sector * kSector < p.size_as_written) {
                uint64_t start = *p.last_sector * kSector;
                size_t n = (size_t)std::min<uint64_t>(kSector, p.size_as_written - start);
                std::vector<uint8_t> bytes(n);
                Garble(*p.last_sector, bytes.data(), n);
                (void)!::pwrite(fd, bytes.data(), n, (off_t)start);
            }
        }
        ::close(fd);
    }
}

}  // namespace torlek::sim
