// Shared helpers of the board's tests: a scratch folder and a machine whose
// INT 21h / INT 15h / ports a test can call with a register block.
#ifndef TORLEK_TESTS_BOARD_UTIL_H
#define TORLEK_TESTS_BOARD_UTIL_H

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/board/layout.h"
#include "sim/board/machine.h"

namespace board_test {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "board-test-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(File(name), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(File(name), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }

private:
    std::string path_;
};

// A board with DOS, ready for calls; console bytes collect in `console`.
struct TestMachine {
    std::string console;
    std::unique_ptr<torlek::sim::Machine> m;

    explicit TestMachine(const std::string& dir = ".", nlohmann::json profile = nullptr, std::string keys = "",
                         std::string state = "") {
        torlek::sim::MachineSetup s;
        s.profile = std::move(profile);
        s.dir = dir;
        s.keys = std::move(keys);
        s.state_dir = std::move(state);
        s.console = [this](const uint8_t* p, size_t n) { console.append((const char*)p, n); };
        m = std::make_unique<torlek::sim::Machine>(s);
        m->dos().set_current_psp(0x0100, 0x0100);  // any owner for the blocks
    }
    torlek::sim::Board& board() { return m->board(); }

    torlek::sim::CpuRegs Int(uint8_t vec, torlek::sim::CpuRegs r) {
        board().Interrupt(vec, r);
        return r;
    }
    // INT 21h with an ASCIIZ name at DS:DX (in the transfer area).
    torlek::sim::CpuRegs Dos(uint16_t ax, const std::string& name, torlek::sim::CpuRegs r = {}) {
        board().mem().Write(torlek::sim::layout::kTransfer, name.c_str(), name.size() + 1);
        r.eax = ax;
        r.ds = torlek::sim::layout::kTransferSegment;
        r.edx = 0;
        return Int(0x21, r);
    }
    torlek::sim::CpuRegs Dos(uint16_t ax, torlek::sim::CpuRegs r = {}) {
        r.eax = ax;
        return Int(0x21, r);
    }
};

}  // namespace board_test

#endif
