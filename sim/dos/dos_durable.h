// What a FAT disk holds of a file at a power loss. DOS writes a file's data
// sectors in place as the program writes, but its size (the directory entry)
// only at a close or a commit: a file written since then, or created and not
// closed, has in its directory the size of that close or commit (0 for a new
// file). This keeps, for each such file of the host folder, what the
// directory holds, and at a power loss puts the host files in that state.
#ifndef TORLEK_SIM_DOS_DURABLE_H
#define TORLEK_SIM_DOS_DURABLE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "sim/board/profile.h"

namespace torlek::sim {

class DurableFiles {
public:
    static constexpr uint64_t kSector = 512;

    // A file created (or emptied by a create): its directory entry says 0 bytes.
    void Created(const std::string& host_path);
    // A write (40h, CX = 0 included) of a file of `size_before` bytes, that
    // leaves it `size_after` bytes long; `last_sector` the last sector of the
    // file it touched (none for CX = 0).
    void Written(const std::string& host_path, uint64_t size_before, std::optional<uint64_t> last_sector,
                 uint64_t size_after);
    // A close or a commit: the size and the bytes are on the disk.
    void Durable(const std::string& host_path) { pending_.erase(host_path); }
    void Deleted(const std::string& host_path) { pending_.erase(host_path); }
    void Renamed(const std::string& from, const std::string& to);
    // The size its directory entry holds, when it differs from the file's
    // (a file written since its last close or commit).
    std::optional<uint64_t> DirectorySize(const std::string& host_path) const;

    // The power fails: kCut, each file written since its last close or commit
    // is cut (or filled out with zeros) to its directory's size; kAhead, each
    // keeps the size as written and the last sector its writes touched holds
    // other bytes.
    void PowerLost(DosFileFault::Tail tail) const;

    // The bytes a sector holds that DOS did not write (the same every run).
    static void Garble(uint64_t sector, uint8_t* bytes, size_t n);

private:
    struct Pending {
        uint64_t directory_size = 0;
        std::optional<uint64_t> last_sector;
        uint64_t size_as_written = 0;
    };
    std::map<std::string, Pending> pending_;
};

}  // namespace torlek::sim

#endif
