#include "emu/dos_exe.h"

#include <algorithm>

#include "sim/dos/dos_process.h"

namespace torlek::emu {

namespace {

uint16_t Word(const std::vector<uint8_t>& f, size_t at) { return (uint16_t)(f[at] | f[at + 1] << 8); }

constexpr size_t kComMax = 0xFF00 - 2;  // the image, the PSP and the initial stack word in 64 KB

}  // namespace

bool ParseDosExe(const std::vector<uint8_t>& file, DosExe* exe, std::string* error) {
    *exe = DosExe{};
    bool mz = file.size() >= 2 && ((file[0] == 'M' && file[1] == 'Z') || (file[0] == 'Z' && file[1] == 'M'));
    if (!mz) {
        if (file.empty() || file.size() > kComMax) {
            *error = "a .COM image must hold 1 to " + std::to_string(kComMax) + " bytes";
            return false;
        }
        exe->image = file;
        exe->cs = exe->ss = 0xFFF0;  // the PSP's segment: 10h paragraphs below the image
        exe->ip = 0x100;
        exe->sp = 0xFFFE;
        return true;
    }
    if (file.size() < 0x1C) {
        *error = "the MZ header is cut short";
        return false;
    }
    exe->mz = true;
    uint16_t last = Word(file, 2), pages = Word(file, 4), nrel = Word(file, 6), hdr = Word(file, 8);
    exe->min_alloc = Word(file, 0x0A);
    exe->max_alloc = Word(file, 0x0C);
    exe->ss = Word(file, 0x0E);
    exe->sp = Word(file, 0x10);
    exe->ip = Word(file, 0x14);
    exe->cs = Word(file, 0x16);
    uint16_t rel_at = Word(file, 0x18);
    if (pages == 0 || last >= 512) {
        *error = "the MZ header gives an impossible file size";
        return false;
    }
    uint64_t size = (uint64_t)pages * 512 - (last ? 512 - last : 0);
    uint64_t start = (uint64_t)hdr * 16;
    if (size > file.size() || start > size) {
        *error = "the file is shorter than its MZ header says (" + std::to_string(file.size()) + " of " +
                 std::to_string(size) + " bytes)";
        return false;
    }
    if ((uint64_t)rel_at + 4ull * nrel > start) {
        *error = "the relocation table lies outside the MZ header";
        return false;
    }
    exe->image.assign(file.begin() + (ptrdiff_t)start, file.begin() + (ptrdiff_t)size);
    for (uint16_t i = 0; i < nrel; ++i) {
        DosExe::Reloc r{Word(file, rel_at + 4u * i), Word(file, rel_at + 4u * i + 2)};
        if ((uint32_t)r.seg * 16 + r.off + 2 > exe->image.size()) {
            *error = "relocation " + std::to_string(i) + " points outside the load module";
            return false;
        }
        exe->relocs.push_back(r);
    }
    return true;
}

uint32_t StackBytesUsed(sim::PhysMem& mem, const StackArea& area) {
    constexpr uint32_t kRun = 32;  // marks in a row: the bss holds no such run
    uint32_t run = 0;
    for (uint32_t a = area.lo; a < area.top; ++a) {
        if (mem.Read8(a) != kStackMark) {
            if (run >= kRun) return area.top - a;
            run = 0;
        } else {
            ++run;
        }
    }
    return run >= kRun ? 0 : area.top - area.lo;
}

bool LoadDosExe(sim::DosServices& dos, const DosExe& exe, const std::string& name, const std::string& ext,
                const std::vector<std::string>& words, sim::CpuRegs* start, std::string* error,
                StackArea* stack) {
    uint32_t image_paras = (uint32_t)((exe.image.size() + 15) / 16);
    sim::ProcessRequest req;
    req.name = name;
    req.extension = ext;
    req.words = words;
    if (exe.mz) {
        req.min_paras = 0x10 + image_paras + exe.min_alloc;
        // Both 0: DOS would load the program high; here it gets the block as
        // with the maximum, which leaves the same memory to its allocations.
        req.max_paras = exe.max_alloc == 0xFFFF ? 0xFFFF : std::max<uint32_t>(req.min_paras, 0x10 + image_paras + exe.max_alloc);
    } else {
        req.min_paras = 0x1000;  // a .COM program gets the largest block, at least 64 KB
        req.max_paras = 0xFFFF;
    }
    if (req.min_paras > 0xFFFF) {
        *error = "the program needs more than 1 MB of conventional memory";
        return false;
    }
    sim::Process proc;
    if (!sim::CreateProcess(dos, req, &proc, error)) return false;
    sim::PhysMem& mem = dos.mem();
    uint16_t load = (uint16_t)(proc.psp + 0x10);
    mem.Write((uint32_t)load * 16, exe.image.data(), exe.image.size());
    for (const DosExe::Reloc& r : exe.relocs) {
        uint32_t at = (uint32_t)(load + r.seg) * 16 + r.off;
        mem.Write16(at, (uint16_t)(mem.Read16(at) + load));
    }
    *start = sim::CpuRegs{};
    start->ds = start->es = proc.psp;
    start->eflags = 0x0202;
    if (exe.mz) {
        start->cs = (uint16_t)(load + exe.cs);
        start->eip = exe.ip;
        start->ss = (uint16_t)(load + exe.ss);
        start->esp = exe.sp;
        // DOS leaves the allocation beyond the load module as it finds it;
        // here it holds a mark, so that the stack's depth can be read after
        // the run (the program clears its own bss).
        StackArea area;
        area.lo = (uint32_t)load * 16 + (uint32_t)exe.image.size();
        area.top = (uint32_t)start->ss * 16 + exe.sp;
        uint32_t end = (uint32_t)load * 16 + (image_paras + exe.min_alloc) * 16u;
        if (area.top > end) area.top = end;
        for (uint32_t a = area.lo; a < area.top; ++a) mem.Write8(a, kStackMark);
        if (stack && area.top > area.lo) *stack = area;
    } else {
        start->cs = start->ss = proc.psp;
        start->eip = 0x100;
        // The stack at the top of the 64 KB segment (or of the block), a zero
        // word on it so that a RET reaches the INT 20h at PSP:0.
        uint32_t top = std::min<uint32_t>(0x10000u, (uint32_t)proc.block_paras * 16) - 2;
        start->esp = top;
        mem.Write16((uint32_t)proc.psp * 16 + top, 0);
    }
    return true;
}

}  // namespace torlek::emu
