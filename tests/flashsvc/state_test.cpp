// The flash contents between runs: flash.bin in the state folder, and the
// profile's image file.
#include <filesystem>

#include "machine.h"

namespace flashsvc_test {
namespace {

namespace fs = std::filesystem;
using torlek::sim::flash::FlashProfileError;
using torlek::sim::flash::FlashStateError;

// Gives each test a folder of its own, named after the process and the test, so that runs side by
// side do not share files.
class StateDir : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("flashsvc-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears leftovers but does not create the folder: loading from a missing folder and
        // saving into one are part of what is tested.
        fs::remove_all(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Creates missing parent folders first. The stream is a temporary, so the file is closed and
    // complete when the function returns.
    void WriteFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    }
    fs::path dir;
};

TEST_F(StateDir, FlashSurvivesTheRunAsAPlainFile) {
    json s = LoadProfile("board-512k.json");
    {
        // The inner scope ends this machine before the next one starts, so the flash can pass
        // between them through the file alone.
        Machine m(s);
        // False means that there was nothing to load, which is not an error.
        EXPECT_FALSE(m.svc.LoadState(dir.string()));  // a fresh board
        m.Open();
        ASSERT_EQ(m.Erase(0xFC000, 0x4000), 0);
        ASSERT_EQ(m.Write(0xFC000, Pattern(5)), 0);
        m.svc.SaveState(dir.string());
    }
    // flash.bin is the part, byte for byte: offset 0 = flash address 80000h.
    std::ifstream in(dir / "flash.bin", std::ios::binary);
    // The extra parentheses around the first iterator are needed; without them this line would
    // declare a function.
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), 512u * 1024);
    // The file offset is the address less the part's base: FC000h - 80000h = 7C000h.
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 0x7C000, file.begin() + 0x7C400), Pattern(5));
    EXPECT_FALSE(fs::exists(dir / "flash.bin.tmp"));

    Machine next(s);
    EXPECT_TRUE(next.svc.LoadState(dir.string()));
    EXPECT_EQ(next.svc.contents(), file);
    next.Open();
    ASSERT_EQ(next.Read(0xFC000), 0);
    EXPECT_EQ(next.Buffer(), Pattern(5));
}

TEST_F(StateDir, AnyImageCanBePutOnTheBoard) {
    std::vector<uint8_t> image(1024 * 1024);
    // Fills each kilobyte with its own number modulo 256. The last one is FFC00h >> 10 = 1023,
    // which leaves FFh.
    for (size_t i = 0; i < image.size(); ++i) image[i] = (uint8_t)(i >> 10);
    WriteFile(dir / "flash.bin", image);
    Machine m(LoadProfile("board-1m.json"));
    ASSERT_TRUE(m.svc.LoadState(dir.string()));
    m.Open();
    ASSERT_EQ(m.Read(0xFFC00), 0);
    EXPECT_EQ(m.Buffer(), std::vector<uint8_t>(1024, 0xFF & (0xFFC00 >> 10)));
}

// The message must name the file and give both sizes: 524288 bytes found, 2097152 wanted.
TEST_F(StateDir, WrongSizedStateIsAnErrorThatKeepsTheFlash) {
    WriteFile(dir / "flash.bin", std::vector<uint8_t>(512 * 1024, 0));
    Machine m(Board2M());
    const std::vector<uint8_t> before = m.svc.contents();
    try {
        m.svc.LoadState(dir.string());
        FAIL() << "no error";
    } catch (const FlashStateError& e) {
        std::string msg = e.what();
        EXPECT_NE(msg.find("flash.bin"), std::string::npos) << msg;
        EXPECT_NE(msg.find("524288"), std::string::npos) << msg;
        EXPECT_NE(msg.find("2097152"), std::string::npos) << msg;
    }
    // The size has to be checked before the contents are touched, or a failed load would leave the
    // board half replaced.
    EXPECT_TRUE(m.svc.contents() == before);
}

TEST_F(StateDir, ProfileImageRelativeToTheProfileFolder) {
    std::vector<uint8_t> image(512 * 1024, 0x3C);
    WriteFile(dir / "roms" / "old.rom", image);
    // The second argument is the folder against which the relative image path is resolved.
    FlashService svc(json{{"size_kb", 512}, {"image", "roms/old.rom"}}, dir.string());
    EXPECT_EQ(svc.contents(), image);

    WriteFile(dir / "short.rom", std::vector<uint8_t>(1000));
    // An image of the wrong size and one that does not exist are both profile errors that name the
    // field, not state errors.
    for (const char* name : {"short.rom", "missing.rom"}) {
        try {
            FlashService bad(json{{"size_kb", 512}, {"image", name}}, dir.string());
            FAIL() << name;
        } catch (const FlashProfileError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("flash.image: ", 0), 0u) << e.what();
        }
    }
}

}  // namespace
}  // namespace flashsvc_test
