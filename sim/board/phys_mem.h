// The board's physical memory: one byte array, addressed linearly.
//
// Every access goes through Map(), which applies the A20 gate. Past the
// installed memory nothing answers, as on the bus: reads give all ones, writes
// vanish (the program's memory-size probe relies on that); such accesses are
// counted. An access the hardware would not complete is a machine fault,
// handed to the fault sink (the board), which ends the run.
#ifndef TORLEK_SIM_PHYS_MEM_H
#define TORLEK_SIM_PHYS_MEM_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace torlek::sim {

class PhysMem {
public:
    static constexpr uint32_t kOneMb = 0x100000;
    // The highest address a real-mode far pointer reaches: FFFF:FFFF.
    static constexpr uint32_t kRealModeTop = 0x10FFEF;

    explicit PhysMem(uint32_t size);
    ~PhysMem();
    PhysMem(const PhysMem&) = delete;
    PhysMem& operator=(const PhysMem&) = delete;

    uint32_t size() const { return size_; }
    uint8_t* data() { return bytes_; }
    const uint8_t* data() const { return bytes_; }

    // A20 gate. With the gate off an access at or above 1 MB either wraps to
    // the low megabyte (as the address line does) or, when strict, faults;
    // a single read of 100000h-10FFEFh (FFFF:0010-FFFF:FFFF, how a program
    // tests the gate) wraps even when strict.
    void set_a20(bool on) {
        bool changed = on != a20_;
        a20_ = on;
        if (changed && a20_observer_) a20_observer_(on);
    }
    // Told when the gate changes (the CPU emulator maps memory above 1 MB anew).
    void set_a20_observer(std::function<void(bool)> obs) { a20_observer_ = std::move(obs); }
    bool a20() const { return a20_; }
    void set_a20_strict(bool on) { a20_strict_ = on; }

    // Receives machine faults; it must not return (the board throws RunEnded).
    void set_fault_sink(std::function<void(const std::string&)> sink) { fault_ = std::move(sink); }
    // Told of every write made by the host side (DOS, BIOS, devices), so a CPU
    // emulator can drop code it translated from those bytes.
    void set_write_observer(std::function<void(uint32_t, uint32_t)> obs) { observer_ = std::move(obs); }

    // Linear access. `what` names the access in a fault message.
    uint8_t Read8(uint32_t lin);
    uint16_t Read16(uint32_t lin);
    uint32_t Read32(uint32_t lin);
    void Write8(uint32_t lin, uint8_t v);
    void Write16(uint32_t lin, uint16_t v);
    void Write32(uint32_t lin, uint32_t v);
    void Read(uint32_t lin, void* dst, size_t n);
    void Write(uint32_t lin, const void* src, size_t n);
    void Fill(uint32_t lin, uint8_t v, size_t n);

    // Accesses of the chipset and of system-management code (an SMI handler,
    // the XMS driver's block moves): physical addresses that the A20 gate does
    // not cut. Past the installed memory reads give FFh and writes vanish, and
    // the access is counted as any other.
    void SystemRead(uint32_t phys, void* dst, size_t n);
    void SystemWrite(uint32_t phys, const void* src, size_t n);
    // memmove between two physical ranges, as SystemRead then SystemWrite.
    void SystemMove(uint32_t dst, uint32_t src, size_t n);

    // Linear copy upwards byte by byte, as REP MOVSB: a target inside its own
    // source repeats the pattern. Both ranges go through the A20 gate.
    void Copy(uint32_t dst, uint32_t src, size_t n);
    // memcmp of two linear ranges (through the A20 gate): 0 when equal.
    int Compare(uint32_t a, uint32_t b, size_t n);
    // memchr over a linear range (a read, through the A20 gate): the index of
    // the first byte equal to v, n when none is.
    size_t Find(uint32_t lin, uint8_t v, size_t n);
    // True when [phys, phys + n) lies inside the installed memory.
    bool Installed(uint64_t phys, uint64_t n) const { return phys + n <= size_; }

    // Real-mode access at seg:off. The offset stays 16 bits wide, as the
    // processor's is: a range that runs past offset FFFFh wraps to offset 0 of
    // the same segment.
    static uint32_t Linear(uint16_t seg, uint16_t off) { return (uint32_t)seg * 16u + off; }
    void ReadSeg(uint16_t seg, uint16_t off, void* dst, uint32_t n);
    void WriteSeg(uint16_t seg, uint16_t off, const void* src, uint32_t n);
    // A zero-terminated string at seg:off of at most `max` characters; false
    // when no terminator comes within max + 1 bytes.
    bool ReadAsciiz(uint16_t seg, uint16_t off, size_t max, std::string* out);

    // Raises a machine fault through the sink (does not return normally).
    [[noreturn]] void Fault(const std::string& reason);

    // Accesses past the installed memory, and the address of the first.
    uint64_t open_bus_count() const { return open_bus_count_; }
    uint32_t first_open_bus() const { return first_open_bus_; }
    // Counts an access past the installed memory (the CPU emulator's bus calls it).
    void OpenBus(uint32_t lin);

private:
    // The address the range [lin, lin + n) reaches with the A20 gate applied;
    // faults when the gate cuts it off (strict) or splits it.
    uint32_t Map(uint32_t lin, size_t n, const char* what, bool read = false);
    void Note(uint32_t lo, size_t n) {
        if (observer_ && n) observer_(lo, lo + (uint32_t)n);
    }

    // Zeroed pages straight from the system: a board of many megabytes costs
    // nothing until its memory is used.
    uint8_t* bytes_;
    uint32_t size_;
    bool a20_ = true;
    bool a20_strict_ = true;
    std::function<void(const std::string&)> fault_;
    std::function<void(uint32_t, uint32_t)> observer_;
    std::function<void(bool)> a20_observer_;
    uint64_t open_bus_count_ = 0;
    uint32_t first_open_bus_ = 0;
};

}  // namespace torlek::sim

#endif
