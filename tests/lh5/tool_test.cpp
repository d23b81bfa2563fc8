// torlek-rom pack / unpack as a user runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support.h"

namespace lh5test {
namespace {

// Runs the packer tool through the shell in a temporary folder made for each test and removed
// after it. Tool() returns the exit status and leaves the tool's output in files there, and Err()
// reads back the error text. The tests check a round trip, damaged input and wrong command lines
// by status, message and files left behind.
class Lh5Tool : public ::testing::Test {
protected:
    void SetUp() override { dir_ = MakeTempDir("lh5tool"); }
    void TearDown() override { RemoveTree(dir_); }
    std::string P(const std::string& name) const { return dir_ + "/" + name; }
    // Runs the tool; its stderr goes to a file that Err() reads.
    int Tool(const std::string& args) {
        // Each run overwrites both files, so Err() must be read before the next Tool() call.
        return Shell(std::string(TORLEK_ROM_TOOL) + " " + args + " >" + P("stdout") + " 2>" + P("stderr"));
    }
    std::string Err() const {
        Bytes b = ReadFile(P("stderr"));
        return std::string(b.begin(), b.end());
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(P(name)); }
    std::string dir_;
};

TEST_F(Lh5Tool, PackThenUnpackGivesTheFileBack) {
    for (const Bytes& data : {Bytes(), TextLike(100000, 1), RandomBytes(9000, 2)}) {
        WriteFile(P("in"), data);
        ASSERT_EQ(Tool("pack " + P("in") + " " + P("mod")), 0) << Err();
        Bytes m = ReadFile(P("mod"));
        lh5::Header h;
        ASSERT_TRUE(lh5::ReadHeader(m.data(), m.size(), &h));
        // compsize counts the 8-byte header too, so it equals the whole file's length.
        EXPECT_EQ(h.compsize, m.size());
        EXPECT_EQ(h.origsize, data.size());
        ASSERT_EQ(Tool("unpack " + P("mod") + " " + P("out")), 0) << Err();
        EXPECT_TRUE(ReadFile(P("out")) == data);
    }
}

TEST_F(Lh5Tool, BadInputGivesAClearErrorAndNoOutput) {
    Bytes good = torlek::lh5enc::Compress(TextLike(30000, 3));
    Bytes bad_table = good;
    // Offset 10 is the third byte after the header; XOR with a nonzero value is sure to change it.
    bad_table[8 + 2] ^= 0xA5;  // inside the first block's code-length table
    Bytes cut = good;
    // The header still states the full size, 10 bytes more than the file now has.
    cut.resize(good.size() - 10);
    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    } cases[] = {
        {"short", Bytes{1, 2, 3}, "too short for the 8-byte header"},
        {"cut", cut, "the file holds only"},
        {"small-compsize", Bytes{4, 0, 0, 0, 1, 0, 0, 0, 9, 9}, "below 8"},
        {"bad-table", bad_table, "malformed -lh5- stream"},
    };
    for (const Case& c : cases) {
        WriteFile(P("in"), c.file);
        // Without this, output left by an earlier case would fail the Exists check below.
        std::filesystem::remove(P("out"));
        EXPECT_EQ(Tool("unpack " + P("in") + " " + P("out")), 1) << c.name;
        EXPECT_NE(Err().find(c.message), std::string::npos) << c.name << ": " << Err();
        EXPECT_FALSE(Exists("out")) << c.name;
    }
    EXPECT_EQ(Tool("unpack " + P("missing") + " " + P("out")), 1);
    EXPECT_NE(Err().find(P("missing") + ": no such file or folder"), std::string::npos) << Err();
}

TEST_F(Lh5Tool, BadCommandLineShowsUsage) {
    // No command, an unknown one, too few operands, too many: status 2, where bad input gives 1.
    for (const char* args : {"", "frobnicate a b", "unpack onlyone", "pack a b c"}) {
        EXPECT_EQ(Tool(args), 2) << args;
        EXPECT_NE(Err().find("usage:"), std::string::npos) << args;
    }
}

}  // namespace
}  // namespace lh5test
