// How a run on the simulated PC ended.
#ifndef TORLEK_SIM_OUTCOME_H
#define TORLEK_SIM_OUTCOME_H

#include <cstdint>
#include <string>

namespace torlek::sim {

enum class EndKind {
    kRunning,    // not ended yet
    kExit,       // the program ended through DOS (INT 21h 4Ch, INT 20h) or the exit primitive
    kReset,      // the program reset the machine (port CF9h)
    kFault,      // a machine fault: the run stopped where real hardware would have failed
    kComplaint,  // the runner stopped the run (no key left, instruction limit, bad setup, ...)
    kPowerLoss,  // the board lost power (planned in the profile)
    kBreak,      // DOS ended the program through INT 23h (Ctrl-C, Ctrl-Break), without its clean-up
    kCriticalAbort,  // DOS ended the program after a critical error (INT 24h) was answered Abort
};

const char* EndKindName(EndKind kind);

struct Outcome {
    EndKind kind = EndKind::kRunning;
    uint8_t status = 0;  // the program's exit status (kExit)
    std::string reason;  // what happened (reset, fault, complaint)

    // The runner's process exit status for this outcome.
    int ExitStatus() const;
};

// Thrown by the board when the run ends; caught where control enters the board
// from outside (a machine primitive of the host build, a hook of the CPU
// emulator). It never crosses the program's own code.
struct RunEnded {};

// The process status of a runner complaint or a machine fault.
constexpr int kRunnerFailureStatus = 255;

}  // namespace torlek::sim

#endif
