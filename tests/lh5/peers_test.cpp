// -lh5- streams written by other LHA programs (archives in tests/data/lzh-peers):
// the program's decoder unpacks every member byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "support.h"

namespace lh5test {
namespace {

namespace lzh = torlek::lzh;

std::vector<std::string> PeerArchives() {
    std::vector<std::string> out;
    std::error_code ec;
    if (!std::filesystem::is_directory(LH5_PEERS_DIR, ec)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(LH5_PEERS_DIR, ec))
        if (e.path().extension() == ".lzh") out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Lh5Peers, EveryLh5MemberDecodesToItsCrcAndToWhatLhasaPrints) {
    std::vector<std::string> archives = PeerArchives();
    // The archives are part of the repository: without them the test fails.
    ASSERT_FALSE(archives.empty()) << "no archives under " << LH5_PEERS_DIR;
    bool lhasa = HaveProgram("lhasa");
    std::string tmp = MakeTempDir("lh5peers");
    size_t lh5_members = 0;
    std::set<int> levels;
    for (const std::string& path : archives) {
        SCOPED_TRACE(path);
        Bytes arc = ReadFile(path);
        std::vector<lzh::Member> members;
        ASSERT_NO_THROW(members = lzh::Parse(arc));
        // Everything the archive holds, in order, as far as this program can
        // unpack it (stored members as they are).
        Bytes all;
        bool complete = true;
        for (const lzh::Member& m : members) {
            Bytes data(arc.begin() + long(m.data_offset), arc.begin() + long(m.data_offset + m.compsize));
            if (m.method == "-lh0-") {
                all.insert(all.end(), data.begin(), data.end());
            } else if (m.method == "-lh5-") {
                Decoded d = Decode(torlek::lh5enc::WithHeader(data, m.origsize));
                EXPECT_EQ(d.result, LH5_OK) << m.name;
                EXPECT_EQ(d.out.size(), m.origsize) << m.name;
                EXPECT_EQ(lzh::Crc16(d.out.data(), d.out.size()), m.crc) << m.name;
                all.insert(all.end(), d.out.begin(), d.out.end());
                lh5_members++;
                levels.insert(m.level);
            } else if (m.method != "-lhd-") {
                complete = false;  // a method this program does not read
            }
        }
        if (lhasa && complete) {
            ASSERT_EQ(Shell("lhasa pq '" + path + "' >" + tmp + "/printed"), 0);
            EXPECT_TRUE(ReadFile(tmp + "/printed") == all);
        }
    }
    RemoveTree(tmp);
    EXPECT_GE(lh5_members, 8u);
    EXPECT_GE(levels.size(), 3u);  // headers of several levels were read
    if (!lhasa) GTEST_SKIP() << "lhasa is not installed (scripts/setup.sh installs it): the members were decoded, "
                                "not compared with what lhasa prints";
}

}  // namespace
}  // namespace lh5test
