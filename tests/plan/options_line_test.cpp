// One reader of TORLEK's command line: on random option lines (a seeded
// generator over the program's words, their case, bad words, conflicts, the
// /U /G /S forms, a name too long for DOS), TORLEK on torlek-sim (and a sample
// on torlek-emu), `torlek-rom plan` and `torlek-rom media` accept and refuse
// the same lines, and a refusal names the same word.
//
// The board has no flash service, so an accepted line stops at start-up and
// each run is short; the plan of an accepted line fails on that board with
// status 1, a rejected line is its bad command line (status 2). The medium's
// batch gives /U and /O itself and takes plain words only: media is held to
// the lines without them.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Ran {
    int status = -1;
    std::string out;
};

std::string Quote(const std::string& w) {
    std::string q = "'";
    for (char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

Ran Spawn(const std::vector<std::string>& argv) {
    std::string cmd;
    for (const std::string& w : argv) cmd += Quote(w) + " ";
    cmd += "2>&1";
    Ran r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// The program's words, good and bad.
const std::vector<std::string> kWords = {
    "/P", "/B", "/N", "/K", "/Fd", "/FD", "/F", "/Fxd", "/A", "/X", "/C", "/Q", "/D", "/H", "/?", "/L0", "/L1",
    "/L2", "/L3", "/L4", "/L", "/L22", "/Z", "-P", "/PP", "/", "/O", "/Oout.bin", "/S", "/Sboard", "/UCODES.TXT",
    "/UMISSING.TXT", "/U", "/GLOG.TXT", "/G", "/GNEW.ROM", "/Gout.bin", "/Iother.rom", "/INEW.ROM", "/Jsecond.rom",
    "x.rom", "/G" + std::string(90, 'L'), "/I" + std::string(130, 'C'), "/Q" + std::string(127, 'Q')};

std::string Cased(std::string w, std::mt19937& rng) {
    for (char& c : w)
        if (rng() % 3 == 0) c = (char)(std::isupper((unsigned char)c) ? std::tolower((unsigned char)c)
                                                                       : std::toupper((unsigned char)c));
    return w;
}

std::vector<std::vector<std::string>> Lines(uint32_t seed, int count) {
    std::mt19937 rng(seed);
    std::vector<std::vector<std::string>> lines;
    for (int i = 0; i < count; ++i) {
        std::vector<std::string> words;
        int n = (int)(rng() % 4);
        for (int k = 0; k < n; ++k) words.push_back(Cased(kWords[rng() % kWords.size()], rng));
        lines.push_back(words);
    }
    return lines;
}

// TORLEK's refusal of a line: its message (a line rejected prints it after
// the sign-on), or "" when it accepts the line.
std::string Refusal(const Ran& r) {
    for (const char* m : {"Unknown command", "Cannot open "}) {
        size_t at = r.out.find(m);
        if (at != std::string::npos) return r.out.substr(at, r.out.find_first_of("\r\n", at) - at);
    }
    return "";
}

class OptionLines : public ::testing::TestWithParam<uint32_t> {};

TEST_P(OptionLines, ProgramPlanAndMediaAgree) {
    const std::string build = TORLEK_BUILD_DIR;
    fs::path root = fs::temp_directory_path() / ("torlek-lines-" + std::to_string(::getpid()) + "-" +
                                                 std::to_string(GetParam()));
    fs::remove_all(root);
    fs::create_directories(root / "dos");
    std::ofstream(root / "board.json") << "{\"flash\": null}";
    std::ofstream(root / "dos" / "NEW.ROM", std::ios::binary) << std::string(4096, '\xFF');
    std::ofstream(root / "dos" / "CODES.TXT") << "ERROR_COMMAND_LINE = 01\n";
    const std::string board = (root / "board.json").string(), dos = (root / "dos").string();
    const bool emu = fs::exists(build + "/TORLEK.EXE");
    int n = 0;
    for (const std::vector<std::string>& words : Lines(GetParam(), 40)) {
        std::string line = "NEW.ROM";
        for (const std::string& w : words) line += " " + w;
        SCOPED_TRACE("TORLEK " + line);
        std::vector<std::string> sim = {build + "/torlek-sim", "--board", board, "--dir", dos, "--", "NEW.ROM"};
        sim.insert(sim.end(), words.begin(), words.end());
        Ran program = Spawn(sim);
        // A line longer than DOS passes never reaches the program: the runner
        // refuses it, and so must the plan and the medium.
        const bool too_long = program.out.find("DOS passes at most 126") != std::string::npos;
        std::string refusal = too_long ? "DOS passes at most 126" : Refusal(program);
        if (!refusal.empty()) EXPECT_EQ(program.status, too_long ? 255 : 1) << program.out;

        if (emu && !too_long && n++ % 8 == 0) {
            std::vector<std::string> e = {build + "/torlek-emu", "--board", board, "--dir", dos, "--",
                                          build + "/TORLEK.EXE", "NEW.ROM"};
            e.insert(e.end(), words.begin(), words.end());
            Ran on_emu = Spawn(e);
            EXPECT_EQ(on_emu.status, program.status);
            EXPECT_EQ(Refusal(on_emu), refusal);
        }

        std::vector<std::string> plan = {build + "/torlek-rom", "plan", (root / "dos" / "NEW.ROM").string(),
                                         "--board", board, "--"};
        plan.insert(plan.end(), words.begin(), words.end());
        Ran planned = Spawn(plan);
        if (!refusal.empty()) {
            EXPECT_EQ(planned.status, 2) << planned.out;
            std::string said = too_long ? refusal : "TORLEK rejects the line: " + refusal + "\n";
            EXPECT_NE(planned.out.find(said), std::string::npos) << planned.out;
        } else {
            EXPECT_EQ(planned.out.find("TORLEK rejects"), std::string::npos) << planned.out;
            // An accepted line that is no update of NEW.ROM is the plan's bad
            // line of its own; any other fails on a board without a flash service.
            if (planned.status == 2)
                EXPECT_TRUE(planned.out.find("makes no update") != std::string::npos ||
                            planned.out.find("name another ROM file") != std::string::npos)
                    << planned.out;
            else
                EXPECT_EQ(planned.status, 1) << planned.out;
        }

        bool for_media = true;
        for (const std::string& w : words) {
            for (char c : w)
                if (!std::isalnum((unsigned char)c) && c != '/' && c != '.' && c != '_' && c != '-') for_media = false;
            if (w.size() >= 2 && w[0] == '/' && std::string("UuOo").find(w[1]) != std::string::npos) for_media = false;
            if (w.empty()) for_media = false;
        }
        if (!for_media) continue;
        // A medium that would be made stops at the missing TORLEK.EXE.
        std::vector<std::string> media = {build + "/torlek-rom", "media", (root / "dos" / "NEW.ROM").string(),
                                          "-o", (root / "out.img").string(), "--exe", (root / "none.exe").string(),
                                          "--"};
        media.insert(media.end(), words.begin(), words.end());
        Ran made = Spawn(media);
        if (!refusal.empty()) {
            EXPECT_EQ(made.status, 2) << made.out;
            // A line too long for DOS may be refused for its length or for
            // the word too long for the program.
            std::string said = too_long ? refusal : "TORLEK would reject the options: " + refusal + "\n";
            EXPECT_TRUE(made.out.find(said) != std::string::npos ||
                        (too_long && made.out.find("TORLEK would reject the options: ") != std::string::npos))
                << made.out;
        } else {
            // The medium's own lines are longer (/D /Q and its error-code
            // file): it may refuse a line for its length, never for a word.
            EXPECT_EQ(made.out.find("TORLEK would reject"), std::string::npos) << made.out;
            if (made.status == 2)
                EXPECT_TRUE(made.out.find("DOS passes at most 126") != std::string::npos ||
                            made.out.find("is an update of its ROM file") != std::string::npos)
                    << made.out;
            else EXPECT_EQ(made.status, 1) << made.out;
        }
    }
    fs::remove_all(root);
}

// Under the sanitizers the host code of the reader is what is checked: one
// seed of the four.
#ifdef TORLEK_SANITIZED
INSTANTIATE_TEST_SUITE_P(Seeds, OptionLines, ::testing::Values(1u));
#else
INSTANTIATE_TEST_SUITE_P(Seeds, OptionLines, ::testing::Values(1u, 2u, 3u, 4u));
#endif

}  // namespace
