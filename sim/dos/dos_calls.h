// The numbering of DOS's file calls for the profile's faults and the run's
// trace: each call on a file (3Ch, 3Dh, 3Eh, 3Fh, 40h, 41h, 42h, 43h, 56h,
// 68h) is counted by every fault entry and by the trace whose name pattern
// matches its file, from 1 in the run; the n-th call of an entry meets what
// the entry plans (a power loss or a disk error). A handle's calls count
// against the name it was opened or created with.
//
// A call DOS makes again after the program's INT 24h handler ran (torlek-emu
// runs that handler as guest code and then serves the call anew) must not be
// counted twice: ForgetCall takes back what the call being served counted.
#ifndef TORLEK_SIM_DOS_CALLS_H
#define TORLEK_SIM_DOS_CALLS_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/board/profile.h"

namespace torlek::sim {

// One file call as the plan and the trace see it.
struct DosCall {
    uint8_t ah = 0;
    const char* what = "";  // "create", "open", "close", "read", "write", "seek", ...
    std::string name;       // the file's 8.3 name
    std::string to;         // rename: the new 8.3 name
    bool writes = false;    // it changes the disk (INT 24h's write bit at a disk error)
    bool io = false;        // read, write: the position and the count asked
    uint32_t pos = 0;
    uint16_t bytes = 0;
    // A write's 512-byte sectors of the file: floor(pos/512) .. floor((pos+bytes-1)/512).
    uint32_t Sectors() const { return bytes ? (uint32_t)(((uint64_t)pos + bytes - 1) / 512 - pos / 512 + 1) : 0; }
};

// What the plan makes of a call.
struct CallAction {
    DosFileFault::Power power = DosFileFault::Power::kNone;
    uint32_t sector = 0;
    DosFileFault::Tail tail = DosFileFault::Tail::kCut;
    DiskError error = DiskError::kNone;
    uint32_t number = 0;   // the call's number for the entry that acts
    std::string pattern;   // that entry's name
};

class DosCallPlan {
public:
    // The entries with a `call` act here; the others are left to the opens.
    void Plan(const std::vector<DosFileFault>& faults, std::string trace);
    // A call DOS begins to serve: what ForgetCall may take back starts here.
    void BeginCall() { undo_.counted = false; }
    // Counts the call; the first entry that acts at it decides what happens.
    CallAction Count(const DosCall& call);
    void ForgetCall();

    bool tracing() const { return !trace_pattern_.empty(); }
    // The report's "calls": one object per traced call, in order.
    nlohmann::json Trace() const;

private:
    static bool Matches(const std::string& pattern, const DosCall& call);

    struct Entry {
        DosFileFault fault;
        std::string pattern;  // ParseDosPattern's
        uint32_t seen = 0;
    };
    std::vector<Entry> entries_;
    std::string trace_pattern_;
    uint32_t traced_ = 0;
    nlohmann::json trace_ = nlohmann::json::array();
    uint64_t not_listed_ = 0;
    struct Undo {
        bool counted = false;
        std::vector<uint32_t> seen;
        uint32_t traced = 0;
        size_t trace_size = 0;
        uint64_t not_listed = 0;
    } undo_;
};

}  // namespace torlek::sim

#endif
