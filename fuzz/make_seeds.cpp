// Writes the seed corpora of the fuzz targets: compressed modules made by the
// encoder from small varied inputs (and a few damaged ones) for the decoder,
// the raw inputs for the round trip.
#include <cstdio>
#include <cstring>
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

    // The setup search: small ROM files (at most 512 KB, so far pointers count
    // from 80000h) with the header, a chain of two modules, the setup module's
    // tables, in several orders.
    std::filesystem::create_directories(dir + "/setup");
    auto ptr = [](Bytes& b, size_t at, uint32_t target) {
        uint32_t lin = target + 0x80000;
        b[at] = uint8_t(lin & 0xF), b[at + 1] = 0, b[at + 2] = uint8_t(lin >> 4), b[at + 3] = uint8_t(lin >> 12);
    };
    for (int variant = 0; variant < 4; ++variant) {
        Bytes rom(0x4000, 0xFF);
        std::memcpy(&rom[0x100], "KYRBIOSC0800", 12);
        ptr(rom, 0x100 + 0x12, 0x208);              // first module: header at 200h
        rom[0x208 + 6] = 0x10;                       // not the setup module
        ptr(rom, 0x208, 0x1008);                     // next: header at 1000h
        rom[0x1008 + 6] = 0x1B;
        rom[0x1008 + 7] = 0x80;
        size_t at = 0x1100;
        auto post = [&] {
            std::memcpy(&rom[at], "$SDSPOST", 8);
            rom[at + 10] = 0x5A;
            at += 11 + 213;
        };
        auto sds = [&] {
            std::memcpy(&rom[at], "$SDS", 4);
            const uint8_t lists[] = {0x30, 0, 0x31, 0, 0, 0, 0x60, 0, 0, 0};
            std::memcpy(&rom[at + 8], lists, sizeof lists);
            at += 8 + sizeof lists + 213;
        };
        if (variant == 0) post(), sds();
        if (variant == 1) sds(), post();
        if (variant == 2) post();
        if (variant == 3) sds();
        Put(dir + "/setup/seed" + std::to_string(variant), rom);
    }
    return 0;
}
