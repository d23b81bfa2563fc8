#include "sim/runner/run.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/dos/dos_process.h"
#include "sim/host/host.h"
#include "sim/board/machine.h"
#include "sim/runner/runner_options.h"

namespace torlek::sim {

namespace {

void WriteAll(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= (size_t)w;
    }
}

std::string SignalName(int sig) {
    const char* s = strsignal(sig);
    return "signal " + std::to_string(sig) + (s ? std::string(" (") + s + ")" : "");
}

// --- one run in this process ------------------------------------------------------

Machine* g_machine = nullptr;
HostFinish g_finish = nullptr;

// Builds the machine and runs the program on it; the run ends through
// g_finish (which must not return).
[[noreturn]] void RunHere(const RunRequest& req, HostEntry entry, std::function<void(const uint8_t*, size_t)> console,
                          void (*without_board)(const std::string& reason)) {
    MachineSetup setup{req, "torlek-sim", std::move(console)};
    Machine* machine = nullptr;
    try {
        machine = new Machine(setup);  // lives until the process ends
    } catch (const SetupError& e) {
        without_board(e.what());
    }
    g_machine = machine;
    AttachHostMachine(machine, g_finish);
    Process proc;
    try {
        ProcessRequest proc_req;
        proc_req.words = req.words;
        proc_req.min_paras = proc_req.max_paras = 0x10 + (req.image_bytes + 15) / 16;
        std::string error;
        if (!CreateProcess(machine->dos(), proc_req, &proc, &error)) machine->board().Complain(error);
    } catch (const RunEnded&) {
        g_finish();
        std::abort();  // g_finish never returns
    }
    // The words as TORLEK.EXE's start-up code finds them in the command tail
    // DOS built: an empty word is gone.
    std::vector<std::string> words = SplitCommandTail(proc.tail);
    std::vector<char*> argv;
    static char program[] = "TORLEK";
    argv.push_back(program);
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int status = entry((int)words.size() + 1, argv.data());
    // Returning from main ends the program as the DOS start-up code does.
    try {
        machine->board().Exit((uint8_t)status);
    } catch (const RunEnded&) {
    }
    g_finish();
    std::abort();
}

// --- the forked child -------------------------------------------------------------

int g_console_fd = -1;
int g_result_fd = -1;

[[noreturn]] void SendAndExit(const nlohmann::json& report) {
    std::string text = report.dump();
    WriteAll(g_result_fd, text.data(), text.size());
    ::close(g_result_fd);
    ::close(g_console_fd);
    _exit(report.value("exit_status", kRunnerFailureStatus) & 0xFF);
}

[[noreturn]] void FinishChild() { SendAndExit(g_machine->Finish()); }

[[noreturn]] void ChildWithoutBoard(const std::string& reason) {
    SendAndExit(ReportWithoutBoard("torlek-sim", EndKind::kComplaint, reason));
}

// --- in process ---------------------------------------------------------------------

std::string g_report_file;
RunnerOptions g_runner;

// What the process says and writes when it must end at once (a crash, the
// time limit): made before the run, written from the signal handler.
struct Sudden {
    int sig;
    std::string message;  // for standard error
    std::string report;   // the report without the board
};
std::vector<Sudden> g_sudden;

extern "C" void OnSuddenEnd(int sig) {
    for (const Sudden& s : g_sudden) {
        if (s.sig != sig) continue;
        WriteAll(2, s.message.data(), s.message.size());
        if (!g_report_file.empty()) {
            int fd = ::open(g_report_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd >= 0) {
                WriteAll(fd, s.report.data(), s.report.size());
                ::close(fd);
            }
        }
        break;
    }
    _exit(kRunnerFailureStatus);
}

void PrepareSuddenEnd(int sig, EndKind kind, const std::string& reason) {
    std::string kind_text = kind == EndKind::kFault ? "machine fault: " : "";
    Sudden s{sig, "torlek-sim: " + kind_text + reason + "\n",
             ReportWithoutBoard("torlek-sim", kind, reason).dump(2) + "\n"};
    g_sudden.push_back(std::move(s));
    struct sigaction sa {};
    sa.sa_handler = OnSuddenEnd;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    ::sigaction(sig, &sa, nullptr);
}

[[noreturn]] void EndHere(const nlohmann::json& report) {
    int status = EndRunner(g_runner, "torlek-sim", report);
    std::fflush(nullptr);
    _exit(status & 0xFF);
}

[[noreturn]] void FinishHere() {
    // Stop the clock: the run is over, its state is being written.
    struct itimerval off {};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    if (!g_report_file.empty() || !g_runner.map_file.empty()) EndHere(g_machine->Finish());
    g_machine->FinishRun();
    // Without a report file only the ending is told: no JSON is made.
    const Outcome& o = g_machine->report().outcome;
    nlohmann::json end = {{"kind", EndKindName(o.kind)}};
    if (!o.reason.empty()) end["reason"] = o.reason;
    EndHere({{"exit_status", o.ExitStatus()}, {"end", std::move(end)}});
}

[[noreturn]] void HereWithoutBoard(const std::string& reason) {
    EndHere(ReportWithoutBoard("torlek-sim", EndKind::kComplaint, reason));
}

}  // namespace

void RunHostInProcess(const RunRequest& req, HostEntry entry, const RunnerOptions& opts) {
    g_runner = opts;
    g_report_file = opts.report_file;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        PrepareSuddenEnd(sig, EndKind::kFault, "the host program crashed: " + SignalName(sig));
    if (req.timeout_ms > 0) {
        PrepareSuddenEnd(SIGALRM, EndKind::kComplaint,
                         "the program did not end within " + std::to_string(req.timeout_ms) + " ms");
        struct itimerval t {};
        t.it_value.tv_sec = req.timeout_ms / 1000;
        t.it_value.tv_usec = (req.timeout_ms % 1000) * 1000;
        ::setitimer(ITIMER_REAL, &t, nullptr);
    }
    g_finish = &FinishHere;
    auto console = req.on_console;
    RunHere(
        req, entry,
        [console](const uint8_t* p, size_t n) {
            if (console) console((const char*)p, n);
            else WriteAll(1, p, n);
        },
        &HereWithoutBoard);
}

RunResult RunHost(const RunRequest& req, HostEntry entry) {
    RunResult res;
    int console[2], result[2];
    if (::pipe2(console, O_CLOEXEC) != 0 || ::pipe2(result, O_CLOEXEC) != 0) {
        res.status = kRunnerFailureStatus;
        res.end = EndKind::kComplaint;
        res.reason = std::string("cannot create pipes: ") + std::strerror(errno);
        res.report = ReportWithoutBoard("torlek-sim", res.end, res.reason);
        return res;
    }
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(console[0]);
        ::close(result[0]);
        g_console_fd = console[1];
        g_result_fd = result[1];
        g_finish = &FinishChild;
        RunHere(
            req, entry, [](const uint8_t* p, size_t n) { WriteAll(g_console_fd, p, n); }, &ChildWithoutBoard);
    }
    ::close(console[1]);
    ::close(result[1]);

    std::string report_text;
    bool timed_out = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(req.timeout_ms);
    pollfd fds[2] = {{console[0], POLLIN, 0}, {result[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0 && pid > 0) {
        int wait_ms = -1;
        if (req.timeout_ms > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            wait_ms = left.count() > 0 ? (int)left.count() : 0;
        }
        int n = ::poll(fds, 2, wait_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {
            timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
                continue;
            }
            if (i == 0) {
                res.out.append(buf, (size_t)got);
                if (req.on_console) req.on_console(buf, (size_t)got);
            } else {
                report_text.append(buf, (size_t)got);
            }
        }
    }
    for (pollfd& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int wstatus = 0;
    if (pid > 0)
        while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }

    nlohmann::json report;
    if (!timed_out && !report_text.empty()) report = nlohmann::json::parse(report_text, nullptr, false);
    if (timed_out) {
        report = ReportWithoutBoard("torlek-sim", EndKind::kComplaint,
                                    "the program did not end within " + std::to_string(req.timeout_ms) + " ms");
    } else if (pid < 0) {
        report = ReportWithoutBoard("torlek-sim", EndKind::kComplaint,
                                    std::string("cannot start the run: ") + std::strerror(errno));
    } else if (report.is_discarded() || !report.is_object()) {
        std::string why = WIFSIGNALED(wstatus)
                              ? "the host program crashed: " + SignalName(WTERMSIG(wstatus))
                              : "the run ended without a report (status " +
                                    std::to_string(WEXITSTATUS(wstatus)) + ")";
        report = ReportWithoutBoard("torlek-sim", EndKind::kFault, why);
    }
    TakeReport(std::move(report), &res);
    return res;
}

}  // namespace torlek::sim
