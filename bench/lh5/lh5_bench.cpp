// Decoding speed of the program's -lh5- decoder against lhasa (Debian's LHA
// decompressor) on the same streams: 8 MB of text-like and 8 MB of
// executable-like data, compressed by the project's encoder.
//
//   lh5_bench [--reps N] [--callgrind] [--keep DIR]
//   lh5_bench --decode-once FILE     (decode a module file once; for callgrind)
//
// Text-like data: the licence texts and C headers of the system; executable-
// like data: the programs in /usr/bin. Files are taken in name order and the
// whole repeated until 8 MB, so a machine yields the same data run after run.
// lhasa's time is the best wall time of `lhasa p ARCHIVE > /dev/null` less its
// best time on an archive of one tiny member (start-up and exit). With
// --callgrind the host instructions per output byte are counted too: ours
// inside lh5::uncompress only, lhasa's as the whole run less the tiny run.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "lh5enc.h"
#include "lzharc.h"
#include "sds/host/lh5mem.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

// This is 8,388,608 bytes, while the speeds printed later divide by 1e6, so one full buffer counts
// as about 8.39 MB.
constexpr size_t kSize = 8u << 20;

// Appends to `out` and sorts only what this call found, so the order of the calls decides which
// directory comes first. An empty `exts` accepts every name, and a missing directory adds nothing.
void CollectFiles(const fs::path& dir, bool recursive, const std::vector<std::string>& exts,
                  std::vector<std::string>* out) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return;
    std::vector<std::string> found;
    auto take = [&](const fs::directory_entry& e) {
        std::error_code ec2;
        // Skipping symbolic links keeps a program with several link names from being taken more
        // than once. The error_code overloads keep a file that cannot be examined from throwing.
        if (e.is_symlink(ec2) || !e.is_regular_file(ec2) || e.file_size(ec2) == 0) return;
        if (!exts.empty() &&
            std::find(exts.begin(), exts.end(), e.path().extension().string()) == exts.end())
            return;
        found.push_back(e.path().string());
    };
    if (recursive) {
        // The explicit iterator with increment(ec) reports a failed step through `ec`; a range-for
        // would advance with the throwing operator instead.
        for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            take(*it);
        }
    } else {
        for (const auto& e : fs::directory_iterator(dir, ec)) take(e);
    }
    // Directory iteration has no defined order, so without the sort the gathered bytes could
    // differ between machines or runs.
    std::sort(found.begin(), found.end());
    out->insert(out->end(), found.begin(), found.end());
}

// Joins the files into exactly n bytes, cutting the last one to fit: with 8,000,000 bytes held and
// n = 8,388,608, a file of 500,000 bytes gives only its first 388,608.
Bytes Gather(const std::vector<std::string>& files, size_t n) {
    Bytes b;
    for (const auto& f : files) {
        if (b.size() >= n) break;
        std::ifstream in(f, std::ios::binary);
        // A file that cannot be opened yields an empty vector here and so adds nothing.
        Bytes c((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        b.insert(b.end(), c.begin(), c.begin() + long(std::min(c.size(), n - b.size())));
    }
    // The fill below copies from the start of `b`, so it needs at least one byte to work from.
    if (b.empty()) {
        std::cerr << "lh5_bench: no input files found\n";
        std::exit(1);
    }
    // The index runs through the growing vector itself and stays behind its end, since each step
    // adds one byte. "abc" with n = 8 becomes "abcabcab".
    for (size_t i = 0; b.size() < n; i++) b.push_back(b[i]);
    return b;
}

Bytes TextData() {
    std::vector<std::string> files;
    CollectFiles("/usr/share/common-licenses", false, {}, &files);
    CollectFiles("/usr/include", true, {".h"}, &files);
    return Gather(files, kSize);
}

Bytes ExeData() {
    std::vector<std::string> files;
    CollectFiles("/usr/bin", false, {}, &files);
    return Gather(files, kSize);
}

void WriteFile(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Best wall time of a shell command, in seconds.
double TimeCommand(const std::string& cmd, int reps) {
    // Larger than any real run time, so the first run replaces it.
    double best = 1e30;
    for (int i = 0; i < reps; i++) {
        auto t0 = Clock::now();
        // The time covers the shell and process start as well. The caller takes that share off
        // with a run on the tiny archive, measured through this same function.
        int st = std::system(cmd.c_str());
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (st != 0) {
            std::cerr << "lh5_bench: command failed: " << cmd << "\n";
            std::exit(1);
        }
        best = std::min(best, s);
    }
    return best;
}

// Instructions callgrind counts for a command (only inside functions matching
// toggle, when given).
double CallgrindIr(const std::string& cmd, const std::string& dir, const std::string& toggle) {
    std::string out = dir + "/callgrind.out";
    // The pattern is in single quotes so that the shell does not expand its `*`. The command's
    // output is dropped, and valgrind's messages on stderr go to the log.
    std::string full = "valgrind --tool=callgrind --callgrind-out-file=" + out +
                       (toggle.empty() ? "" : " --toggle-collect='" + toggle + "'") + " " + cmd +
                       " >/dev/null 2>" + dir + "/callgrind.log";
    // -1 stands for "no count": the command failed, or its output file held neither of the lines
    // looked for below.
    if (std::system(full.c_str()) != 0) return -1;
    std::ifstream f(out);
    std::string line;
    double ir = -1;
    // rfind with position 0 tests for a prefix. When both kinds of line occur, the later one sets
    // the result; "totals: 1200" gives 1200.
    while (std::getline(f, line))
        if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0) ir = std::atof(line.c_str() + line.find(':') + 1);
    return ir;
}

// One data set in its forms: `data` is the plain input, `module` the encoder's output with its 8
// leading bytes, and `archive` the path of the .lzh file, not its contents.
struct Case {
    std::string name;
    Bytes data;
    Bytes module;
    std::string archive;
};

// The sink only adds up lengths, so little work is done outside the decoder. A failed decode gives
// a nonzero exit status, which makes CallgrindIr reject the run.
int DecodeOnce(const std::string& path) {
    Bytes m = ReadFile(path);
    size_t total = 0;
    lh5::Sink sink = [&](const uint8_t*, size_t n) { total += n; };
    lh5::HostDecoder dec;
    uint16_t r = dec.Decode(m.data(), m.size(), sink);
    std::printf("%zu bytes, result %u\n", total, r);
    return r == LH5_OK ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int reps = 7;
    bool callgrind = false;
    std::string keep, decode_once;
    torlek::cli::Command cmd;
    cmd.name = "lh5_bench";
    cmd.usage =
        "usage: lh5_bench [--reps N] [--callgrind] [--keep DIR]\n"
        "       lh5_bench --decode-once FILE\n"
        "Decoding speed of the program's -lh5- decoder against lhasa on 8 MB of text-like\n"
        "and 8 MB of executable-like data.\n"
        "  --reps N             best of N runs (default 7)\n"
        "  --callgrind          count host instructions per output byte too (valgrind)\n"
        "  --keep DIR           keep the data, modules and archives in DIR\n"
        "  --decode-once FILE   decode a module file once (for callgrind)\n"
        "  -h, --help           this text\n"
        "  --version            the version of TORLEK\n";
    cmd.options = {
        {"reps", true,
         [&](const std::string& v, std::string* error) {
             char* end = nullptr;
             long n = std::strtol(v.c_str(), &end, 10);
             // Trailing characters, as in "7x", leave `*end` nonzero. A number too big for long
             // comes back as LONG_MAX and fails the upper bound.
             if (v.empty() || *end || n < 1 || n > 1000) {
                 *error = "--reps: \"" + v + "\" is not a count from 1 to 1000";
                 return false;
             }
             reps = (int)n;
             return true;
         }},
        {"callgrind", false, [&](const std::string&, std::string*) { return callgrind = true; }},
        {"keep", true, [&](const std::string& v, std::string*) { return keep = v, true; }},
        {"decode-once", true, [&](const std::string& v, std::string*) { return decode_once = v, true; }},
    };
    std::vector<std::string> operands;
    int status = torlek::cli::Parse(cmd, argc, argv, &operands);
    // Any value other than kRun is already the exit status.
    if (status != torlek::cli::kRun) return status;
    if (!operands.empty()) return torlek::cli::BadCommandLine(cmd, "unexpected \"" + operands[0] + "\"");
    // Comes before any directory or data is made, so the child process started under callgrind
    // does nothing but the decode.
    if (!decode_once.empty()) return DecodeOnce(decode_once);
    bool have_lhasa = std::system("command -v lhasa >/dev/null 2>&1") == 0;
    std::string dir = keep;
    if (dir.empty()) {
        // mkdtemp replaces the X's in place, so the template must be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/torlek-lh5-bench-XXXXXX";
        if (!mkdtemp(tmpl)) return 1;
        dir = tmpl;
    } else {
        fs::create_directories(dir);
    }

    std::vector<Case> cases;
    cases.push_back({"text", TextData(), {}, {}});
    cases.push_back({"exe", ExeData(), {}, {}});
    for (Case& c : cases) {
        c.module = torlek::lh5enc::Compress(c.data);
        torlek::lzh::Entry e;
        e.name = c.name + ".bin";
        // The packed stream starts at byte 8 of the module. The archive entry takes only the
        // stream, with the size and CRC given in its own fields, so both decoders read the same
        // compressed bytes.
        e.packed.assign(c.module.begin() + 8, c.module.end());
        e.origsize = uint32_t(c.data.size());
        e.crc = torlek::lzh::Crc16(c.data.data(), c.data.size());
        c.archive = dir + "/" + c.name + ".lzh";
        WriteFile(c.archive, torlek::lzh::WriteLevel0({e}));
        // The --decode-once child reads the module from this file, so the name must match the one
        // built in the callgrind part.
        WriteFile(dir + "/" + c.name + ".mod", c.module);
    }
    std::string tiny = dir + "/tiny.lzh";
    {
        Bytes one = {'x'};
        Bytes m = torlek::lh5enc::Compress(one);
        torlek::lzh::Entry e;
        e.name = "tiny.bin";
        e.packed.assign(m.begin() + 8, m.end());
        e.origsize = 1;
        e.crc = torlek::lzh::Crc16(one.data(), 1);
        WriteFile(tiny, torlek::lzh::WriteLevel0({e}));
    }
    // Uses the same number of repetitions as the real measurements, so a best time is subtracted
    // from a best time.
    double lhasa_start = have_lhasa ? TimeCommand("lhasa p " + tiny + " >/dev/null", reps) : 0;

    std::printf("%-5s %10s %10s %12s %12s %8s\n", "data", "bytes", "packed", "ours MB/s", "lhasa MB/s", "ratio");
    for (Case& c : cases) {
        // One decoder serves all repetitions of a case, and its construction stays outside the
        // timed span.
        lh5::HostDecoder dec;
        Bytes out;
        // clear() keeps this capacity, so the sink's appends do not reallocate while the clock
        // runs. The copying itself does count towards our time.
        out.reserve(c.data.size());
        double best = 1e30;
        for (int i = 0; i < reps; i++) {
            out.clear();
            lh5::Sink sink = [&out](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); };
            auto t0 = Clock::now();
            uint16_t r = dec.Decode(c.module.data(), c.module.size(), sink);
            double s = std::chrono::duration<double>(Clock::now() - t0).count();
            // Each repetition is checked in full, after the time has been taken, so the comparison
            // costs nothing in the result.
            if (r != LH5_OK || out != c.data) {
                std::cerr << "lh5_bench: decoder output differs from the input (" << c.name << ")\n";
                return 1;
            }
            best = std::min(best, s);
        }
        double mb = double(c.data.size()) / 1e6;
        double ours = mb / best;
        double theirs = 0;
        if (have_lhasa) {
            // If the tiny archive takes 0.002 s and this one 0.102 s, 0.100 s is left, or about
            // 83.9 MB/s. Noise could make the difference zero or negative; the floor of 1e-6 keeps
            // the division finite.
            double t = TimeCommand("lhasa p " + c.archive + " >/dev/null", reps) - lhasa_start;
            theirs = mb / std::max(t, 1e-6);
        }
        // The packed size is that of the module, its 8 leading bytes included. A ratio above 1
        // means our decoder is faster; without lhasa it is set to 0 to avoid dividing by zero.
        std::printf("%-5s %10zu %10zu %12.1f %12.1f %8.2f\n", c.name.c_str(), c.data.size(), c.module.size(), ours,
                    theirs, have_lhasa ? ours / theirs : 0.0);
    }
    if (!have_lhasa) std::printf("(lhasa not found: its columns are 0)\n");

    if (callgrind) {
        if (std::system("command -v valgrind >/dev/null 2>&1") != 0) {
            std::printf("(valgrind not found: no instruction counts)\n");
        } else {
            // Resolved here because /proc/self in the child's command line would name the child
            // and not this program.
            std::string self = fs::canonical("/proc/self/exe").string();
            double tiny_ir = have_lhasa ? CallgrindIr("lhasa p " + tiny, dir, "") : 0;
            std::printf("%-5s %16s %16s\n", "data", "ours instr/B", "lhasa instr/B");
            for (Case& c : cases) {
                double n = double(c.data.size());
                // Only code under the matching function is counted, so reading the file and
                // starting up need no subtraction, unlike lhasa's count on the next line.
                double ours = CallgrindIr(self + " --decode-once " + dir + "/" + c.name + ".mod", dir, "lh5::uncompress*");
                double theirs = have_lhasa ? CallgrindIr("lhasa p " + c.archive, dir, "") - tiny_ir : 0;
                std::printf("%-5s %16.1f %16.1f\n", c.name.c_str(), ours / n, theirs / n);
            }
        }
    }
    // Only the temporary directory is removed; one named with --keep stays, with callgrind's files
    // in it if they were made.
    if (keep.empty()) fs::remove_all(dir);
    return 0;
}
