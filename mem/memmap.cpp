// Extended memory discovery: INT 15h E820h, then E801h, then 88h, then a
// write-and-read-back probe; and the lists of reserved and free regions.
#include "mem/memmap.h"

#include "flatm/flatm.h"
#include "mem/xmem.h"
#include "rt/rt.h"

int16_t EMS_Present;
uint8_t gFlatModelEnabled;

namespace {
const uint32_t kSmap = 0x534D4150u;  // "SMAP"
const uint32_t kMaxRanges = 80;
}  // namespace

uint16_t QuerySysMemMap(uint32_t cont, E820Entry* buf, uint32_t size, uint32_t* next) {
    MachRegs r = {};
    r.eax = 0xE820;
    r.ebx = cont;
    r.edx = kSmap;
    r.ecx = size;
    MachIntBuf(0x15, &r, buf, (uint16_t)size, MACH_AT_ES_DI, MACH_BOTH_WAYS);
    if ((r.flags & MACH_CARRY) || r.eax != kSmap || (int32_t)r.ecx < 20) return 0xFFFF;
    *next = r.ebx;
    return 0;
}

uint32_t ConvertToKB(uint64_t bytes) { return (uint32_t)(bytes >> 10); }

namespace {

// The memory map pass: the end of the usable range last counted, in KB; false
// when the map cannot be used.
bool TopFromMemoryMap(uint32_t* top) {
    uint32_t base[kMaxRanges], len[kMaxRanges];
    uint32_t n = 0, Top = 0, cont = 0;
    do {
        E820Entry e = {};
        if (QuerySysMemMap(cont, &e, sizeof e, &cont) != 0) return false;
        if (e.type == 1 && e.base >= 0x100000u) {
            uint32_t Start = ConvertToKB(e.base), Len = ConvertToKB(e.length), End = Start + Len;
            bool overlap = false;
            for (uint32_t i = 0; i < n && !overlap; ++i)
                overlap = (base[i] < Start && Start < base[i] + len[i]) ||
                          (base[i] < End && End < base[i] + len[i]);
            bool gap = n > 0 && base[n - 1] + len[n - 1] != Start;
            if (!overlap) Top = End;
            base[n] = Start;
            len[n] = Len;
            if (n > 0 && gap) Top = base[n - 1] < Start ? End : base[n - 1] + len[n - 1];
            if (++n == kMaxRanges) return false;
        }
    } while (cont != 0);
    *top = Top;
    return true;
}

// Writes and reads back four patterns at each 64 KB step from `from` bytes up;
// where memory stops answering. Every value overwritten is put back.
uint32_t ProbeEnd(uint32_t Addr, bool* wrapped) {
    *wrapped = false;
    while (Addr < 0xFFFFFFFFu) {
        uint32_t kept[4], want[4] = {0xA55A5AA5u, 0x5AA5A55Au, Addr, Addr};
        for (int i = 0; i < 4; ++i) kept[i] = Read_EXT_Mem(Addr + 4 * i, 4);
        for (int i = 0; i < 4; ++i) Write_EXT_Mem(Addr + 4 * i, want[i], 4);
        bool ok = true;
        for (int i = 0; i < 4; ++i) ok = ok && Read_EXT_Mem(Addr + 4 * i, 4) == want[i];
        for (int i = 0; i < 4; ++i) Write_EXT_Mem(Addr + 4 * i, kept[i], 4);
        if (!ok) break;
        if (Addr + 0x10000u < Addr) {
            *wrapped = true;
            break;
        }
        Addr += 0x10000u;
    }
    return Addr;
}

}  // namespace

uint32_t Get_Ext_Mem_Size(void) {
    if (gEMSPresent == 1) EMS_Present = 1;
    uint32_t top;
    if (TopFromMemoryMap(&top)) return top;

    uint32_t Size = 0;
    bool probe = false;
    MachRegs r = {};
    r.eax = 0xE801;
    r.flags = MACH_CARRY;
    MachInt(0x15, &r);
    if (!(r.flags & MACH_CARRY)) Size = (r.eax & 0xFFFF) + 64u * (r.ebx & 0xFFFF);
    if (Size == 0) {
        r = MachRegs{};
        r.eax = 0x8800;
        MachInt(0x15, &r);
        Size = r.eax & 0xFFFF;
        if (r.flags & MACH_CARRY) {
            Size = 1024;
            probe = true;
        }
    }
    if (!probe) {
        uint32_t rem = Size % 1024;
        if (rem > 512) Size += 1024 - rem;
        else Size -= rem;
        if (Size == 65536) probe = true;
    }
    if (!probe || EMS_Present) return Size;

    if (DetectFlatMode() == 0) {
        EnableFlatMode();
        gFlatModelEnabled = 1;
    }
    bool wrapped;
    uint32_t Addr = ProbeEnd(Size * 1024u, &wrapped);
    Size = wrapped ? 4193280u : (Addr - 0x100000u) >> 10;
    if (gFlatModelEnabled) {
        DisableFlatMode();
        gFlatModelEnabled = 0;
    }
    return Size;
}

uint32_t ExtMemTopBytes(uint32_t kb) { return kb >= 0x400000u ? 0xFFFFFFFFu : kb << 10; }

namespace {

// Usable memory above 1 MB as the memory map reports it, in whole KB (starts
// rounded up, ends down), sorted and merged: free regions are clipped to it so
// that gaps in the map (memory that does not exist) are never handed out.
struct UsableMap {
    uint32_t start[kMaxRanges], end[kMaxRanges];
    uint32_t n = 0;
    bool valid = false;

    void Read() {
        uint32_t cont = 0;
        do {
            E820Entry e = {};
            if (QuerySysMemMap(cont, &e, sizeof e, &cont) != 0) return;
            if (e.type != 1 || e.base < 0x100000u) continue;
            uint64_t s = (e.base + 1023) >> 10, t = (e.base + e.length) >> 10;
            if (t > 0xFFFFFFFFu) t = 0xFFFFFFFFu;
            if (s >= t) continue;
            if (n == kMaxRanges) return;
            start[n] = (uint32_t)s;
            end[n] = (uint32_t)t;
            ++n;
        } while (cont != 0);
        // insertion sort, then merge overlapping or touching ranges
        for (uint32_t i = 1; i < n; ++i)
            for (uint32_t j = i; j > 0 && start[j - 1] > start[j]; --j) {
                uint32_t a = start[j], b = end[j];
                start[j] = start[j - 1], end[j] = end[j - 1];
                start[j - 1] = a, end[j - 1] = b;
            }
        uint32_t m = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (m && start[i] <= end[m - 1]) {
                if (end[i] > end[m - 1]) end[m - 1] = end[i];
            } else {
                start[m] = start[i], end[m] = end[i], ++m;
            }
        }
        n = m;
        valid = n > 0;
    }
};

// The 16-bit KB count of a free region: held at its largest value, so that
// the entry covers the lower part of a larger region, never wrapped to a
// sliver of it.
uint32_t FreeCount(uint32_t kb) { return kb > 0xFFFFu ? 0xFFFFu : kb; }

// A free region [a, b) in KB, inserted as the parts the map calls usable.
void AddFree(uint32_t a, uint32_t b, const UsableMap& map) {
    if (a >= b) return;
    if (!map.valid) {
        UpdateLinkList(a, FreeCount(b - a), 0, &gpStartFreeList);
        return;
    }
    for (uint32_t i = 0; i < map.n; ++i) {
        uint32_t s = map.start[i] > a ? map.start[i] : a;
        uint32_t t = map.end[i] < b ? map.end[i] : b;
        if (s < t) UpdateLinkList(s, FreeCount(t - s), 0, &gpStartFreeList);
    }
}

}  // namespace

void CreateMemoryHoleList(uint32_t TopBytes) {
    // At or below 1 MB there is no extended memory to offer.
    if (TopBytes <= 0x100000u) return;
    uint32_t TopKB = TopBytes >> 10;
    uint32_t holes = 0, cont = 0;
    do {
        E820Entry e = {};
        if (QuerySysMemMap(cont, &e, sizeof e, &cont) != 0) break;
        if (e.type != 1 && e.base >= 0x100000u && e.base < TopBytes) {
            // The whole reserved range, rounded out to whole KB: a hole recorded
            // shorter than it is would let a free region start inside it.
            uint64_t s = e.base >> 10, t = (e.base + e.length + 1023) >> 10;
            if (t > 0xFFFFFFFFu) t = 0xFFFFFFFFu;
            if (UpdateLinkList((uint32_t)s, (uint32_t)(t - s), 0, &gpStartHoleList)) ++holes;
        }
    } while (cont != 0);

    UsableMap map;
    map.Read();
    if (holes == 0) {
        AddFree(1024, TopKB, map);
        return;
    }
    uint32_t Cur = 1024;
    for (farptr_t h = gpStartHoleList; h != FAR_NULL;) {
        LinkListNode n = NodeGet(h);
        if (n.BaseKB > Cur) AddFree(Cur, n.BaseKB < TopKB ? n.BaseKB : TopKB, map);
        if (n.EndKB > Cur) Cur = n.EndKB;  // overlapping holes never move it back
        h = n.pNext;
    }
    if (Cur < TopKB && Cur > 1024) AddFree(Cur, TopKB, map);
}
