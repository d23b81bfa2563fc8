// The free space of DOS's disk, as INT 21h 36h reports it and as a write that
// grows a file uses it up. Without a planned size the disk is the host folder's
// file system: its free space is reported (no more than 36h can express) and
// the host's own limits hold. With one, the disk has that many bytes free at
// the start, in clusters of 512-byte sectors as a FAT disk of that size has
// them; a write that would need more clusters than are free writes what fits,
// as DOS does on a full disk, and a file cut or deleted gives its clusters back.
#ifndef TORLEK_SIM_DOS_DISK_H
#define TORLEK_SIM_DOS_DISK_H

#include <cstdint>
#include <optional>
#include <string>

namespace torlek::sim {

class DosDisk {
public:
    struct Answer {  // INT 21h 36h: AX, BX, CX, DX
        uint16_t sectors_per_cluster, free_clusters, bytes_per_sector, total_clusters;
    };

    // `reported`: what 36h says of the free space when it differs from what can
    // be written, as a compressed drive's estimate can (none: the free space).
    void Plan(std::optional<uint64_t> free_bytes, std::string host_dir,
              std::optional<uint64_t> reported = std::nullopt);
    Answer Space() const;
    // Of n bytes written at pos into a file of `size` bytes, how many fit.
    uint32_t Fits(uint64_t size, uint64_t pos, uint32_t n) const;
    // A file went from old_size to new_size bytes (0: created anew or deleted).
    void Resized(uint64_t old_size, uint64_t new_size);
    bool limited() const { return limited_; }

private:
    uint64_t Clusters(uint64_t bytes) const { return (bytes + cluster_ - 1) / cluster_; }

    bool limited_ = false;
    std::string host_dir_ = ".";
    uint64_t cluster_ = 512;
    uint64_t free_clusters_ = 0, total_clusters_ = 0;
    std::optional<uint64_t> reported_;  // clusters 36h reports free, when planned apart
};

}  // namespace torlek::sim

#endif
