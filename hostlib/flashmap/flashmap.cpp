// The SVG writer of the flash map.
#include "flashmap/flashmap.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace torlek::flashmap {

namespace {

// Geometry, in pixels.
const int kWidth = 1080;
const int kMargin = 24;
// The columns must not overlap: the block ends at 112 + 320 = 432, before the fate mark at 444,
// which ends at 594, before the note at 604.
const int kAddrX = kMargin;       // address text
const int kBlockX = 112;          // block rect
const int kBlockW = 320;
const int kFateX = 444;           // fate mark
const int kFateW = 150;
const int kNoteX = 604;           // a block's note
const int kLegendX = 860;
const double kMinRow = 16;        // the least height of a block
const double kMaxMap = 1400;      // the most height of the map
const double kLeastMap = 520;     // the map is at least this high

// Looks at each character once, so an inserted entity is not escaped again. The unsigned cast
// keeps bytes from 0x80 up, as in UTF-8 text, from counting as control characters where char is
// signed.
std::string Esc(const std::string& s) {
    std::string o;
    for (char c : s) {
        switch (c) {
            case '&': o += "&amp;"; break;
            case '<': o += "&lt;"; break;
            case '>': o += "&gt;"; break;
            case '"': o += "&quot;"; break;
            default:
                // Control characters are not allowed in XML text.
                o += ((unsigned char)c < 0x20 && c != '\t' && c != '\n') ? ' ' : c;
        }
    }
    return o;
}

// One decimal, and none when it is zero: 34.0 gives "34", 40.53 gives "40.5".
std::string Num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v);
    std::string s = b;
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s;
}

// The fates whose FateColour is light. A new fate with a light colour has to be added here, or its
// name is drawn white on it.
bool DarkText(Fate f) { return f == Fate::kUntouched || f == Fate::kErased; }

}  // namespace

// holds_file wins: with both flags set the result is kEqual, and contents_kept only decides
// between the other two.
Fate LeftAloneFate(bool holds_file, bool contents_kept) {
    if (holds_file) return Fate::kEqual;
    return contents_kept ? Fate::kProtected : Fate::kKept;
}

// WriteSvg puts these names into the SVG without Esc, so they must hold no markup characters; the
// same goes for RegionName. A value outside the enum gives "?".
const char* FateName(Fate f) {
    switch (f) {
        case Fate::kProgrammed: return "programmed";
        case Fate::kEqual: return "already equal";
        case Fate::kKept: return "kept";
        case Fate::kProtected: return "protected";
        case Fate::kFailed: return "failed";
        case Fate::kPowerLost: return "power lost";
        case Fate::kErased: return "erased, not written";
        case Fate::kUntouched: return "not touched";
    }
    return "?";
}

const char* RegionName(Region r) {
    switch (r) {
        case Region::kMainBios: return "main BIOS";
        case Region::kDescriptor: return "descriptor";
        case Region::kMe: return "ME";
        case Region::kNonCritical: return "non-critical";
        case Region::kNvram: return "NVRAM";
        case Region::kBootBlock: return "boot block";
    }
    return "?";
}

// The block's size and region are written over this fill in the picture's default dark text
// colour, so a new colour has to be light.
const char* RegionColour(Region r) {
    switch (r) {
        case Region::kMainBios: return "#bbdefb";
        case Region::kDescriptor: return "#cfd8dc";
        case Region::kMe: return "#d1c4e9";
        case Region::kNonCritical: return "#ffe0b2";
        case Region::kNvram: return "#c8e6c9";
        case Region::kBootBlock: return "#f8bbd0";
    }
    return "#ffffff";
}

// Fills both the mark beside a block and its legend entry, which keeps the two alike.
const char* FateColour(Fate f) {
    switch (f) {
        case Fate::kProgrammed: return "#2e7d32";
        case Fate::kEqual: return "#1565c0";
        case Fate::kKept: return "#616161";
        case Fate::kProtected: return "#6a1b9a";
        case Fate::kFailed: return "#c62828";
        case Fate::kPowerLost: return "#e65100";
        case Fate::kErased: return "#fbc02d";
        case Fate::kUntouched: return "#e0e0e0";
    }
    return "#000000";
}

// Pads to eight digits: 0xF0000 gives "000F0000". WriteSvg also builds the element ids from it, so
// they are unique only while the block addresses are.
std::string AddressText(uint32_t address) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", address);
    return b;
}

// Takes the largest unit that divides evenly: 0x20000 gives "128 KB", 0x180000 gives "1536 KB",
// and 1000 gives "1000 B".
std::string SizeText(uint32_t bytes) {
    if (bytes >= 0x100000 && bytes % 0x100000 == 0) return std::to_string(bytes >> 20) + " MB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KB";
    return std::to_string(bytes) + " B";
}

// The map and the legend go to streams of their own first, because the picture's height stands in
// the opening svg element and is known only when both are laid out.
std::string WriteSvg(const FlashMap& map) {
    std::vector<Block> blocks = map.blocks;
    std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.address > b.address; });
    // 64 bits, as block sizes that add up to 4 GB would wrap to 0 in 32.
    uint64_t total = 0;
    // 0 stands for none found yet. Empty blocks are passed over, so they cannot become the divisor
    // of the scale.
    uint32_t smallest = 0;
    for (const Block& b : blocks) {
        total += b.size;
        if (b.size && (!smallest || b.size < smallest)) smallest = b.size;
    }

    // The scale: the smallest block gets the least height, within the map's
    // least and most height. Blocks that would then be thinner than the least
    // height are drawn at it, and the map says so.
    double scale = 0;
    if (total) {
        // Pixels per byte. Sixteen 64 KB blocks at 16 px would make 256 px, so the scale is raised
        // to fill 520 and each gets 32.5 px. With 256 such blocks 4096 px is cut to 1400, about
        // 5.5 px each.
        scale = smallest ? kMinRow / smallest : 0;
        scale = std::max(scale, kLeastMap / (double)total);
        scale = std::min(scale, kMaxMap / (double)total);
    }
    bool distorted = false;
    std::vector<double> heights;
    for (const Block& b : blocks) {
        double h = b.size * scale;
        // This floor comes after the scale is fixed, so raised rows can make the map higher than
        // kMaxMap: the 256 blocks at 16 px take 4096 px again.
        if (h < kMinRow) {
            h = kMinRow;
            distorted = true;
        }
        heights.push_back(h);
    }

    std::ostringstream body;
    // The running position: a baseline for the text lines, later the top of the next row. Each
    // piece moves it on, so the order of writing is the layout.
    double y = 34;
    body << "<text x=\"" << kMargin << "\" y=\"" << Num(y) << "\" class=\"title\">" << Esc(map.title) << "</text>\n";
    y += 22;
    if (!map.part.empty()) {
        body << "<text x=\"" << kMargin << "\" y=\"" << Num(y) << "\" class=\"part\">" << Esc(map.part) << "</text>\n";
        y += 24;
    }
    body << "<text id=\"outcome\" x=\"" << kMargin << "\" y=\"" << Num(y) << "\" class=\"outcome\" fill=\""
         << (map.outcome_ok ? "#1b5e20" : "#b71c1c") << "\">" << Esc(map.outcome) << "</text>\n";
    y += 20;
    std::vector<std::string> notes = map.notes;
    // Turns the scale round to find the size whose row would be just kMinRow high: for 16 MB drawn
    // at 1400 px that is 191739 B.
    if (distorted)
        notes.push_back("blocks under " + SizeText((uint32_t)(kMinRow / scale)) +
                        " are drawn higher than to scale");
    for (const std::string& n : notes) {
        body << "<text x=\"" << kMargin << "\" y=\"" << Num(y) << "\" class=\"note\">" << Esc(n) << "</text>\n";
        y += 17;
    }
    y += 14;

    // The column headings and the blocks, highest address first.
    body << "<text x=\"" << kAddrX << "\" y=\"" << Num(y) << "\" class=\"head\">address</text>\n";
    body << "<text x=\"" << kBlockX << "\" y=\"" << Num(y) << "\" class=\"head\">block (to scale), region</text>\n";
    body << "<text x=\"" << kFateX << "\" y=\"" << Num(y) << "\" class=\"head\">" << Esc(map.fate_heading) << "</text>\n";
    y += 8;
    // Kept for the legend, which starts level with the first row.
    const double map_top = y;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Block& b = blocks[i];
        const double h = heights[i];
        const std::string addr = AddressText(b.address);
        // Rows are at least 16 px high, so h - 3 is at least 13 and the font is 12; it shrinks
        // only if kMinRow is set below 15.
        const double font = std::min(12.0, h - 3);
        // For a 16 px row at y = 100 this is 100 + 8 + 4.32, written as 112.3.
        const double mid = y + h / 2 + font * 0.36;  // the baseline of a line centred in the row
        body << "<g class=\"block\" id=\"block-" << addr << "\">\n";
        body << "  <rect class=\"block-rect\" x=\"" << kBlockX << "\" y=\"" << Num(y) << "\" width=\"" << kBlockW
             << "\" height=\"" << Num(h) << "\" fill=\"" << RegionColour(b.region) << "\" stroke=\"#37474f\"/>\n";
        body << "  <text class=\"address\" x=\"" << kAddrX << "\" y=\"" << Num(mid) << "\" font-size=\"" << Num(font)
             << "\">" << addr << "</text>\n";
        body << "  <text class=\"detail\" x=\"" << kBlockX + 8 << "\" y=\"" << Num(mid) << "\" font-size=\""
             << Num(font) << "\">" << SizeText(b.size) << "  " << RegionName(b.region) << "</text>\n";
        // One pixel in at the top and bottom, so marks of the same colour in neighbouring rows
        // stay apart. The class carries the enum's number, which changes if Fate is reordered.
        body << "  <rect class=\"fate fate-" << (int)b.fate << "\" x=\"" << kFateX << "\" y=\"" << Num(y + 1)
             << "\" width=\"" << kFateW << "\" height=\"" << Num(h - 2) << "\" rx=\"3\" fill=\"" << FateColour(b.fate)
             << "\"/>\n";
        body << "  <text class=\"fate-text\" x=\"" << kFateX + 8 << "\" y=\"" << Num(mid) << "\" font-size=\""
             << Num(font) << "\" fill=\"" << (DarkText(b.fate) ? "#212121" : "#ffffff") << "\">" << FateName(b.fate)
             << "</text>\n";
        if (!b.note.empty())
            body << "  <text class=\"block-note\" x=\"" << kNoteX << "\" y=\"" << Num(mid) << "\" font-size=\""
                 << Num(std::min(11.0, h - 3)) << "\">" << Esc(b.note) << "</text>\n";
        body << "</g>\n";
        // Moves by the drawn height, not by the size to scale, so a raised row pushes the rows
        // below it down instead of covering them.
        y += h;
    }
    const double map_bottom = y;

    // The legend: the regions and the fates the map shows.
    bool region_used[kRegions] = {}, fate_used[kFates] = {};
    // The enum values index the arrays directly, so each must lie below kRegions or kFates.
    for (const Block& b : blocks) {
        region_used[(int)b.region] = true;
        fate_used[(int)b.fate] = true;
    }
    std::ostringstream legend;
    double ly = map_top;
    // Draws one entry at `ly` and moves `ly` down 20 px for the next, so the calls must come in
    // the order the entries are to appear.
    auto entry = [&](const char* colour, const char* name, const char* kind) {
        legend << "  <g class=\"legend-entry " << kind << "\">\n"
               << "    <rect x=\"" << kLegendX << "\" y=\"" << Num(ly) << "\" width=\"20\" height=\"14\" rx=\"2\" fill=\""
               << colour << "\" stroke=\"#37474f\"/>\n"
               << "    <text x=\"" << kLegendX + 28 << "\" y=\"" << Num(ly + 11) << "\">" << name << "</text>\n"
               << "  </g>\n";
        ly += 20;
    };
    legend << "<g id=\"legend\">\n";
    // map_top lies 8 px below the column headings, so ly - 8 puts this heading on their baseline.
    legend << "  <text x=\"" << kLegendX << "\" y=\"" << Num(ly - 8) << "\" class=\"head\">regions</text>\n";
    ly += 4;
    // Goes through the enum, not the blocks: each region in use is listed once, in enum order.
    for (int r = 0; r < kRegions; ++r)
        if (region_used[r]) entry(RegionColour((Region)r), RegionName((Region)r), "legend-region");
    ly += 24;
    legend << "  <text x=\"" << kLegendX << "\" y=\"" << Num(ly - 8) << "\" class=\"head\">" << Esc(map.fate_heading) << "</text>\n";
    ly += 4;
    for (int f = 0; f < kFates; ++f)
        if (fate_used[f]) entry(FateColour((Fate)f), FateName((Fate)f), "legend-fate");
    legend << "</g>\n";

    // With no blocks map_bottom equals map_top, and the legend alone sets the height.
    const double height = std::max(map_bottom, ly) + kMargin;
    std::ostringstream svg;
    // SVG paints in document order, so the white background has to come before the body and the
    // legend. The styles for addresses and block notes set no font size, since a style rule would
    // override the font-size attribute given to each row.
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << Num(height)
        << "\" viewBox=\"0 0 " << kWidth << " " << Num(height)
        << "\" font-size=\"12\" fill=\"#212121\">\n"
        << "<style>\n"
        << "  text { font-family: 'DejaVu Sans', sans-serif; }\n"
        << "  .title { font-size: 17px; font-weight: bold; }\n"
        << "  .part { font-size: 13px; }\n"
        << "  .outcome { font-size: 14px; font-weight: bold; }\n"
        << "  .note { font-size: 12px; fill: #424242; }\n"
        << "  .head { font-size: 11px; fill: #616161; }\n"
        << "  .address { font-family: 'DejaVu Sans Mono', monospace; }\n"
        << "  .block-note { fill: #424242; }\n"
        << "</style>\n"
        << "<rect x=\"0\" y=\"0\" width=\"" << kWidth << "\" height=\"" << Num(height) << "\" fill=\"#ffffff\"/>\n"
        << body.str() << legend.str() << "</svg>\n";
    return svg.str();
}

}  // namespace torlek::flashmap
