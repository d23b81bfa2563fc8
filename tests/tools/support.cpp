/*
 * Runs the tools under test through the shell, moves their files as raw bytes, and turns the
 * pictures they draw into plain values a test can compare. ParseSvg loads the text with libxml2
 * and lets Walk collect blocks, legend and outcome; ReadPng fills the RGBA buffer that Png::At
 * then indexes. A file that cannot be read comes back as an empty string and a broken document as
 * parsed == false, so a test has to check before it relies on the rest.
 */
#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <png.h>

namespace toolstest {

std::string MakeTempDir(const std::string& tag) {
    std::string t = (std::filesystem::temp_directory_path() / ("torlek-" + tag + "-XXXXXX")).string();
    // mkdtemp writes the chosen name over the six X's in t's own buffer, so d points into t and is
    // copied out. A failure gives an empty name, which RemoveTree ignores.
    char* d = ::mkdtemp(t.data());
    return d ? std::string(d) : std::string();
}

void RemoveTree(const std::string& dir) {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

int Shell(const std::string& cmd) {
    int st = std::system(cmd.c_str());
    // std::system returns a wait status, not the exit code: on Linux exit 1 arrives as 256, and
    // WEXITSTATUS makes it 1 again.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

namespace {

std::string Attr(xmlNode* n, const char* name) {
    // xmlGetProp hands over an allocated copy that must be freed; a missing attribute is null and
    // reads as "".
    xmlChar* v = xmlGetProp(n, (const xmlChar*)name);
    std::string s = v ? (const char*)v : "";
    xmlFree(v);
    return s;
}

std::string Content(xmlNode* n) {
    xmlChar* v = xmlNodeGetContent(n);
    std::string s = v ? (const char*)v : "";
    xmlFree(v);
    return s;
}

bool Named(xmlNode* n, const char* name) {
    // The type test matters: libxml2 names its text nodes "text" too, so the white space between
    // elements would otherwise pass for a text element.
    return n->type == XML_ELEMENT_NODE && std::string((const char*)n->name) == name;
}

bool HasClass(xmlNode* n, const std::string& cls) {
    // The added spaces make this a whole-word match: "block" is found in "block wide" but not in
    // "block-rect".
    std::string c = " " + Attr(n, "class") + " ";
    return c.find(" " + cls + " ") != std::string::npos;
}

double Num(xmlNode* n, const char* name) { return std::atof(Attr(n, name).c_str()); }

void Walk(xmlNode* n, Svg* svg) {
    for (; n; n = n->next) {
        if (Named(n, "g") && HasClass(n, "block")) {
            SvgBlock b;
            b.id = Attr(n, "id");
            for (xmlNode* c = n->children; c; c = c->next) {
                if (Named(c, "rect") && HasClass(c, "block-rect")) {
                    b.rect_fill = Attr(c, "fill");
                    b.x = Num(c, "x"), b.y = Num(c, "y"), b.w = Num(c, "width"), b.h = Num(c, "height");
                } else if (Named(c, "rect") && HasClass(c, "fate")) {
                    b.fate_fill = Attr(c, "fill");
                    b.fx = Num(c, "x"), b.fy = Num(c, "y"), b.fw = Num(c, "width"), b.fh = Num(c, "height");
                } else if (Named(c, "text") && HasClass(c, "address")) {
                    b.address = Content(c);
                } else if (Named(c, "text") && HasClass(c, "fate-text")) {
                    b.fate_text = Content(c);
                }
            }
            svg->blocks.push_back(b);
            // A block's children have been read above, so the walk does not go down into them
            // again.
            continue;
        }
        if (Named(n, "g") && HasClass(n, "legend-entry")) {
            for (xmlNode* c = n->children; c; c = c->next) {
                if (Named(c, "text")) svg->legend.push_back(Content(c));
                if (Named(c, "rect")) {
                    // Fill and position are pushed together, so one index serves both lists; it
                    // also fits the names while each entry has one text and one rect.
                    svg->legend_fills.push_back(Attr(c, "fill"));
                    svg->legend_swatches.push_back({Num(c, "x"), Num(c, "y")});
                }
            }
            continue;
        }
        if (Named(n, "text") && Attr(n, "id") == "outcome") svg->outcome = Content(n);
        Walk(n->children, svg);
    }
}

}  // namespace

Svg ParseSvg(const std::string& text) {
    Svg svg;
    xmlDoc* doc = xmlReadMemory(text.data(), (int)text.size(), "map.svg", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
    if (!doc) return svg;
    xmlNode* root = xmlDocGetRootElement(doc);
    if (root && Named(root, "svg")) {
        svg.parsed = true;
        svg.width = Num(root, "width");
        svg.height = Num(root, "height");
        Walk(root->children, &svg);
    }
    xmlFreeDoc(doc);
    return svg;
}

std::string Png::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return "";
    // Rows are packed, 4 bytes a pixel: in a picture 100 wide, (3, 2) starts at byte (200 + 3) * 4
    // = 812. Alpha is not reported.
    const uint8_t* p = &rgba[((size_t)y * width + x) * 4];
    char b[16];
    std::snprintf(b, sizeof b, "#%02x%02x%02x", p[0], p[1], p[2]);
    return b;
}

bool ReadPng(const std::string& path, Png* out) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    // The format must be set before PNG_IMAGE_SIZE, which computes the buffer size from it. The
    // row stride of 0 below means packed rows, as At expects.
    img.format = PNG_FORMAT_RGBA;
    out->width = (int)img.width;
    out->height = (int)img.height;
    out->rgba.assign(PNG_IMAGE_SIZE(img), 0);
    bool ok = png_image_finish_read(&img, nullptr, out->rgba.data(), 0, nullptr) != 0;
    png_image_free(&img);
    return ok;
}

}  // namespace toolstest
