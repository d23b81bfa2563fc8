// The host build's machine primitives and its runner, with the stand-in
// program (standin_prog.cpp): one child process per run.
#include <gtest/gtest.h>

#include "sim/runner/run.h"
#include "util.h"

namespace board_test {
namespace {

using torlek::sim::EndKind;
using torlek::sim::RunResult;
using torlek::sim::RunRequest;

// Takes the request by value, so one request can serve several runs and the words of one never
// carry over to the next. Whatever words and time limit the caller put in it are overwritten.
RunResult RunWords(std::vector<std::string> words, RunRequest req = {}) {
    req.words = std::move(words);
    req.timeout_ms = 20000;
    return torlek::sim::RunHost(req, &torlek_program_main);
}

// Words are handled from left to right until one ends the run: "never" after the reset must not be
// printed, while "before" ahead of the crash must still arrive. Only an exit carries the program's
// own status; a reset gives 0, a fault or a complaint 255.
TEST(HostRun, EndingsAndTheirStatus) {
    struct Case {
        std::vector<std::string> words;
        EndKind end;
        int status;
        const char* out;
        const char* reason;  // part of it
    } cases[] = {
        {{}, EndKind::kExit, 0, "standin\r\n", ""},
        {{"print", "hello", "exit", "3"}, EndKind::kExit, 3, "hello\r\n", ""},
        {{"return", "9"}, EndKind::kExit, 9, "", ""},
        {{"reset", "print", "never"}, EndKind::kReset, 0, "", "CF9h written with 06h"},
        {{"far"}, EndKind::kFault, 255, "", "runs past the end of its segment"},
        {{"key"}, EndKind::kComplaint, 255, "", "program waits for a key, none left"},
        {{"print", "before", "crash"}, EndKind::kFault, 255, "before\r\n", "host program crashed"},
        {{"print", "a b"}, EndKind::kComplaint, 255, "", "DOS cannot pass it as one word"},
    };
    for (const Case& c : cases) {
        RunResult r = RunWords(c.words);
        // The run without words has no words[0] to name it by.
        std::string what = c.words.empty() ? "(none)" : c.words[0];
        EXPECT_EQ(r.end, c.end) << what << ": " << r.reason;
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.out, c.out) << what;
        // An empty expected reason is found at position 0 of any string, so the kExit rows check
        // nothing here.
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << what << ": " << r.reason;
        EXPECT_EQ(r.report["exit_status"], c.status) << what;
    }
}

// Calls RunHost directly, since RunWords would replace the 300 ms with 20000.
TEST(HostRun, AHangingProgramIsStopped) {
    RunRequest req;
    req.words = {"hang"};
    req.timeout_ms = 300;
    RunResult r = torlek::sim::RunHost(req, &torlek_program_main);
    EXPECT_EQ(r.end, EndKind::kComplaint);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.reason.find("did not end within 300 ms"), std::string::npos) << r.reason;
}

TEST(HostRun, PrimitivesReachTheBoard) {
    TempDir dir;
    RunRequest req;
    req.dir = dir.path();
    req.keys = "Q";
    req.profile = {{"protected_mode", true}, {"oem_d3_answer", 1}};
    RunResult r = RunWords({"key", "notify", "msw", "alloc", "0x100", "alloc", "0xFFFF", "oem", "cmos", "0x0E", "0x77",
                       "pm1", "file", "out.txt", "written"},
                      req);
    ASSERT_EQ(r.end, EndKind::kExit) << r.reason;
    // The key is 'Q', 51h. The first block covers 0217h to 0317h; with one paragraph for the next
    // block's DOS header, A000h - 0318h = 9CE8h paragraphs remain, so the request for FFFFh fails
    // with DOS error 8.
    EXPECT_EQ(r.out, "key=51\r\nanswer=01\r\nmsw=0011\r\nseg=0217\r\nerr=8 max=9CE8\r\n");
    // The program was given "out.txt"; the name on the host is upper case, which matters where
    // file names are case-sensitive.
    EXPECT_EQ(dir.Read("OUT.TXT"), "written");
    const nlohmann::json& rep = r.report;
    EXPECT_EQ(rep["oem_notifications"], nlohmann::json{0xD3});
    EXPECT_EQ(rep["final"]["oem_update_bits"], 0x36);
    EXPECT_EQ(rep["cmos_changes"][0], (nlohmann::json{{"index", 0x0E}, {"old", 0}, {"new", 0x77}}));
    EXPECT_EQ(rep["final"]["pm1_enable"], 0);
    // Environment and PSP (4 + 10h paragraphs), then the 100h-paragraph block.
    EXPECT_EQ(rep["memory"]["peak_conventional_paragraphs"], 0x114);
    EXPECT_EQ(rep["console_bytes"], r.out.size());
}

TEST(HostRun, StateCarriesOverFromRunToRun) {
    TempDir state;
    RunRequest req;
    req.state_dir = state.path();
    EXPECT_EQ(RunWords({"oem", "cmos", "0x20", "5"}, req).end, EndKind::kExit);
    RunResult again = RunWords({"reset"}, req);
    EXPECT_EQ(again.end, EndKind::kReset);
    // This run has no words, so the update bits and the reset count it reports can only come from
    // the state folder.
    RunResult third = RunWords({}, req);
    EXPECT_EQ(third.report["final"]["oem_update_bits"], 0x36);
    EXPECT_EQ(third.report["final"]["reset_count"], 1);
    EXPECT_EQ((uint8_t)state.Read("cmos.bin").at(0x20), 5);
}

TEST(HostRun, BadProfileIsAComplaintBeforeTheProgramRuns) {
    RunRequest req;
    req.profile = {{"memory_kb", "many"}};
    RunResult r = RunWords({"print", "x"}, req);
    EXPECT_EQ(r.end, EndKind::kComplaint);
    EXPECT_EQ(r.status, 255);
    // Empty output shows that "print" was never reached.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.reason.find("memory_kb"), std::string::npos) << r.reason;
}

}  // namespace
}  // namespace board_test
