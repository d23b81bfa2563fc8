// torlek-rom: host tool for the ROM images and compressed modules TORLEK reads.
//
//   torlek-rom unpack IN OUT   decode a compressed module's data (8-byte header
//                              and -lh5- stream) with the program's decoder
//   torlek-rom pack IN OUT     compress IN's bytes into that form
//   torlek-rom build DESC OUT  write the ROM image a JSON description asks for
//                              (docs/rom-layout.md)
//   torlek-rom info ROM [--board PROFILE] [--json]
//                              what a ROM file holds, as TORLEK reads it
//   torlek-rom plan NEW.ROM [--board PROFILE] [--state DIR] [--json] [-- OPTIONS]
//                              what an update with NEW.ROM would do to a board
//   torlek-rom media NEW.ROM -o FILE [--kind floppy|usb|iso|pxe] [-- OPTIONS]
//                              a bootable medium that runs the update
//
// Exit status: 0 on success, 1 on bad input or a failed file operation, 2 on
// a bad command line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lh5enc.h"
#include "media.h"
#include "plan_cmd.h"
#include "romkit/romkit.h"
#include "rominfo/rominfo.h"
#include "sds/host/lh5mem.h"

namespace {

const char* g_prog = "torlek-rom";

void Usage(std::ostream& os) {
    os << "usage: " << g_prog << " COMMAND ARGS...\n"
       << "commands:\n"
       << "  unpack IN OUT   decode IN (8-byte header + -lh5- stream) into OUT\n"
       << "  pack IN OUT     compress IN into OUT (8-byte header + -lh5- stream)\n"
       << "  build DESC OUT  write the ROM image the JSON description DESC asks for\n"
       << "  info ROM [--board PROFILE] [--json]\n"
       << "                  what ROM holds: header, module chain and sums, ROM ID, ME version,\n"
       << "                  setup module; exit status 1 for an image TORLEK would refuse\n"
       << "  plan NEW.ROM [--board PROFILE] [--state DIR] [--json] [-- OPTIONS]\n"
       << "                  what an update with NEW.ROM would do to the board, block by block\n"
       << "  media NEW.ROM -o FILE [--kind floppy|usb|iso|pxe] [--board PROFILE] [-- OPTIONS]\n"
       << "                  a bootable update medium (media --help)\n";
}

int Fail(const std::string& msg) {
    std::cerr << g_prog << ": " << msg << "\n";
    return 1;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* out, std::string* err) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        *err = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (f.bad()) {
        *err = "cannot read " + path;
        return false;
    }
    return true;
}

int Unpack(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        Usage(std::cerr);
        return 2;
    }
    const std::string& in = args[0];
    const std::string& out = args[1];
    std::vector<uint8_t> src;
    std::string err;
    if (!ReadFile(in, &src, &err)) return Fail(err);
    lh5::Header h;
    if (!lh5::ReadHeader(src.data(), src.size(), &h))
        return Fail(in + ": " + std::to_string(src.size()) + " bytes, too short for the 8-byte header");
    if (h.compsize < 8)
        return Fail(in + ": compressed size " + std::to_string(h.compsize) + " in the header is below 8");
    if (h.compsize > src.size())
        return Fail(in + ": the header gives a compressed size of " + std::to_string(h.compsize) +
                    " bytes but the file holds only " + std::to_string(src.size()));

    std::FILE* f = std::fopen(out.c_str(), "wb");
    if (!f) return Fail("cannot create " + out + ": " + std::strerror(errno));
    bool write_failed = false;
    lh5::Sink sink = [&](const uint8_t* p, size_t n) {
        if (!write_failed && std::fwrite(p, 1, n, f) != n) write_failed = true;
    };
    lh5::HostDecoder dec;
    uint16_t r = dec.Decode(src.data(), h.compsize, sink, /*stop_on_error=*/true);
    uint32_t produced = h.origsize - dec.state().origsize;
    if (std::fclose(f) != 0) write_failed = true;
    if (r != LH5_OK || write_failed) {
        std::remove(out.c_str());
        if (write_failed) return Fail("cannot write " + out);
        return Fail(in + ": malformed -lh5- stream: " + lh5::ResultText(r) + " (after " +
                    std::to_string(produced) + " of " + std::to_string(h.origsize) +
                    " bytes; nothing written)");
    }
    return 0;
}

int Pack(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        Usage(std::cerr);
        return 2;
    }
    std::vector<uint8_t> src;
    std::string err;
    if (!ReadFile(args[0], &src, &err)) return Fail(err);
    if (src.size() > 0xFFFFFFF0u) return Fail(args[0] + ": too large for a compressed module");
    std::vector<uint8_t> packed = torlek::lh5enc::Compress(src);
    std::ofstream f(args[1], std::ios::binary);
    if (!f) return Fail("cannot create " + args[1] + ": " + std::strerror(errno));
    f.write(reinterpret_cast<const char*>(packed.data()), std::streamsize(packed.size()));
    f.close();
    if (!f) {
        std::remove(args[1].c_str());
        return Fail("cannot write " + args[1]);
    }
    return 0;
}

int Build(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        Usage(std::cerr);
        return 2;
    }
    std::vector<uint8_t> text;
    std::string err;
    if (!ReadFile(args[0], &text, &err)) return Fail(err);
    nlohmann::json desc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (desc.is_discarded()) return Fail(args[0] + ": not valid JSON");
    std::vector<uint8_t> image;
    try {
        image = torlek::romkit::Build(desc, [](const std::vector<uint8_t>& d) { return torlek::lh5enc::Compress(d); });
    } catch (const torlek::romkit::BuildError& e) {
        return Fail(args[0] + ": " + e.what());
    }
    std::ofstream f(args[1], std::ios::binary);
    if (!f) return Fail("cannot create " + args[1] + ": " + std::strerror(errno));
    f.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    f.close();
    if (!f) {
        std::remove(args[1].c_str());
        return Fail("cannot write " + args[1]);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::map<std::string, std::function<int(const std::vector<std::string>&)>> commands = {
        {"unpack", Unpack},
        {"pack", Pack},
        {"build", Build},
        {"info", torlek::rominfo::InfoCommand},
        {"plan", torlek::romtool::PlanCommand},
    };
    if (argc < 2) {
        Usage(std::cerr);
        return 2;
    }
    std::string cmd = argv[1];
    if (cmd == "media") return torlek::media::MediaCommand(argc - 1, argv + 1);
    if (cmd == "-h" || cmd == "--help" || cmd == "help") {
        Usage(std::cout);
        return 0;
    }
    auto it = commands.find(cmd);
    if (it == commands.end()) {
        std::cerr << g_prog << ": unknown command '" << cmd << "'\n";
        Usage(std::cerr);
        return 2;
    }
    return it->second(std::vector<std::string>(argv + 2, argv + argc));
}
