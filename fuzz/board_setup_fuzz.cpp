// libFuzzer target for what a runner reads before a run: the board profile and
// the state folder (board.json, cmos.bin, flash-incomplete.json, flash.bin,
// flash-cuts.json).
// The input is their texts, separated by a line "##": the profile first (empty:
// the built-in board), then the state files in that order, which replace those
// a first run on the board left; a part that reads "<dir>" is made a folder of
// that name instead, one that reads "<keep>" (or an absent one) leaves the file
// as that run left it.
// The machine must be set up and its state written, or refused with a
// SetupError; any other exception, a crash or an overrun is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "sim/board/machine.h"
#include "sim/board/profile.h"

namespace fs = std::filesystem;

namespace {

const fs::path& Scratch() {
    static const fs::path dir = [] {
        char tmpl[] = "/tmp/board-setup-fuzz-XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (!made) std::abort();
        return fs::path(made);
    }();
    return dir;
}

std::vector<std::string> Parts(const uint8_t* data, size_t size) {
    std::vector<std::string> parts(1);
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string sep = "\n##\n";
    size_t from = 0;
    for (size_t at; (at = text.find(sep, from)) != std::string::npos; from = at + sep.size()) {
        parts.back() = text.substr(from, at - from);
        parts.emplace_back();
    }
    parts.back() = text.substr(from);
    return parts;
}

void Place(const fs::path& path, const std::string& contents) {
    if (contents == "<dir>") {
        fs::create_directories(path);
        return;
    }
    std::ofstream(path, std::ios::binary) << contents;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x40000) return 0;
    const fs::path root = Scratch();
    std::error_code ec;
    fs::remove_all(root / "state", ec);
    fs::remove_all(root / "dos", ec);
    fs::remove(root / "board.json", ec);
    fs::create_directories(root / "state");
    fs::create_directories(root / "dos");

    std::vector<std::string> parts = Parts(data, size);
    torlek::sim::MachineSetup setup;
    setup.dir = (root / "dos").string();
    setup.state_dir = (root / "state").string();
    setup.profile_dir = root.string();
    if (!parts[0].empty()) {
        Place(root / "board.json", parts[0]);
        try {
            setup.profile = torlek::sim::ReadProfileFile((root / "board.json").string());
        } catch (const torlek::sim::ProfileError&) {
            return 0;
        }
    }
    // A first run leaves the board's own state (flash.bin of the part's size
    // among it), so that the fuzzed files meet a folder as runs leave it.
    try {
        torlek::sim::Machine first(setup);
        first.Finish();
    } catch (const torlek::sim::SetupError&) {
        return 0;
    }
    static const char* const kStateFiles[] = {"board.json", "cmos.bin", "flash-incomplete.json", "flash.bin",
                                              "flash-cuts.json"};
    for (size_t i = 1; i < parts.size() && i <= 5; ++i) {
        if (parts[i] == "<keep>") continue;
        fs::remove_all(root / "state" / kStateFiles[i - 1], ec);
        Place(root / "state" / kStateFiles[i - 1], parts[i]);
    }
    try {
        torlek::sim::Machine machine(setup);
        machine.Finish();
    } catch (const torlek::sim::SetupError&) {
    }
    return 0;
}
