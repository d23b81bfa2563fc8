// The flash map writer: the document's structure (one labelled block per
// erase block, to scale, the legend) and the picture a real renderer makes
// of it (rsvg-convert), sampled pixel by pixel.
#include <gtest/gtest.h>

#include <cmath>

#include "flashmap/flashmap.h"
#include "support.h"

namespace toolstest {
namespace {

using namespace torlek::flashmap;

// The 512 KB board's layout (blocks from 8 KB to 64 KB) with every fate and
// several regions.
FlashMap TopBootMap() {
    FlashMap m;
    m.title = "TORLEK NEW.ROM /P <test> & more";
    m.part = "512 KB, 11 blocks";
    const Fate fates[] = {Fate::kProgrammed, Fate::kEqual,     Fate::kKept,   Fate::kProtected,
                          Fate::kFailed,     Fate::kPowerLost, Fate::kErased};
    uint32_t a = 0x80000;
    for (int i = 0; i < 7; ++i, a += 0x10000)
        m.blocks.push_back({a, 0x10000, i == 0 ? Region::kDescriptor : Region::kMainBios, fates[i], ""});
    m.blocks.push_back({a, 0x8000, Region::kMe, Fate::kUntouched, "a note <with> markup"});
    a += 0x8000;
    m.blocks.push_back({a, 0x2000, Region::kNvram, Fate::kKept, ""});
    m.blocks.push_back({a + 0x2000, 0x2000, Region::kNvram, Fate::kKept, ""});
    m.blocks.push_back({a + 0x4000, 0x4000, Region::kBootBlock, Fate::kFailed, "erase at 000FC000 failed"});
    m.outcome = "the program ended with exit status 1";
    m.outcome_ok = false;
    return m;
}

TEST(FlashMap, EveryBlockIsOneLabelledMarkToScale) {
    FlashMap m = TopBootMap();
    Svg svg = ParseSvg(WriteSvg(m));
    ASSERT_TRUE(svg.parsed);
    EXPECT_EQ(svg.outcome, m.outcome);
    ASSERT_EQ(svg.blocks.size(), m.blocks.size());
    // Highest address at the top, the blocks stacked without gaps, heights in
    // proportion to sizes.
    const double per_byte = svg.blocks[0].h / m.blocks.back().size;
    for (size_t i = 0; i < svg.blocks.size(); ++i) {
        const Block& b = m.blocks[m.blocks.size() - 1 - i];
        const SvgBlock& s = svg.blocks[i];
        SCOPED_TRACE(s.id);
        EXPECT_EQ(s.id, "block-" + AddressText(b.address));
        EXPECT_EQ(s.address, AddressText(b.address));
        EXPECT_EQ(s.rect_fill, RegionColour(b.region));
        EXPECT_EQ(s.fate_fill, FateColour(b.fate));
        EXPECT_EQ(s.fate_text, FateName(b.fate));
        EXPECT_NEAR(s.h, b.size * per_byte, 0.11);
        EXPECT_GE(s.h, 16);
        if (i) EXPECT_NEAR(svg.blocks[i - 1].y + svg.blocks[i - 1].h, s.y, 0.11);
    }
    EXPECT_EQ(svg.blocks.back().address, "00080000");
    // The legend: the regions shown, then every fate shown, each with its colour.
    std::vector<std::string> want = {"main BIOS", "descriptor", "ME",         "NVRAM",     "boot block",
                                     "programmed", "already equal", "kept", "protected", "failed",
                                     "power lost", "erased, not written", "not touched"};
    EXPECT_EQ(svg.legend, want);
    ASSERT_EQ(svg.legend_fills.size(), want.size());
    EXPECT_EQ(svg.legend_fills[0], RegionColour(Region::kMainBios));
    EXPECT_EQ(svg.legend_fills[5], FateColour(Fate::kProgrammed));
}

TEST(FlashMap, AddressesAndSizesAsTheProgramPrintsThem) {
    struct Case {
        uint32_t value;
        const char* address;
        const char* size;
    } cases[] = {{0xA0000, "000A0000", "640 KB"},
                 {0, "00000000", "0 B"},
                 {0xFFFFFC00u, "FFFFFC00", "4194303 KB"},
                 {0x100000, "00100000", "1 MB"},
                 {1536, "00000600", "1536 B"}};
    for (const Case& c : cases) {
        EXPECT_EQ(AddressText(c.value), c.address);
        EXPECT_EQ(SizeText(c.value), c.size);
    }
}

TEST(FlashMap, BlocksTooSmallToDrawToScaleAreSaidSo) {
    // 1 KB beside 15 MB: the map keeps a bounded height, the small block gets
    // the least height, and a note says it is not to scale.
    FlashMap m;
    m.title = "t";
    m.blocks = {{0, 0x400, Region::kMainBios, Fate::kKept, ""},
                {0x400, 0xFFC00, Region::kMainBios, Fate::kKept, ""},
                {0x100000, 0xF00000, Region::kBootBlock, Fate::kEqual, ""}};
    std::string text = WriteSvg(m);
    Svg svg = ParseSvg(text);
    ASSERT_EQ(svg.blocks.size(), 3u);
    EXPECT_LT(svg.height, 2000);
    EXPECT_EQ(svg.blocks[2].h, 16);
    EXPECT_NEAR(svg.blocks[0].h / svg.blocks[1].h, 15728640.0 / 1047552, 0.01);
    EXPECT_NE(text.find("are drawn higher than to scale"), std::string::npos);
    // An empty map is still a picture.
    EXPECT_TRUE(ParseSvg(WriteSvg(FlashMap())).parsed);
}

class Rendered : public ::testing::Test {
protected:
    void SetUp() override { dir_ = MakeTempDir("flashmap"); }
    void TearDown() override { RemoveTree(dir_); }
    std::string dir_;
};

TEST_F(Rendered, TheRendererShowsEachBlocksRegionAndFate) {
    FlashMap m = TopBootMap();
    std::string text = WriteSvg(m);
    WriteFile(dir_ + "/map.svg", text);
    ASSERT_EQ(Shell(std::string(RSVG_CONVERT) + " -o " + dir_ + "/map.png " + dir_ + "/map.svg 2>" + dir_ + "/err"),
              0)
        << ReadText(dir_ + "/err");
    Png png;
    ASSERT_TRUE(ReadPng(dir_ + "/map.png", &png));
    Svg svg = ParseSvg(text);
    EXPECT_EQ(png.width, (int)svg.width);
    EXPECT_EQ(png.height, (int)std::ceil(svg.height));
    for (const SvgBlock& b : svg.blocks) {
        SCOPED_TRACE(b.id);
        // Right ends of the block and of its fate mark, clear of their texts.
        int y = (int)(b.y + b.h / 2);
        EXPECT_EQ(png.At((int)(b.x + b.w - 6), y), b.rect_fill);
        EXPECT_EQ(png.At((int)(b.fx + b.fw - 6), (int)(b.fy + b.fh / 2)), b.fate_fill);
    }
    ASSERT_EQ(svg.legend_swatches.size(), svg.legend_fills.size());
    for (size_t i = 0; i < svg.legend_swatches.size(); ++i)
        EXPECT_EQ(png.At((int)svg.legend_swatches[i].first + 10, (int)svg.legend_swatches[i].second + 7),
                  svg.legend_fills[i])
            << svg.legend[i];
}

}  // namespace
}  // namespace toolstest
