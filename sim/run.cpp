#include "sim/run.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/dos_process.h"
#include "sim/host.h"
#include "sim/machine.h"

namespace torlek::sim {

namespace {

// Repeats after short writes and interruptions; on another error the rest is dropped without
// notice. OnSuddenEnd calls this from a signal handler, so it must not allocate, lock or use
// stdio.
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

// --- the child ------------------------------------------------------------------

int g_console_fd = -1;
int g_result_fd = -1;
Machine* g_child_machine = nullptr;

// Closing the pipes after the whole report is written gives the parent its end of file. _exit
// skips the exit handlers and stdio buffers inherited from the parent.
[[noreturn]] void SendAndExit(const nlohmann::json& report) {
    std::string text = report.dump();
    WriteAll(g_result_fd, text.data(), text.size());
    ::close(g_result_fd);
    ::close(g_console_fd);
    _exit(report.value("exit_status", kRunnerFailureStatus) & 0xFF);
}

[[noreturn]] void FinishChild() { SendAndExit(g_child_machine->Finish()); }

[[noreturn]] void RunChild(const RunSpec& spec, HostEntry entry) {
    MachineSetup setup;
    setup.profile = spec.profile;
    setup.dir = spec.dir;
    setup.state_dir = spec.state_dir;
    setup.keys = spec.keys;
    setup.runner = "torlek-sim";
    setup.console = [](const uint8_t* p, size_t n) { WriteAll(g_console_fd, p, n); };
    Machine* machine;
    try {
        machine = new Machine(setup);  // lives until the process ends
    } catch (const SetupError& e) {
        SendAndExit(ReportWithoutBoard("torlek-sim", EndKind::kComplaint, e.what()));
    }
    g_child_machine = machine;
    AttachHostMachine(machine, &FinishChild);
    try {
        ProcessRequest req;
        req.words = spec.words;
        req.min_paras = req.max_paras = 0x10 + (spec.image_bytes + 15) / 16;
        Process proc;
        std::string error;
        if (!CreateProcess(machine->dos(), req, &proc, &error)) machine->board().Complain(error);
    } catch (const RunEnded&) {
        FinishChild();
    }
    std::vector<std::string> words = spec.words;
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
    FinishChild();
}

std::string SignalName(int sig) {
    const char* s = strsignal(sig);
    return "signal " + std::to_string(sig) + (s ? std::string(" (") + s + ")" : "");
}

}  // namespace

RunResult RunHost(const RunSpec& spec, HostEntry entry) {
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
        RunChild(spec, entry);
    }
    ::close(console[1]);
    ::close(result[1]);

    std::string report_text;
    bool timed_out = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(spec.timeout_ms);
    pollfd fds[2] = {{console[0], POLLIN, 0}, {result[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0 && pid > 0) {
        int wait_ms = -1;
        if (spec.timeout_ms > 0) {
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
                if (spec.on_console) spec.on_console(buf, (size_t)got);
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
                                    "the program did not end within " + std::to_string(spec.timeout_ms) + " ms");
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
