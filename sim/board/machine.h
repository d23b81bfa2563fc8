// One simulated PC ready for a run: the board built from a profile, its
// devices, DOS, and the state folder. Both runners and the test API start here.
#ifndef TORLEK_SIM_MACHINE_H
#define TORLEK_SIM_MACHINE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/board/board.h"
#include "sim/dos/dos_services.h"
#include "sim/runner/report.h"
#include "sim/board/state.h"

namespace torlek::sim {

// The machine a run asks for. A runner's command line fills it once and it is
// handed on whole: torlek-sim's and torlek-emu's requests (sim/runner/run.h,
// emu/emu_run.h) begin with it, and so does the setup below.
struct MachineRequest {
    nlohmann::json profile;   // null: the built-in default profile
    std::string profile_dir;  // the profile file's folder: relative paths in it start there
    std::string dir = ".";    // DOS's files
    std::string state_dir;    // "" : every run starts from the profile
    std::string keys;         // the bytes the keyboard delivers (no escapes)
};

struct MachineSetup : MachineRequest {
    std::string runner = "torlek-sim";
    std::function<void(const uint8_t*, size_t)> console;
};

// A setup the runner cannot use (profile, state folder, files folder).
class SetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Machine {
public:
    // Throws SetupError with a message for the user.
    explicit Machine(const MachineSetup& setup);

    Board& board() { return *board_; }
    DosServices& dos() { return *dos_; }
    Report& report() { return report_; }

    // After the run ended: the devices complete the report and the state folder
    // is written. Returns the report.
    nlohmann::json Finish();
    // The same without making the JSON report: report() holds what it would say.
    void FinishRun();

private:
    Report report_;
    StateStore state_;
    std::unique_ptr<Board> board_;
    DosServices* dos_ = nullptr;
};

// A report for a run that never started (bad setup) or whose board was lost.
nlohmann::json ReportWithoutBoard(const std::string& runner, EndKind kind, const std::string& reason);

}  // namespace torlek::sim

#endif
