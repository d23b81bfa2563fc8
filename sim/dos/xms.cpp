/*
 * Simulates an extended memory (XMS) driver and a bare expanded memory (EMS) manager for the
 * program. Configure reads the profile, and Install builds the pool of free memory and registers
 * the entry point, which the program finds through INT 2Fh. Call then dispatches on AH and works
 * on two shared structures: free_, the extents sorted by address, and blocks_, the handle table.
 * Allocate moves space from the first to the second and Release gives it back. Errors go through
 * Fail, which answers the program and records the reason, and Finish writes the counts, failures
 * and leftover blocks to the report.
 */
#include "sim/dos/xms.h"

#include <algorithm>
#include <cstdio>

#include "sim/board/board.h"
#include "sim/board/layout.h"
#include "sim/board/profile.h"

namespace torlek::sim {

namespace {

// Calls by function number, as {"0Bh": n, ...}, the functions never called left out.
nlohmann::json CallCounts(const std::array<uint64_t, 256>& counts) {
    // Starts as an empty object, so a run without calls reports {} and not null.
    nlohmann::json calls = nlohmann::json::object();
    char key[8];
    for (unsigned f = 0; f < counts.size(); ++f)
        if (counts[f]) {
            std::snprintf(key, sizeof key, "%02Xh", f);
            calls[key] = counts[f];
        }
    return calls;
}

constexpr size_t kMaxListed = 256;
// Four bytes of length, then a two-byte handle and a four-byte offset for each end: 4 + 6 + 6.
constexpr uint32_t kMoveSize = 16;
// FFFF0h + FFFFh is 10FFEFh, the last byte reached, so this bound is exclusive.
constexpr uint32_t kRealModeEnd = 0x10FFF0;  // FFFF:FFFF + 1, the end of what handle 0 reaches

// Little-endian, so the bytes 00 10 00 00 give 1000h. Each byte is widened before its shift; as a
// plain int, a top byte of 80h or more would be shifted into the sign bit.
uint32_t Get32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint16_t Get16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

// The field is either empty, for the section itself, or starts with its own dot, as in ".handles".
[[noreturn]] void Bad(const std::string& field, const std::string& what) {
    throw ProfileError("board profile: field \"xms" + field + "\": " + what);
}

struct Span {
    uint64_t lo, hi;  // [lo, hi) in KB
};

// Leaves the spans sorted, non-empty and apart from each other, which the cutting in BuildPool
// depends on. [640, 1024) and [0, 640) become the single span [0, 1024).
void Merge(std::vector<Span>* v) {
    std::sort(v->begin(), v->end(), [](const Span& a, const Span& b) { return a.lo < b.lo; });
    std::vector<Span> out;
    for (const Span& s : *v) {
        // Rounding to whole KB can leave a small range with its end at or below its start.
        if (s.lo >= s.hi) continue;
        // Spans that only touch are joined too. The max keeps the longer end when a span lies
        // inside the one before it.
        if (!out.empty() && s.lo <= out.back().hi) out.back().hi = std::max(out.back().hi, s.hi);
        else out.push_back(s);
    }
    *v = std::move(out);
}

}  // namespace

// No section or null leaves the driver out, a boolean switches it on or off with the settings as
// they are, and an object switches it on and overrides the fields it names.
void XmsDriver::Configure(const BoardProfile& profile, const nlohmann::json* section) {
    present_ = false;
    // DOS loaded high took the HMA and the global enable of the gate.
    hma_used_ = global_a20_ = profile.dos_in_hma;
    if (!section || section->is_null()) return;
    if (section->is_boolean()) {
        present_ = section->get<bool>();
        return;
    }
    if (!section->is_object()) Bad("", "must be true, false, null or an object");
    present_ = true;
    for (auto it = section->begin(); it != section->end(); ++it) {
        const std::string& k = it.key();
        const std::string f = "xms." + k;
        if (k == "handles") {
            handles_ = (unsigned)ProfileNumber(it.value(), f, 255);
            // ProfileNumber is given just the upper bound, so zero is refused here. Without a
            // handle, no allocation could succeed.
            if (handles_ == 0) Bad("." + k, "must be from 1 to 255");
        } else if (k == "hma") {
            hma_ = ProfileBool(it.value(), f);
        } else if (k == "revision") {
            revision_ = (uint16_t)ProfileNumber(it.value(), f, 0xFFFF);
        } else if (k == "free_kb") {
            limit_kb_ = (uint32_t)ProfileNumber(it.value(), f, 0xFFFFFFFFu);
        } else if (k == "comment") {
            // Checked to be a string and then dropped.
            ProfileString(it.value(), f);
        } else {
            // Unknown names are refused so that a misspelt field does not quietly leave its
            // default in force.
            Bad("." + k, "unknown field (known: handles, hma, revision, free_kb, comment)");
        }
    }
}

// Builds free_ from the usable ranges minus the reserved ones, clipped to the pool's start, the
// installed memory and the configured limit. Working upward through sorted spans leaves free_
// sorted by address, as Allocate and Release need it.
void XmsDriver::BuildPool(Board& board) {
    const BoardProfile& p = board.profile();
    uint64_t mem_kb = board.mem().size() / 1024;
    std::vector<Span> usable, reserved;
    if (p.e820) {
        for (const MemoryRange& m : p.memory_map) {
            uint64_t end = m.base + m.length;  // the profile keeps it below 2^64
            // Usable ranges shrink to whole KB and reserved ones grow. If the border between them
            // lies at 1024.5 KB, usable memory above it starts at 1025, and a reserved range above
            // it starts at 1024, so no partly reserved KB gets into the pool.
            if (m.type == MemoryRange::kUsable) usable.push_back({(m.base + 1023) / 1024, end / 1024});
            else reserved.push_back({m.base / 1024, (end + 1023) / 1024});
        }
    } else {
        usable.push_back({0, mem_kb});
    }
    Merge(&usable);
    Merge(&reserved);
    // Counts down across all the extents, so free_kb limits the pool as a whole and the lowest
    // addresses are used first. At 0 nothing more is added.
    uint64_t limit = limit_kb_;
    free_.clear();
    for (const Span& u : usable) {
        uint64_t lo = std::max<uint64_t>(u.lo, kPoolStart / 1024), hi = std::min<uint64_t>(u.hi, mem_kb);
        // Cut out every reserved range: the map's word wins over an overlapping usable one.
        for (const Span& r : reserved) {
            if (lo >= hi || limit == 0) break;
            if (r.hi <= lo || r.lo >= hi) continue;
            // The part below the reserved range becomes an extent, and lo then jumps past the
            // range. With lo 1088, hi 4096 and [2048, 2304) reserved, the extents are 960 KB at
            // 1088 and, from the code after the loop, 1792 KB at 2304.
            if (r.lo > lo) {
                uint64_t n = std::min<uint64_t>(r.lo - lo, limit);
                free_.push_back({(uint32_t)lo, (uint32_t)n});
                limit -= n;
            }
            lo = std::max(lo, r.hi);
        }
        if (lo < hi && limit) {
            uint64_t n = std::min<uint64_t>(hi - lo, limit);
            free_.push_back({(uint32_t)lo, (uint32_t)n});
            limit -= n;
        }
    }
}

void XmsDriver::Install(Board& board) {
    // With no driver, neither the entry point nor the INT 2Fh answer is registered, so the
    // program's query is not answered from here.
    if (!present_) return;
    BuildPool(board);
    // The table gets its full size once and does not grow later, so a Block pointer from Find
    // stays valid during a call.
    blocks_.assign(handles_, Block{});
    entry_ = board.AddFarEntry("XMS driver", [this, &board](CpuRegs& r) { Call(board, r); });
    uint32_t entry = entry_;
    // Handles the installation check (AL=80h) and the request for the entry point (ES:BX), and
    // returns false for other queries to show they are not its own. The address is held with the
    // segment in its high half.
    board.ChainInterruptService(0x2F, [entry](CpuRegs& r) {
        if (r.ax() == 0x4300) {
            r.set_al(0x80);
            return true;
        }
        if (r.ax() == 0x4310) {
            r.es = (uint16_t)(entry >> 16);
            r.set_bx((uint16_t)entry);
            return true;
        }
        return false;
    });
}

// Turns a handle back into its table index, the reverse of HandleOf: kHandleBase + 2 * kHandleStep
// is slot 2. A value below the base, between two steps, past the table or for an unused slot gives
// null, so callers have one test for a bad handle.
XmsDriver::Block* XmsDriver::Find(uint16_t handle) {
    if (handle < kHandleBase || (handle - kHandleBase) % kHandleStep) return nullptr;
    size_t i = (handle - kHandleBase) / kHandleStep;
    return i < blocks_.size() && blocks_[i].used ? &blocks_[i] : nullptr;
}

uint32_t XmsDriver::LargestFreeKb() const {
    uint32_t m = 0;
    for (const Extent& e : free_) m = std::max(m, e.size_kb);
    return m;
}

uint32_t XmsDriver::TotalFreeKb() const {
    uint64_t t = 0;
    for (const Extent& e : free_) t += e.size_kb;
    return (uint32_t)std::min<uint64_t>(t, UINT32_MAX);
}

// Sets AX to 0 and the error in BL, and leaves DX as it was. The first 256 failures are kept with
// their reasons and later ones are only counted, so a program that keeps failing cannot make the
// report grow without end.
void XmsDriver::Fail(CpuRegs& r, uint8_t function, uint8_t error, std::string reason) {
    r.set_ax(0);
    r.set_bl(error);
    if (failures_.size() < kMaxListed) failures_.push_back(Failure{function, error, std::move(reason)});
    else ++failures_not_listed_;
}

void XmsDriver::Call(Board& board, CpuRegs& r) {
    uint8_t fn = r.ah();
    // Counted before the dispatch, so failed and unsupported functions show up in the report as
    // well.
    ++calls_[fn];
    char why[128];
    switch (fn) {
        case 0x00:  // version
            r.set_ax(0x0300);
            r.set_bx(revision_);
            r.set_dx(hma_ ? 1 : 0);
            return;
        case 0x01:  // request the HMA
            if (!hma_) return Fail(r, fn, kNoHma, "the board has no HMA");
            if (hma_used_) return Fail(r, fn, kHmaInUse, "the HMA is in use");
            hma_used_ = true;
            r.set_ax(1);
            return;
        case 0x02:  // release the HMA
            if (!hma_) return Fail(r, fn, kNoHma, "the board has no HMA");
            if (!hma_used_) return Fail(r, fn, kHmaNotAllocated, "the HMA was not allocated");
            hma_used_ = false;
            r.set_ax(1);
            return;
        // The gate is on while the global enable holds or local enables
        // outnumber local disables.
        case 0x03:  // global enable A20
        case 0x05:  // local enable A20
            // Local enables are counted while the global one is a flag. After two 05h calls, the
            // first 06h leaves the gate on; the second turns it off, unless the global enable
            // still holds.
            if (fn == 0x05) ++local_a20_;
            else global_a20_ = true;
            board.SetA20(true, fn == 0x03 ? "XMS function 03h" : "XMS function 05h");
            r.set_ax(1);
            r.set_bl(0);
            return;
        case 0x04:  // global disable A20
        case 0x06:  // local disable A20
            // The count stops at zero, so surplus disables are not owed against a later enable.
            if (fn == 0x06 && local_a20_) --local_a20_;
            if (fn == 0x04) global_a20_ = false;
            if (local_a20_ == 0 && !global_a20_)
                board.SetA20(false, fn == 0x04 ? "XMS function 04h" : "XMS function 06h");
            // Success is reported even when the gate stays on for another holder; a program that
            // needs to know must ask with 07h.
            r.set_ax(1);
            r.set_bl(0);
            return;
        case 0x07:  // query A20
            // Reads the gate itself and not the enable counts, so a change made around the driver
            // shows here.
            r.set_ax(board.mem().a20() ? 1 : 0);
            r.set_bl(0);
            return;
        case 0x08: {  // query free extended memory
            uint32_t largest = LargestFreeKb(), total = TotalFreeKb();
            // Both sizes are held at FFFFh because the registers have 16 bits: a pool of 100000 KB
            // shows as 65535. When nothing is free, DX is already 0 and Fail clears AX.
            r.set_ax((uint16_t)std::min<uint32_t>(largest, 0xFFFF));
            r.set_dx((uint16_t)std::min<uint32_t>(total, 0xFFFF));
            if (total == 0) return Fail(r, fn, kNoMemory, "no extended memory is free");
            r.set_bl(0);
            return;
        }
        case 0x09:
            Allocate(r);
            return;
        case 0x0A: {  // free
            Block* b = Find(r.dx());
            if (!b) {
                std::snprintf(why, sizeof why, "free of handle %04Xh, which names no block", r.dx());
                return Fail(r, fn, kBadHandle, why);
            }
            // A lock has given out the block's physical address, so the memory must not go back to
            // the pool while one is held.
            if (b->locks) {
                std::snprintf(why, sizeof why, "free of handle %04Xh, which is locked", r.dx());
                return Fail(r, fn, kLocked, why);
            }
            // Has to come before the slot is cleared, which wipes the base and size.
            Release(b->base_kb, b->size_kb);
            *b = Block{};
            r.set_ax(1);
            r.set_bl(0);
            return;
        }
        case 0x0B:
            Move(board, r);
            return;
        case 0x0C: {  // lock: the block's physical address in DX:BX
            Block* b = Find(r.dx());
            if (!b) {
                std::snprintf(why, sizeof why, "lock of handle %04Xh, which names no block", r.dx());
                return Fail(r, fn, kBadHandle, why);
            }
            if (b->locks == 255) return Fail(r, fn, kLockOverflow, "the block's lock count is at 255");
            ++b->locks;
            // A block at 1088 KB has the address 110000h, returned as DX=0011h and BX=0000h. BX
            // belongs to the result, so BL is not cleared here as it is for other functions.
            uint32_t addr = b->base_kb * 1024u;
            r.set_ax(1);
            r.set_dx((uint16_t)(addr >> 16));
            r.set_bx((uint16_t)addr);
            return;
        }
        case 0x0D: {  // unlock
            Block* b = Find(r.dx());
            if (!b) {
                std::snprintf(why, sizeof why, "unlock of handle %04Xh, which names no block", r.dx());
                return Fail(r, fn, kBadHandle, why);
            }
            if (!b->locks) {
                std::snprintf(why, sizeof why, "unlock of handle %04Xh, which is not locked", r.dx());
                return Fail(r, fn, kNotLocked, why);
            }
            --b->locks;
            r.set_ax(1);
            r.set_bl(0);
            return;
        }
        case 0x0E: {  // handle information
            Block* b = Find(r.dx());
            if (!b) {
                std::snprintf(why, sizeof why, "information on handle %04Xh, which names no block", r.dx());
                return Fail(r, fn, kBadHandle, why);
            }
            // There are at most 255 handles and this block uses one, so the count of free ones
            // fits in BL.
            unsigned free_handles = 0;
            for (const Block& x : blocks_) free_handles += !x.used;
            r.set_ax(1);
            r.set_bh(b->locks);
            r.set_bl((uint8_t)free_handles);
            r.set_dx((uint16_t)std::min<uint32_t>(b->size_kb, 0xFFFF));
            return;
        }
        default:
            std::snprintf(why, sizeof why, "function %02Xh is not implemented by this driver", fn);
            return Fail(r, fn, kNotImplemented, why);
    }
}

void XmsDriver::Allocate(CpuRegs& r) {
    uint32_t kb = r.dx();
    char why[128];
    // The table's size stands for "no slot found"; the loop stops at the first unused one.
    size_t slot = blocks_.size();
    for (size_t i = 0; i < blocks_.size() && slot == blocks_.size(); ++i)
        if (!blocks_[i].used) slot = i;
    if (slot == blocks_.size()) {
        std::snprintf(why, sizeof why, "allocation of %u KB: all %u handles are in use", kb, handles_);
        return Fail(r, 0x09, kNoHandles, why);
    }
    // First fit, lowest address first.
    for (size_t i = 0; i < free_.size(); ++i) {
        Extent& e = free_[i];
        // A request for 0 KB fits the first extent and uses a handle but no memory. It still fails
        // when the pool has no extent left.
        if (e.size_kb < kb) continue;
        // The block is cut from the low end, and its base must be taken before the extent moves
        // up. 64 KB out of 960 KB at 1088 gives a block at 1088 and leaves 896 KB at 1152.
        blocks_[slot] = Block{true, e.kb, kb, 0};
        e.kb += kb;
        e.size_kb -= kb;
        // Emptied extents are removed, so the list holds only real space. The reference e must not
        // be used after this.
        if (e.size_kb == 0 && kb != 0) free_.erase(free_.begin() + (long)i);
        r.set_ax(1);
        r.set_dx(HandleOf(slot));
        r.set_bl(0);
        return;
    }
    std::snprintf(why, sizeof why, "allocation of %u KB: the largest free block has %u KB", kb, LargestFreeKb());
    Fail(r, 0x09, kNoMemory, why);
}

// Keeps free_ sorted, with touching extents joined, so that space freed in pieces can serve a
// large request again. With 64 KB free at 1088 and 100 KB at 1216, releasing 64 KB at 1152 leaves
// one extent of 228 KB at 1088. An empty block took nothing and gives nothing back.
void XmsDriver::Release(uint32_t base_kb, uint32_t size_kb) {
    if (size_kb == 0) return;
    auto it = std::lower_bound(free_.begin(), free_.end(), base_kb,
                               [](const Extent& e, uint32_t kb) { return e.kb < kb; });
    it = free_.insert(it, Extent{base_kb, size_kb});
    // Merge with the next extent, then with the previous one.
    auto next = it + 1;
    // The next extent goes first because erasing it leaves the iterator to the new one valid.
    // Merging with the previous extent erases the new one itself, so that step has to be last.
    if (next != free_.end() && it->kb + it->size_kb == next->kb) {
        it->size_kb += next->size_kb;
        free_.erase(next);
    }
    if (it != free_.begin()) {
        auto prev = it - 1;
        if (prev->kb + prev->size_kb == it->kb) {
            prev->size_kb += it->size_kb;
            free_.erase(it);
        }
    }
}

// Function 0Bh: the move structure at DS:SI (length, source handle and
// offset, destination handle and offset). Handle 0 is conventional memory,
// its offset a seg:off far pointer.
void XmsDriver::Move(Board& board, CpuRegs& r) {
    uint8_t m[kMoveSize];
    board.mem().ReadSeg(r.ds, r.si(), m, sizeof m);
    uint32_t len = Get32(m);
    uint16_t sh = Get16(m + 4), dh = Get16(m + 10);
    uint32_t so = Get32(m + 6), doff = Get32(m + 12);
    char why[160];
    if (len & 1) {
        std::snprintf(why, sizeof why, "move of %u bytes: the length is odd", len);
        return Fail(r, 0x0B, kBadLength, why);
    }
    // The physical address of one end; false with the error set.
    auto end = [&](uint16_t h, uint32_t off, bool src, uint32_t* phys) {
        const char* which = src ? "source" : "destination";
        if (h == 0) {
            // The segment is in the high half: 12340010h means 1234:0010, which is 12350h. The sum
            // below is made in 64 bits so that a huge length cannot wrap round and pass the test.
            uint32_t lin = (off >> 16) * 16u + (off & 0xFFFF);
            if ((uint64_t)lin + len > kRealModeEnd) {
                std::snprintf(why, sizeof why, "move of %u bytes: the %s %04X:%04X runs past FFFF:FFFF", len,
                              which, off >> 16, off & 0xFFFF);
                Fail(r, 0x0B, src ? kBadSourceOffset : kBadDestOffset, why);
                return false;
            }
            *phys = lin;
            return true;
        }
        Block* b = Find(h);
        if (!b) {
            std::snprintf(why, sizeof why, "move of %u bytes: the %s handle %04Xh names no block", len, which, h);
            Fail(r, 0x0B, src ? kBadSourceHandle : kBadDestHandle, why);
            return false;
        }
        uint64_t size = (uint64_t)b->size_kb * 1024;
        // An offset beyond the block is an offset error, while a good offset with too many bytes
        // is a length error. In a 4 KB block, offset 5000 fails here, and offset 4000 with 200
        // bytes fails at the next test, since 4200 is more than 4096.
        if (off > size) {
            std::snprintf(why, sizeof why, "move of %u bytes: the %s offset %08Xh lies past the %u-KB block %04Xh",
                          len, which, off, b->size_kb, h);
            Fail(r, 0x0B, src ? kBadSourceOffset : kBadDestOffset, why);
            return false;
        }
        if ((uint64_t)off + len > size) {
            std::snprintf(why, sizeof why, "move of %u bytes at %s offset %08Xh runs past the %u-KB block %04Xh",
                          len, which, off, b->size_kb, h);
            Fail(r, 0x0B, kBadLength, why);
            return false;
        }
        *phys = b->base_kb * 1024u + off;
        return true;
    };
    uint32_t from = 0, to = 0;
    // The source is checked first and a failure stops there, so a move with two bad ends records
    // one error, the source's. Nothing is copied until both ends have passed.
    if (!end(sh, so, true, &from) || !end(dh, doff, false, &to)) return;
    // The driver copies with the A20 gate its own business; an overlapping
    // move comes out as if the source had been read first.
    board.mem().SystemMove(to, from, len);
    moved_bytes_ += len;
    r.set_ax(1);
    r.set_bl(0);
}

void XmsDriver::Finish(Board&, Report& report) {
    if (!present_) return;
    nlohmann::json calls = CallCounts(calls_);
    nlohmann::json failed = nlohmann::json::array();
    for (const Failure& f : failures_) {
        char fn[8], err[8];
        std::snprintf(fn, sizeof fn, "%02Xh", f.function);
        std::snprintf(err, sizeof err, "%02Xh", f.error);
        failed.push_back({{"function", fn}, {"error", err}, {"reason", f.reason}});
    }
    nlohmann::json blocks = nlohmann::json::array();
    // Blocks still in use at the end are those the program did not free.
    for (size_t i = 0; i < blocks_.size(); ++i)
        if (blocks_[i].used)
            blocks.push_back({{"handle", HandleOf(i)},
                              {"address", blocks_[i].base_kb * 1024u},
                              {"kb", blocks_[i].size_kb},
                              {"locks", blocks_[i].locks}});
    report.sections["xms"] = {{"calls", std::move(calls)},
                              {"failed", std::move(failed)},
                              {"failed_not_listed", failures_not_listed_},
                              {"moved_bytes", moved_bytes_},
                              {"allocated", std::move(blocks)},
                              {"free_kb", TotalFreeKb()}};
}

// --- the expanded-memory manager ------------------------------------------------------

void EmsDriver::Configure(const BoardProfile&, const nlohmann::json* section) {
    present_ = false;
    if (!section || section->is_null()) return;
    // Unlike the XMS section, this one takes nothing but a boolean.
    present_ = ProfileBool(*section, "ems");
}

void EmsDriver::Install(Board& board) {
    if (!present_) return;
    // A character device header: next FFFF:FFFF, attributes C000h, strategy and
    // interrupt entries (the IRET below), the name at offset 0Ah.
    static const uint8_t kHeader[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xC0, 0x12, 0x00, 0x12, 0x00,
                                      'E',  'M',  'M',  'X',  'X',  'X',  'X',  '0'};
    // The header is 18 bytes, so the handler at offset 12h follows directly after the name.
    // Programs look for the manager by reading the name at offset 0Ah of INT 67h's segment, so the
    // vector must use the header's segment. The shift by 4 requires the header to lie on a
    // paragraph boundary.
    board.mem().Write(layout::kEmsHeader, kHeader, sizeof kHeader);
    uint16_t seg = (uint16_t)(layout::kEmsHeader >> 4);
    board.SetInterruptServiceAt(0x67, seg, 0x12, [this](CpuRegs& r) { Int67(r); });
}

// The status goes back in AH, with 0 for success. A program finds a working manager that has no
// pages, and a request to allocate some gets 84h like the other functions not listed.
void EmsDriver::Int67(CpuRegs& r) {
    uint8_t fn = r.ah();
    ++calls_[fn];
    switch (fn) {
        case 0x40:  // status
            r.set_ah(0);
            return;
        case 0x41:  // page frame segment
            r.set_ah(0);
            r.set_bx(0xD000);
            return;
        case 0x42:  // free and total 16 KB pages: none to give
            r.set_ah(0);
            r.set_bx(0);
            r.set_dx(0);
            return;
        case 0x46:  // version 4.0
            r.set_ah(0);
            r.set_al(0x40);
            return;
        default:
            r.set_ah(0x84);  // function not defined
            return;
    }
}

void EmsDriver::Finish(Board&, Report& report) {
    if (!present_) return;
    nlohmann::json calls = CallCounts(calls_);
    report.sections["ems"] = {{"calls", std::move(calls)}};
}

}  // namespace torlek::sim
