// End-to-end scenarios: a board, files, a command line and keys in; the
// console bytes, the exit status and what the board saw out. Every scenario
// runs on both runners: torlek-emu with the real TORLEK.EXE and torlek-sim with
// the host build, and both must give the same console bytes and status.
#ifndef TORLEK_TESTS_SCENARIO_H
#define TORLEK_TESTS_SCENARIO_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/runner/run_result.h"

namespace torlek::scenario {

enum class Runner { kEmu, kSim };
const char* RunnerName(Runner r);
// The program that runs r's cases: "torlek-emu" or "torlek-sim" (under the
// sanitizers always the host build's).
const char* RunnerProgram(Runner r);

// A scratch folder for one run: DOS's files in dir/, the board's state in
// state/ (made when `state` is set).
struct Workspace {
    std::filesystem::path root, dir, state;
    Workspace();
    ~Workspace();
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
    void Write(const std::string& name, const std::string& text) const;
    std::vector<uint8_t> Read(const std::string& name) const;  // from dir/
    std::vector<uint8_t> Flash() const;                        // state/flash.bin
    void MakeReadOnly(const std::string& name) const;
    // The update journals in dir/ (TKxxxxxx.JNL), sorted by name; the one
    // there ("" when there is none; the test fails when there are several);
    // all of their bytes, each after its name (what a run left of them).
    std::vector<std::string> Journals() const;
    std::string Journal() const;
    std::string JournalBytes() const;
};

// A runner's child process as the test sees it: console bytes, process status,
// how the run ended and the report, and the runner's own standard error.
using Outcome = sim::RunResult;

struct RunArgs {
    nlohmann::json profile;  // null: the built-in default board
    std::vector<std::string> words;
    std::string keys;
    bool keep_state = true;
    // Where the runner keeps the state and writes the report ("": ws.state and
    // a report file in ws.root).
    std::string state_path, report_path;
};

// Runs one runner in ws (as a child process) and returns what it gave.
Outcome Run(Runner r, const Workspace& ws, const RunArgs& args);

// A board profile from sim/profiles/, with fields of `extra` merged in (an
// object merges into an object, anything else replaces).
nlohmann::json Profile(const std::string& file, const nlohmann::json& extra = nlohmann::json::object());
// The built-in default board with `extra` merged in.
nlohmann::json DefaultBoard(const nlohmann::json& extra);

// The console text of a progress line: the start, a position for each of
// `positions` with the percentage against `base`/`size`, and the end.
std::string ProgressLine(const std::string& label, uint32_t base, const std::vector<uint32_t>& positions,
                         uint32_t size);

// A JSON file of the source tree (`rel` from its top), its "comment" left out;
// the demo's newer ROM (demo/new-rom.json) as a ROM description; and the image
// of a description, compressed modules made by the project's encoder.
nlohmann::json SourceJson(const std::string& rel);
nlohmann::json DemoRomDescription();
std::vector<uint8_t> BuildRom(const nlohmann::json& description);

// Text with "\n" as DOS sends it (CR LF).
std::string Dos(const std::string& text);

// The value at a JSON pointer of the report, or null.
nlohmann::json At(const nlohmann::json& report, const std::string& pointer);

}  // namespace torlek::scenario

#endif
