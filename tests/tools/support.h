// Helpers of the tools' tests: temporary folders, files, running commands,
// reading the SVG and the PNG a renderer makes of it.
#ifndef TORLEK_TESTS_TOOLS_SUPPORT_H
#define TORLEK_TESTS_TOOLS_SUPPORT_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace toolstest {

using Bytes = std::vector<uint8_t>;

std::string MakeTempDir(const std::string& tag);
void RemoveTree(const std::string& dir);
void WriteFile(const std::string& path, const std::string& text);
void WriteFile(const std::string& path, const Bytes& bytes);
std::string ReadText(const std::string& path);
// Runs a shell command; its exit status (-1 when it did not exit).
int Shell(const std::string& cmd);

// One block of a map as the SVG has it.
struct SvgBlock {
    std::string id, address;  // the g's id, the address text
    std::string rect_fill, fate_fill, fate_text;
    double x = 0, y = 0, w = 0, h = 0;          // the block rect
    double fx = 0, fy = 0, fw = 0, fh = 0;      // the fate mark
};
struct Svg {
    bool parsed = false;
    std::vector<SvgBlock> blocks;        // in document order
    std::vector<std::string> legend;     // entry names, in order
    std::vector<std::string> legend_fills;
    std::vector<std::pair<double, double>> legend_swatches;  // x, y of each swatch
    std::string outcome;
    double width = 0, height = 0;
};
// Parses the document with libxml2.
Svg ParseSvg(const std::string& text);

struct Png {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    // "#rrggbb" of the pixel at (x, y).
    std::string At(int x, int y) const;
};
// Reads a PNG file with libpng; false when it cannot.
bool ReadPng(const std::string& path, Png* out);

}  // namespace toolstest

#endif
