// Agreement with other LHA programs on a large body of varied inputs (over
// 50 MB: programs of /usr/bin, system text, zeros, random data, long runs,
// sizes around the 8 KB piece): the program's decoder gives back every input
// from the project's encoder and from jlha, and lhasa gives back every input
// from the project's encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <random>
#include <future>
#include <map>
#include <thread>

#include "support.h"

namespace lh5test {
namespace {

namespace fs = std::filesystem;
namespace lzh = torlek::lzh;
using torlek::lh5enc::Options;

constexpr size_t kMB = 1u << 20;
// Lies 8 MB above the 50 MB that the tests demand, because jlha stores what it cannot compress,
// such as the random inputs, and stored members do not count towards its total.
constexpr size_t kTotalAtLeast = 58 * kMB;

struct Input {
    // Serves as the file name on disk and as the member name in the archives, so it must be
    // unique.
    std::string name;
    Bytes data;
};

// All .h files under a folder, in name order.
void Headers(const fs::path& dir, std::vector<std::string>* out) {
    std::error_code ec;
    std::vector<std::string> found;
    // The error-code forms keep an unreadable or missing folder from throwing; an error ends the
    // walk with what was found so far.
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Kept apart from ec so that trouble with one file does not stop the walk.
        std::error_code ec2;
        if (it->path().extension() == ".h" && it->is_regular_file(ec2) && !it->is_symlink(ec2))
            found.push_back(it->path().string());
    }
    // Directory order is unspecified; sorting gives the same pieces on each run over the same
    // files.
    std::sort(found.begin(), found.end());
    out->insert(out->end(), found.begin(), found.end());
}

std::vector<Input> MakeInputs() {
    std::vector<Input> in;
    size_t total = 0;
    // The running index makes the name unique, as in f0000-exe, and the total decides at the end
    // how much filler text is needed.
    auto add = [&](const std::string& kind, Bytes b) {
        char name[64];
        std::snprintf(name, sizeof name, "f%04zu-%s", in.size(), kind.c_str());
        total += b.size();
        in.push_back({name, std::move(b)});
    };
    // Programs, whole or their first 3 MB, up to 20 MB.
    size_t exe = 0;
    for (const std::string& f : ListFiles("/usr/bin", 4096)) {
        // Tested before a file is added, so the last one may carry the sum past 20 MB by up to 3
        // MB.
        if (exe >= 20 * kMB) break;
        Bytes b = FileBytes({f}, 3 * kMB);
        if (b.empty()) continue;
        exe += b.size();
        add("exe", std::move(b));
    }
    // Text: licences, then C headers in pieces of 64 KB to 1 MB, up to 12 MB.
    for (const std::string& f : ListFiles("/usr/share/common-licenses")) add("lic", FileBytes({f}, kMB));
    std::vector<std::string> headers;
    Headers("/usr/include", &headers);
    size_t text = 0, at = 0;
    // The piece size doubles from 64 KB to 1 MB and then starts over: 64, 128, 256, 512, 1024, 64.
    // Both limits are needed, since a machine with few headers runs out of files before 12 MB.
    for (size_t piece = 64 * 1024; text < 12 * kMB && at < headers.size(); piece = piece * 2 > kMB ? 64 * 1024 : piece * 2) {
        Bytes b;
        while (b.size() < piece && at < headers.size()) {
            // Limits the header to the room left in the piece. What is cut off is not taken up by
            // the next piece, because the index has already moved on.
            Bytes h = FileBytes({headers[at++]}, piece - b.size());
            b.insert(b.end(), h.begin(), h.end());
        }
        text += b.size();
        add("hdr", std::move(b));
    }
    // Made here.
    add("zeros", Bytes(3 * kMB, 0));
    add("random", RandomBytes(3 * kMB, 1));
    add("words", TextLike(3 * kMB, 2));
    {
        // The -lh5- window is 8 KB. A period of 8192 repeats at the farthest distance a match can
        // reach, while 8193 just below lies one byte beyond it, which catches an off-by-one at the
        // window's edge.
        Bytes unit = RandomBytes(8192, 3), b;
        for (size_t i = 0; i < kMB; i++) b.push_back(unit[i % 8192]);
        add("period8192", b);
        Bytes unit2 = RandomBytes(8193, 4), c;
        for (size_t i = 0; i < kMB; i++) c.push_back(unit2[i % 8193]);
        add("period8193", c);
    }
    {
        // Long runs (matches of 256 at distance 0) between bits of noise.
        Bytes b;
        std::mt19937 rng(5);
        while (b.size() < 2 * kMB) {
            Bytes n = RandomBytes(1 + rng() % 40, rng());
            b.insert(b.end(), n.begin(), n.end());
            // Runs are 200 to 3199 bytes long, so some fit in one match of 256 and others need
            // several in a row.
            b.insert(b.end(), 200 + rng() % 3000, uint8_t(rng()));
        }
        add("runs", b);
    }
    {
        // Few symbols with very uneven frequencies: long Huffman codes.
        Bytes b;
        std::mt19937 rng(6);
        while (b.size() < kMB) {
            // Each 1 bit at the bottom of r moves to the next symbol, so symbol k comes up about
            // once in 2^(k+1) draws. An r ending in 0111 gives symbol 3, stored as byte 21. The
            // limit of 30 keeps the product at 210 or less, within a byte.
            uint32_t r = rng();
            unsigned sym = 0;
            while (sym < 30 && (r & 1)) r >>= 1, sym++;
            b.push_back(uint8_t(sym * 7));
        }
        add("skewed", b);
    }
    // Sizes at and on either side of 256, 8 KB, 16 KB and 64 KB, where buffers and counters turn
    // over, together with empty and tiny inputs.
    for (size_t n : {0, 1, 2, 3, 255, 256, 257, 8191, 8192, 8193, 16383, 16384, 16385, 65535, 65536, 65537}) {
        add("rnd" + std::to_string(n), RandomBytes(n, uint32_t(n) + 7));
        add("txt" + std::to_string(n), TextLike(n, uint32_t(n) + 8));
        add("zer" + std::to_string(n), Bytes(n, 0));
    }
    // A machine with few programs still gets the whole amount, in data that
    // jlha compresses rather than stores.
    for (uint32_t seed = 100; total < kTotalAtLeast; seed++) add("moretext", TextLike(2 * kMB, seed));
    return in;
}

// Encoder settings, taken in turn.
Options Setting(size_t i) {
    // Even indices keep the defaults and each odd remainder changes one option, so a failure
    // points to a single setting. Input 11, for example, has remainder 3 and gets blocks of 1000
    // codes.
    Options o;
    switch (i % 8) {
    case 1: o.lazy = false; break;
    case 3: o.block_codes = 1000; break;
    case 5: o.max_chain = 8; break;
    case 7: o.block_codes = 65535; break;
    default: break;
    }
    return o;
}

// Runs f(0 .. n-1) on a few threads.
void Parallel(size_t n, const std::function<void(size_t)>& f) {
    // hardware_concurrency may return 0 when the number is unknown; the bounds turn that into 2
    // threads and cap large machines at 4.
    unsigned threads = std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
    std::atomic<size_t> next{0};
    std::vector<std::future<void>> fs;
    for (unsigned t = 0; t < threads; t++)
        fs.push_back(std::async(std::launch::async, [&] {
            // The atomic counter hands out each index once. The callers rely on that: their
            // functions write to the slot of their own index and need no lock.
            for (size_t i; (i = next++) < n;) f(i);
        }));
    // Waits for the threads and passes on an exception thrown in one of them.
    for (auto& x : fs) x.get();
}

class Lh5Agreement : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Built once for the suite, since the inputs are large; the tests read them and must not
        // change them.
        inputs_ = new std::vector<Input>(MakeInputs());
        dir_ = new std::string(MakeTempDir("lh5agree"));
        fs::create_directories(*dir_ + "/in");
        // jlha takes its inputs from these files, while the encoder and the comparisons use the
        // copies in memory.
        for (const Input& i : *inputs_) WriteFile(*dir_ + "/in/" + i.name, i.data);
    }
    static void TearDownTestSuite() {
        RemoveTree(*dir_);
        delete dir_;
        delete inputs_;
    }
    static std::vector<Input>* inputs_;
    static std::string* dir_;
};
std::vector<Input>* Lh5Agreement::inputs_;
std::string* Lh5Agreement::dir_;

TEST_F(Lh5Agreement, InputsAreVariedAndLarge) {
    size_t total = 0;
    for (const Input& i : *inputs_) total += i.data.size();
    EXPECT_GE(total, 50 * kMB);
    std::printf("agreement inputs: %zu files, %.1f MB\n", inputs_->size(), double(total) / kMB);
}

TEST_F(Lh5Agreement, EncoderStreamsDecodeHereAndInLhasa) {
    const std::vector<Input>& in = *inputs_;
    std::vector<Bytes> streams(in.size());
    // Threads note failures here and the main thread asserts on them afterwards, in input order.
    std::vector<std::string> bad(in.size());
    Parallel(in.size(), [&](size_t i) {
        Bytes m = torlek::lh5enc::Compress(in[i].data.data(), in[i].data.size(), Setting(i));
        Decoded d = Decode(m);
        if (d.result != LH5_OK || d.out != in[i].data) bad[i] = in[i].name;
        // The encoder puts an 8-byte header before the stream. Decode wants it, but an archive
        // member holds the bare stream, so it is cut off here.
        streams[i].assign(m.begin() + 8, m.end());
    });
    for (const std::string& b : bad) EXPECT_TRUE(b.empty()) << "decoder differs on " << b;

    // Placed after the decoder check, so that part runs even where lhasa is missing.
    if (!HaveProgram("lhasa")) GTEST_SKIP() << "lhasa is not installed (scripts/setup.sh installs it)";
    // Three archives, unpacked by lhasa side by side.
    const int kArchives = 3;
    std::vector<std::vector<lzh::Entry>> entries(kArchives);
    for (size_t i = 0; i < in.size(); i++) {
        lzh::Entry e;
        e.name = in[i].name;
        // The stream is moved out, so streams[i] must not be used after this.
        e.packed = std::move(streams[i]);
        e.origsize = uint32_t(in[i].data.size());
        // Taken over the original data, not the packed stream, as the LHA format has it.
        e.crc = lzh::Crc16(in[i].data.data(), in[i].data.size());
        // Deals the inputs out in turn; the search for the unpacked files below repeats i %
        // kArchives and has to match.
        entries[i % kArchives].push_back(std::move(e));
    }
    std::vector<int> rc(kArchives);
    Parallel(kArchives, [&](size_t k) {
        std::string a = *dir_ + "/ours" + std::to_string(k) + ".lzh";
        std::string out = *dir_ + "/lhasa" + std::to_string(k);
        WriteFile(a, lzh::WriteLevel0(entries[k]));
        fs::create_directories(out);
        rc[k] = Shell("lhasa xqfw=" + out + " " + a + " >" + out + ".log 2>&1");
    });
    for (int k = 0; k < kArchives; k++) EXPECT_EQ(rc[k], 0) << "lhasa failed on archive " << k;
    size_t checked = 0;
    for (size_t i = 0; i < in.size(); i++) {
        std::string f = *dir_ + "/lhasa" + std::to_string(i % kArchives) + "/" + in[i].name;
        if (!fs::exists(f)) {
            ADD_FAILURE() << "lhasa did not unpack " << in[i].name;
            continue;
        }
        // Compared inside EXPECT_TRUE so that a difference does not print megabytes of data.
        EXPECT_TRUE(ReadFile(f) == in[i].data) << "lhasa differs on " << in[i].name;
        checked += in[i].data.size();
    }
    std::printf("lhasa unpacked %.1f MB of encoder streams\n", double(checked) / kMB);
}

TEST_F(Lh5Agreement, JlhaStreamsDecodeHere) {
    if (!HaveProgram("jlha")) GTEST_SKIP() << "jlha is not installed (scripts/setup.sh installs it)";
    const std::vector<Input>& in = *inputs_;
    // Two archives made side by side (jlha is slow to start: one run each).
    const int kArchives = 2;
    std::vector<int> rc(kArchives);
    Parallel(kArchives, [&](size_t k) {
        std::string names;
        // Archive k takes every second input starting at k. The names are relative because the
        // command first changes into the input folder, which keeps them equal to the keys of
        // by_name.
        for (size_t i = k; i < in.size(); i += kArchives) names += " " + in[i].name;
        std::string a = *dir_ + "/jlha" + std::to_string(k) + ".lzh";
        rc[k] = Shell("cd " + *dir_ + "/in && jlha a0o5q " + a + names + " >" + a + ".log 2>&1");
    });
    std::map<std::string, const Input*> by_name;
    for (const Input& i : in) by_name[i.name] = &i;
    size_t lh5_bytes = 0, members = 0;
    for (int k = 0; k < kArchives; k++) {
        ASSERT_EQ(rc[k], 0) << "jlha failed on archive " << k;
        Bytes arc = ReadFile(*dir_ + "/jlha" + std::to_string(k) + ".lzh");
        std::vector<lzh::Member> ms;
        // Parsing throws on a malformed archive; the assertion turns that into a failure with a
        // place.
        ASSERT_NO_THROW(ms = lzh::Parse(arc));
        std::vector<std::string> bad(ms.size());
        Parallel(ms.size(), [&](size_t j) {
            const lzh::Member& m = ms[j];
            auto it = by_name.find(m.name);
            if (it == by_name.end()) {
                bad[j] = "unknown member " + m.name;
                return;
            }
            // Members that jlha stored have no -lh5- stream to decode, so they are passed over
            // here and counted only as members.
            if (m.method != "-lh5-") return;
            Bytes data(arc.begin() + long(m.data_offset), arc.begin() + long(m.data_offset + m.compsize));
            // The archive holds the bare stream, so the header with the original size is put back
            // in front for Decode.
            Decoded d = Decode(torlek::lh5enc::WithHeader(data, m.origsize));
            if (d.result != LH5_OK || d.out != it->second->data) bad[j] = "decoder differs on " + m.name;
        });
        for (const std::string& b : bad) EXPECT_TRUE(b.empty()) << b;
        for (const lzh::Member& m : ms) {
            members++;
            if (m.method == "-lh5-") lh5_bytes += m.origsize;
        }
    }
    // Together with the lookup by name, this shows that jlha left no input out.
    EXPECT_EQ(members, in.size());
    std::printf("decoded %.1f MB of jlha -lh5- streams (the rest jlha stored)\n", double(lh5_bytes) / kMB);
    // Without this bound the test could pass with nearly everything stored and hardly any stream
    // decoded.
    EXPECT_GE(lh5_bytes, 50 * kMB);
}

}  // namespace
}  // namespace lh5test
