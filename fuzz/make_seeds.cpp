// Writes the seed corpora of the fuzz targets: compressed modules made by the
// encoder from small varied inputs (and a few damaged ones) for the decoder,
// the raw inputs for the round trip.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lh5enc.h"

using Bytes = std::vector<uint8_t>;

static void Put(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lh5_make_seeds DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    std::filesystem::create_directories(dir + "/decode");
    std::filesystem::create_directories(dir + "/roundtrip");
    std::mt19937 rng(1);
    std::vector<Bytes> inputs;
    inputs.push_back({});
    inputs.push_back({'A'});
    inputs.push_back(Bytes(300, 0));
    Bytes text;
    const char* words[] = {"flash ", "block ", "erase ", "BIOS ", "module ", "\n", "the ", "of "};
    while (text.size() < 3000) for (const char* w = words[rng() % 8]; *w; w++) text.push_back(uint8_t(*w));
    inputs.push_back(text);
    Bytes noise(700);
    for (auto& b : noise) b = uint8_t(rng());
    inputs.push_back(noise);
    Bytes mixed = text;
    mixed.insert(mixed.end(), 500, 0xFF);
    mixed.insert(mixed.end(), noise.begin(), noise.begin() + 100);
    mixed.insert(mixed.end(), text.begin(), text.end());
    inputs.push_back(mixed);
    int n = 0;
    for (const Bytes& in : inputs) {
        for (unsigned blocks : {16384u, 7u}) {
            torlek::lh5enc::Options o;
            o.block_codes = blocks;
            Bytes m = torlek::lh5enc::Compress(in.data(), in.size(), o);
            Put(dir + "/decode/seed" + std::to_string(n++), m);
            if (m.size() > 12) {
                Bytes bad = m;
                bad[8 + (rng() % (m.size() - 8))] ^= uint8_t(1 + rng() % 255);
                Put(dir + "/decode/seed" + std::to_string(n++), bad);
            }
        }
        Bytes rt = in;
        rt.insert(rt.begin(), uint8_t(n));
        Put(dir + "/roundtrip/seed" + std::to_string(n++), rt);
    }
    return 0;
}
