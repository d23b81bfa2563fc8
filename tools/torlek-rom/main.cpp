// torlek-rom: host tool for the ROM images and compressed modules TORLEK reads.
//
//   torlek-rom unpack IN OUT   decode a compressed module's data (8-byte header
//                              and -lh5- stream) with the program's decoder
//   torlek-rom pack IN OUT     compress IN's bytes into that form
//   torlek-rom build DESC OUT  write the ROM image a JSON description asks for
//                              (docs/rom-layout.md)
//   torlek-rom info ROM [--board PROFILE] [--json]
//                              what a ROM file holds, as TORLEK reads it
//   torlek-rom plan NEW.ROM [--board PROFILE] [--state DIR] [--json] [--map FILE.svg] [-- OPTIONS]
//                              what an update with NEW.ROM would do to a board
//   torlek-rom media NEW.ROM -o FILE [--kind floppy|usb|iso|pxe] [-- OPTIONS]
//                              a bootable medium that runs the update
//
// Exit status: 0 on success (info: a sound image; plan: an update that goes
// through), 1 on bad input, a failed file operation or a refused image, 2 on a
// bad command line. Every command answers --help, -h and --version.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/paths.h"
#include "lh5enc.h"
#include "media.h"
#include "plan_cmd.h"
#include "romkit/romkit.h"
#include "rominfo/rominfo.h"
#include "sds/host/lh5mem.h"

namespace {

const char* g_prog = "torlek-rom";

const char kUsage[] =
    "usage: torlek-rom COMMAND ARGS...\n"
    "       torlek-rom COMMAND --help\n"
    "commands:\n"
    "  unpack IN OUT   decode IN (8-byte header + -lh5- stream) into OUT\n"
    "  pack IN OUT     compress IN into OUT (8-byte header + -lh5- stream)\n"
    "  build DESC OUT  write the ROM image the JSON description DESC asks for\n"
    "  info ROM [--board PROFILE] [--json]\n"
    "                  what ROM holds: header, module chain and sums, ROM ID, ME version,\n"
    "                  setup module\n"
    "  plan NEW.ROM [--board PROFILE] [--state DIR] [--json] [--map FILE.svg] [-- OPTIONS]\n"
    "                  what an update with NEW.ROM would do to the board, block by block\n"
    "  media NEW.ROM -o FILE [--kind floppy|usb|iso|pxe] [--board PROFILE] [-- OPTIONS]\n"
    "                  a bootable update medium (media --help)\n"
    "options:\n"
    "  -h, --help      this text\n"
    "  --version       the version of TORLEK\n"
    "Exit status: 0 on success (info: a sound image; plan: an update that goes\n"
    "through), 1 on bad input, a failed file operation or a refused image, 2 on a\n"
    "bad command line.\n";

// A command that takes two file names and no options.
bool TwoFiles(const char* name, const char* usage, const std::vector<std::string>& args,
              std::vector<std::string>* files, int* status) {
    torlek::cli::Command cmd{std::string(g_prog) + " " + name, usage, {}, false};
    *status = torlek::cli::Parse(cmd, args, files);
    if (*status != torlek::cli::kRun) return false;
    if (files->size() != 2) {
        *status = torlek::cli::BadCommandLine(cmd, files->size() < 2 ? "two file names are needed"
                                                                      : "more than two file names: " + (*files)[2]);
        return false;
    }
    return true;
}

int Fail(const std::string& msg) {
    std::cerr << g_prog << ": " << msg << "\n";
    return 1;
}

// The input and the output of unpack, pack and build: the input read whole,
// the output checked before any work is done.
bool InAndOut(const std::string& in, const std::string& out, std::vector<uint8_t>* bytes, std::string* err,
              bool empty_ok = false) {
    try {
        *bytes = torlek::cli::ReadFile(in, "", {empty_ok});
        torlek::cli::CheckWritableFile(out);
    } catch (const torlek::cli::PathError& e) {
        *err = e.what();
        return false;
    }
    return true;
}

bool Write(const std::string& path, const std::vector<uint8_t>& bytes, std::string* err) {
    try {
        torlek::cli::WriteFile(path, bytes);
    } catch (const torlek::cli::PathError& e) {
        *err = e.what();
        return false;
    }
    return true;
}

int Unpack(const std::vector<std::string>& words) {
    std::vector<std::string> args;
    int status;
    if (!TwoFiles("unpack",
                  "usage: torlek-rom unpack IN OUT\n"
                  "Decodes IN, a compressed module's data (8-byte header and -lh5- stream), into OUT\n"
                  "with the program's own decoder.\n",
                  words, &args, &status))
        return status;
    const std::string& in = args[0];
    const std::string& out = args[1];
    std::vector<uint8_t> src;
    std::string err;
    if (!InAndOut(in, out, &src, &err)) return Fail(err);
    lh5::Header h;
    if (!lh5::ReadHeader(src.data(), src.size(), &h))
        return Fail(in + ": " + std::to_string(src.size()) + " bytes, too short for the 8-byte header");
    if (h.compsize < 8)
        return Fail(in + ": compressed size " + std::to_string(h.compsize) + " in the header is below 8");
    if (h.compsize > src.size())
        return Fail(in + ": the header gives a compressed size of " + std::to_string(h.compsize) +
                    " bytes but the file holds only " + std::to_string(src.size()));

    std::vector<uint8_t> data;
    lh5::Sink sink = [&](const uint8_t* p, size_t n) { data.insert(data.end(), p, p + n); };
    lh5::HostDecoder dec;
    uint16_t r = dec.Decode(src.data(), h.compsize, sink, /*stop_on_error=*/true);
    uint32_t produced = h.origsize - dec.state().origsize;
    if (r != LH5_OK)
        return Fail(in + ": malformed -lh5- stream: " + lh5::ResultText(r) + " (after " +
                    std::to_string(produced) + " of " + std::to_string(h.origsize) +
                    " bytes; nothing written)");
    if (!Write(out, data, &err)) return Fail(err);
    return 0;
}

int Pack(const std::vector<std::string>& words) {
    std::vector<std::string> args;
    int status;
    if (!TwoFiles("pack",
                  "usage: torlek-rom pack IN OUT\n"
                  "Compresses IN's bytes into OUT as a compressed module's data (8-byte header and\n"
                  "-lh5- stream).\n",
                  words, &args, &status))
        return status;
    std::vector<uint8_t> src;
    std::string err;
    // No bytes are a module too: its header and an empty stream.
    if (!InAndOut(args[0], args[1], &src, &err, /*empty_ok=*/true)) return Fail(err);
    if (!Write(args[1], torlek::lh5enc::Compress(src), &err)) return Fail(err);
    return 0;
}

int Build(const std::vector<std::string>& words) {
    std::vector<std::string> args;
    int status;
    if (!TwoFiles("build",
                  "usage: torlek-rom build DESC OUT\n"
                  "Writes OUT, the ROM image the JSON description DESC asks for (docs/rom-layout.md).\n",
                  words, &args, &status))
        return status;
    std::vector<uint8_t> text;
    std::string err;
    if (!InAndOut(args[0], args[1], &text, &err)) return Fail(err);
    nlohmann::json desc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (desc.is_discarded()) return Fail(args[0] + ": not valid JSON");
    std::vector<uint8_t> image;
    try {
        image = torlek::romkit::Build(desc, [](const std::vector<uint8_t>& d) { return torlek::lh5enc::Compress(d); });
    } catch (const torlek::romkit::BuildError& e) {
        return Fail(args[0] + ": " + e.what());
    }
    if (!Write(args[1], image, &err)) return Fail(err);
    return 0;
}

// The commands, by name: each takes the words after its name and returns the
// exit status.
using CommandFn = int (*)(const std::vector<std::string>& args);

// media parses its own command line with getopt_long.
int Media(const std::vector<std::string>& args) {
    std::string name = std::string(g_prog) + " media";
    std::vector<char*> argv{name.data()};
    std::vector<std::string> copy(args);
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    return torlek::media::MediaCommand(int(argv.size() - 1), argv.data());
}
const struct {
    const char* name;
    CommandFn run;
} kCommands[] = {
    {"unpack", Unpack},
    {"pack", Pack},
    {"build", Build},
    {"info", torlek::rominfo::InfoCommand},
    {"plan", torlek::romtool::PlanCommand},
    {"media", Media},
};

}  // namespace

int main(int argc, char** argv) {
    torlek::cli::Command cmd{g_prog, kUsage, {}, true};
    std::vector<std::string> words;
    int status = torlek::cli::Parse(cmd, argc, argv, &words);
    if (status != torlek::cli::kRun) return status;
    if (words.empty()) return torlek::cli::BadCommandLine(cmd, "no command named");
    if (words[0] == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    for (const auto& c : kCommands)
        if (words[0] == c.name) return c.run(std::vector<std::string>(words.begin() + 1, words.end()));
    return torlek::cli::BadCommandLine(cmd, "unknown command '" + words[0] + "'");
}
