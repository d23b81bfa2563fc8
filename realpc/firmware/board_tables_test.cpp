// The real PC's firmware publishes the simulated board's structures: the same
// bytes at the same physical addresses from one profile, but for the SMI port,
// which is always B2h there.
#include "realpc/firmware/board_tables.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace torlek::realpc {
namespace {

using nlohmann::json;

json Profile(const std::string& name) {
    return sim::ReadProfileFile(std::string(FWTABLES_PROFILES_DIR) + "/" + name);
}

// Physical memory below 1 MB as each board leaves it: -1 where nothing is placed.
std::vector<int> SimulatedBoard(const json& profile) {
    BoardTables t = MakeBoardTables(profile, FWTABLES_PROFILES_DIR);
    std::vector<int> mem(0x100000, -1);
    if (t.service)
        for (const sim::flash::BiosPiece& piece : t.service->bios_pieces())
            for (size_t i = 0; i < piece.bytes.size(); ++i) mem[piece.phys + i] = piece.bytes[i];
    for (const sim::BiosRecord& r : t.board.bios_records)
        for (size_t i = 0; i < r.bytes.size(); ++i) mem[0xF0000 + r.offset + i] = r.bytes[i];
    return mem;
}

std::vector<int> RealPc(const json& profile) {
    BoardTables t = MakeBoardTables(profile, FWTABLES_PROFILES_DIR);
    std::vector<int> mem(0x100000, -1);
    for (uint32_t off = 0; off < 0x10000; ++off) mem[0xF0000 + off] = t.fseg[off];
    for (const sim::flash::BiosPiece& piece : t.outside)
        for (size_t i = 0; i < piece.bytes.size(); ++i) mem[piece.phys + i] = piece.bytes[i];
    return mem;
}

std::string FirstDifference(const std::vector<int>& a, const std::vector<int>& b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) {
            char s[96];
            std::snprintf(s, sizeof s, "at %05zXh: simulated %d, real %d", i, a[i], b[i]);
            return s;
        }
    return "";
}

class SameStructures : public testing::TestWithParam<const char*> {};

// With the SMI port both boards can share, every placed byte is the same and
// neither board places a byte the other does not.
TEST_P(SameStructures, ByteForByteWithPortB2) {
    json p = std::string(GetParam()).empty() ? json::object() : Profile(GetParam());
    if (p.contains("flash") && p["flash"].is_object()) p["flash"]["smi_port"] = "0xB2";
    if (!p.contains("flash")) p["flash"] = Profile("default-flash.json")["flash"], p["flash"]["smi_port"] = "0xB2";
    EXPECT_EQ(FirstDifference(SimulatedBoard(p), RealPc(p)), "");
}

INSTANTIATE_TEST_SUITE_P(Profiles, SameStructures,
                         testing::Values("", "default-flash.json", "board-2m.json", "board-512k.json",
                                         "board-1m.json", "board-1m-fixup.json"),
                         [](const testing::TestParamInfo<const char*>& i) {
                             std::string n = *i.param ? i.param : "empty_profile";
                             for (char& c : n)
                                 if (!isalnum((unsigned char)c)) c = '_';
                             return n;
                         });

// A profile's own port gives way to B2h in the header; nothing else moves.
TEST(PortOfTheHeader, IsB2WhateverTheProfileSays) {
    for (const char* name : {"default-flash.json", "board-1m.json"}) {
        json p = Profile(name);
        std::vector<int> sim = SimulatedBoard(p), real = RealPc(p);
        BoardTables t = MakeBoardTables(p, FWTABLES_PROFILES_DIR);
        uint32_t port = t.service->header_address() + 0x0C;
        EXPECT_EQ(real[port], 0xB2) << name;
        EXPECT_EQ(real[port + 1], 0x00) << name;
        EXPECT_NE(sim[port] | sim[port + 1] << 8, 0xB2) << name;
        sim[port] = real[port];
        sim[port + 1] = real[port + 1];
        EXPECT_EQ(FirstDifference(sim, real), "") << name;
    }
}

// The profile's raw records lie over the service's structures, as on the
// simulated board: a damaged signature stays damaged.
TEST(BiosRecords, LieOverTheStructures) {
    json p = Profile("default-flash.json");
    p["bios_records"] = json::array({{{"offset", "0xA000"}, {"ascii", "$XSF"}}, {{"offset", "0x1234"}, {"hex", "AA 55"}}});
    BoardTables t = MakeBoardTables(p, FWTABLES_PROFILES_DIR);
    EXPECT_EQ(t.fseg[0xA001], 'X');
    EXPECT_EQ(t.fseg[0x1234], 0xAA);
    EXPECT_EQ(t.fseg[0x1235], 0x55);
    EXPECT_EQ(t.fseg[0xA004], 0x10);  // the rest of the header is there
}

struct Refusal;
void PrintTo(const Refusal& r, std::ostream* os);

struct Refusal {
    const char* name;
    const char* base;   // a shipped profile
    json flash_patch;   // merged into its "flash" section
    json top_patch;     // merged into the profile
    const char* field;  // the message starts with it
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, NamesTheField) {
    const Refusal& r = GetParam();
    json p = Profile(r.base);
    if (!r.flash_patch.is_null()) p["flash"].merge_patch(r.flash_patch);
    if (!r.top_patch.is_null()) p.merge_patch(r.top_patch);
    try {
        MakeBoardTables(p, FWTABLES_PROFILES_DIR);
        FAIL() << "accepted";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind(r.field, 0), 0u) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, Refused,
    testing::Values(
        Refusal{"part_past_qemus_flash", "board-16m.json", nullptr, nullptr, "flash.size_kb"},
        Refusal{"tables_in_conventional_memory", "default-flash.json", {{"info_segment", "0x9000"}}, nullptr,
                "flash.tables."},
        Refusal{"record_over_the_reset_vector", "default-flash.json", nullptr,
                {{"bios_records", json::array({{{"offset", "0xFFF0"}, {"hex", "EA"}}})}}, "bios_records"}),
    [](const testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace torlek::realpc
