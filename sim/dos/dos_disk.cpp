/*
 * Keeps the disk's free space in clusters and answers from it how much of a write has room. Plan
 * sets the cluster size and the free count; Fits then measures without taking anything and Resized
 * does the taking, so a write needs both. With no planned size Fits lets all bytes through,
 * Resized does nothing, and Space asks the host's file system anew.
 */
#include "sim/dos/dos_disk.h"

#include <algorithm>
#include <sys/statvfs.h>

namespace torlek::sim {

namespace {

constexpr uint64_t kSector = 512;

// The smallest cluster (a power of two sectors, at most 64) that counts `bytes`
// in no more than 65535 clusters, as FAT formats choose it.
uint64_t ClusterFor(uint64_t bytes) {
    // For 40,000,000 bytes one sector would give 78125 clusters, so two are taken: 39062 clusters
    // of 1024 bytes.
    uint64_t spc = 1;
    while (spc < 64 && bytes / (kSector * spc) > 0xFFFF) spc *= 2;
    return kSector * spc;
}

}  // namespace

void DosDisk::Plan(std::optional<uint64_t> free_bytes, std::string host_dir, std::optional<uint64_t> reported) {
    host_dir_ = host_dir.empty() ? "." : std::move(host_dir);
    limited_ = free_bytes.has_value();
    if (!limited_) return;
    cluster_ = ClusterFor(std::max(*free_bytes, reported.value_or(0)));
    free_clusters_ = total_clusters_ = *free_bytes / cluster_;
    if (reported) reported_ = *reported / cluster_;
}

DosDisk::Answer DosDisk::Space() const {
    uint64_t cluster = cluster_, free = reported_.value_or(free_clusters_), total = total_clusters_;
    if (!limited_) {
        struct statvfs vfs;
        uint64_t bytes = 0, size = 0;
        if (::statvfs(host_dir_.c_str(), &vfs) == 0) {
            bytes = (uint64_t)vfs.f_bavail * vfs.f_frsize;
            size = (uint64_t)vfs.f_blocks * vfs.f_frsize;
        }
        cluster = ClusterFor(size);
        free = bytes / cluster;
        total = size / cluster;
    }
    return Answer{(uint16_t)(cluster / kSector), (uint16_t)std::min<uint64_t>(free, 0xFFFF), (uint16_t)kSector,
                  (uint16_t)std::min<uint64_t>(std::max(total, free), 0xFFFF)};
}

uint32_t DosDisk::Fits(uint64_t size, uint64_t pos, uint32_t n) const {
    if (!limited_) return n;
    // The slack in the file's last cluster counts as room: 700 bytes in 512-byte clusters hold
    // two, and with one more free the end is 1536, so 1000 bytes at 700 are cut to 836.
    uint64_t end = (Clusters(size) + free_clusters_) * cluster_;  // the file's last byte that can be had
    if (pos + n <= std::max(end, size)) return n;
    return pos >= end ? 0 : (uint32_t)(end - pos);
}

void DosDisk::Resized(uint64_t old_size, uint64_t new_size) {
    if (!limited_) return;
    uint64_t before = Clusters(old_size), after = Clusters(new_size);
    if (after >= before) free_clusters_ -= std::min(after - before, free_clusters_);
    else free_clusters_ += before - after;
}

}  // namespace torlek::sim
