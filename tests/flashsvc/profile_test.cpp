// The profile section: defaults, the forms numbers take, and errors that name
// the field.
#include "machine.h"

namespace flashsvc_test {
namespace {

using torlek::sim::flash::FlashProfileError;

// The board can be asked for in three ways: an empty object, the default section written out in
// full, and null. Comparing whole memories and whole flash contents means a single table byte that
// differs between them fails the test.
TEST(Profile, EmptySectionIsTheWrittenOutDefaultBoard) {
    Machine a(json::object());
    Machine b(FlashService::DefaultFlashSection());
    Machine c(nullptr);
    EXPECT_TRUE(a.mem == b.mem);
    EXPECT_TRUE(a.mem == c.mem);
    EXPECT_TRUE(a.svc.contents() == b.svc.contents());
    // The comparisons above hold even if all three boards shift alike, so this line pins one value
    // in absolute terms.
    EXPECT_EQ(a.svc.smi_port(), 0xB0);
}

// A section that gives some fields is the default board with those fields
// changed; what follows from a changed field is derived again.
TEST(Profile, SectionStartsFromTheDefaultBoard) {
    // The profile of an empty section is the reference for the rom column: p.rom is compared with
    // def.rom in each row below.
    const auto def = FlashService(json::object()).profile();
    using Range = torlek::sim::flash::Range;
    struct Case {
        const char* name;
        json section;
        size_t blocks;
        // Block layout, boot blocks and NVRAM hang together: in these rows the NVRAM ends where
        // the boot blocks begin. By default, 16 blocks of 64 KB with 2 boot blocks put the boot
        // area at E0000h, and D0000h + 10000h = E0000h. With 8 blocks of 128 KB and 1 boot block
        // it is again E0000h, but the NVRAM now fills the 128 KB block at C0000h.
        uint16_t boot_blocks;
        // Given as start, then size. In these rows the ME range ends together with the descriptor
        // range: 10000h + 20000h = 30000h on the default board, and 1000h + 7F000h = 80000h on the
        // 2 MB one.
        Range nvram, descriptor, me;
        bool rom;  // the flash starts from the default board's ROM description
    } cases[] = {
        {"faults only", {{"faults", json::array()}}, 16, 2, {0xD0000, 0x10000}, {0, 0x30000}, {0x10000, 0x20000}, true},
        {"a fault", {{"faults", {{{"command", "erase"}, {"status", 1}}}}}, 16, 2, {0xD0000, 0x10000}, {0, 0x30000},
         {0x10000, 0x20000}, true},
        {"a record field", {{"descriptor", {{"offset", "0xA380"}}}}, 16, 2, {0xD0000, 0x10000}, {0, 0x30000},
         {0x10000, 0x20000}, true},
        {"other blocks", {{"blocks", {{{"size", "128K"}, {"count", 8}}}}}, 8, 1, {0xC0000, 0x20000}, {0, 0x30000},
         {0x10000, 0x20000}, true},
        {"another size", {{"size_kb", 2048}}, 32, 2, {0x1C0000, 0x20000}, {0, 0x80000}, {0x1000, 0x7F000}, false},
        {"a seed", {{"seed", 5}}, 16, 2, {0xD0000, 0x10000}, {0, 0x30000}, {0x10000, 0x20000}, false},
    };
    // An ASSERT that fails leaves the whole test, so the rows after it are not run; a failed
    // EXPECT lets the loop go on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlashService svc(c.section);
        const auto& p = svc.profile();
        EXPECT_EQ(p.blocks.size(), c.blocks);
        EXPECT_EQ(p.boot_blocks, c.boot_blocks);
        // These are optional records that are dereferenced just below, so an absent one has to end
        // the test here.
        ASSERT_TRUE(p.nvram && p.descriptor && p.rom_id && p.me_info);
        EXPECT_EQ(p.nvram->start, c.nvram.start);
        EXPECT_EQ(p.nvram->size, c.nvram.size);
        ASSERT_EQ(p.misc_blocks.size(), 1u);
        // The misc block follows the NVRAM when that moves, for example to C0000h with 128 KB
        // blocks.
        EXPECT_EQ(p.misc_blocks[0].start, c.nvram.start);
        EXPECT_EQ(p.descriptor->descriptor.start, c.descriptor.start);
        EXPECT_EQ(p.descriptor->descriptor.size, c.descriptor.size);
        EXPECT_EQ(p.descriptor->me.start, c.me.start);
        EXPECT_EQ(p.descriptor->me.size, c.me.size);
        EXPECT_EQ(p.rom == def.rom, c.rom);
        // The ROM ID is not derived from the size: the 2 MB row keeps the default board's ID too.
        EXPECT_EQ(p.rom_id->id, "ZXB10108");
    }
    // The same board as no section at all, contents and BIOS memory alike.
    Machine a(json{{"faults", json::array()}});
    Machine b(nullptr);
    EXPECT_TRUE(a.mem == b.mem);
    EXPECT_TRUE(a.svc.contents() == b.svc.contents());
}

TEST(Profile, SizesAndNumbersInAnyForm) {
    FlashService a(json{{"size_kb", 1024}, {"blocks", {{{"size", "64K"}, {"count", 16}}}}});
    // The same board as above in other notations: "0x400" is 1024, 65536 is "64K", and the count
    // comes as a decimal string.
    FlashService b(json{{"size_kb", "0x400"}, {"blocks", {{{"size", 65536}, {"count", "16"}}}}});
    EXPECT_EQ(a.profile().blocks.size(), 16u);
    EXPECT_EQ(b.profile().blocks.size(), 16u);
    // The last of 16 blocks starts at 15 * 10000h = F0000h, which shows that the string count and
    // the plain byte size were both used as numbers. The check after this one takes 4096 KB
    // without a block list: 32 equal blocks make 128 KB each, 20000h.
    EXPECT_EQ(b.profile().blocks[15].start, 0xF0000u);
    // Without blocks, a default layout: 64 KB blocks, or 32 equal ones.
    EXPECT_EQ(FlashService(json{{"size_kb", 4096}, {"me_info", nullptr}}).profile().blocks[0].size, 0x20000u);
}

struct BadCase {
    // Holds the fields inside "flash"; the messages put that name in front of the path.
    json section;
    const char* message;  // the start of the error
};

TEST(Profile, ErrorsNameTheField) {
    // Addresses in the messages are physical, segment * 16 + offset, and both ends are inclusive.
    // With info_segment FFFFh, offset A040h becomes FFFF0h + A040h = 10A030h, and a 12-byte
    // structure ends at 10A03Bh. The coverage error counts the same way in kilobytes: 15 blocks of
    // 64 KB give 960 of the 1024 wanted.
    const BadCase cases[] = {
        {{{"size_kb", 1024}, {"blocks", {{{"size", "64K"}, {"count", 3}}, {{"size", 1000}}}}},
         "flash.blocks[1].size: not a multiple of 1024"},
        {{{"size_kb", 1024}, {"blocks", {{{"size", "64K"}, {"count", 15}}}}}, "flash.blocks: the blocks cover 960 KB"},
        {{{"size_kb", 1024}, {"blocks", {{{"size", "32K"}, {"count", 32}}, {{"size", "32K"}}}}},
         "flash.blocks: more than 32 blocks"},
        {{{"size_kb", 1024}, {"blocks", {{{"size", "64K"}, {"count", 17}}}}}, "flash.blocks[0]: runs past the end"},
        {{{"sise_kb", 1024}}, "flash.sise_kb: unknown field"},
        {{{"header", {{"signature", "$ASF"}, {"ofset", 1}}}}, "flash.header.ofset: unknown field"},
        {{{"header", {{"signature", "$XYZ"}}}}, "flash.header.signature: must be"},
        {{{"size_kb", -1}}, "flash.size_kb: must not be negative"},
        {{{"size_kb", 65536}}, "flash.size_kb: must be at most 65535"},
        {{{"smi_port", "0xB2x"}}, "flash.smi_port: \"0xB2x\" is not a number"},
        {{{"boot_blocks", 17}}, "flash.boot_blocks: must be at most 16"},
        {{{"nvram", {{"start", "0x1F0000"}, {"size", "0x20000"}}}}, "flash.nvram: lies outside the part"},
        {{{"rom_id", {{"id", "SHORT"}}}}, "flash.rom_id.id: must be exactly 8 characters"},
        {{{"optimal_defaults", {{"table", "00 01"}}}}, "flash.optimal_defaults.table: holds 2 bytes"},
        {{{"failsafe_defaults", {{"lists", {{1, 0}, json::array()}}}}}, "flash.failsafe_defaults.lists[0][1]: 0 ends"},
        {{{"rom_id", {{"offset", "0xA000"}}}}, "flash.rom_id: the structure (FA000h..FA00Bh) overlaps flash.header"},
        {{{"vendor", {{"offset", "0xFFE8"}}}}, "flash.vendor: the structure (FFFE8h..100007h) reaches the top 16 bytes"},
        {{{"info_segment", "0xF000"}, {"tables", {{"block_info", "0xA300"}}}},
         "flash.rom_id: the structure (FA300h..FA30Bh) overlaps flash.tables.block_info"},
        {{{"info_segment", "0xFFFF"}}, "flash.tables.flash_found: the structure (10A030h..10A03Bh) runs past the first megabyte"},
        {{{"faults", {{{"command", "erase"}, {"block", "0x1000"}, {"status", 1}}}}}, "flash.faults[0].block: 0x1000 is not the start of a block"},
        {{{"faults", {{{"command", "erase"}, {"bad_checksum", true}}}}}, "flash.faults[0].bad_checksum: applies to \"command\": \"read\" only"},
        {{{"faults", {{{"command", "enable"}, {"address", 0}, {"status", 1}}}}}, "flash.faults[0].address: a enable command carries no flash address"},
        {{{"faults", {{{"command", "read"}, {"status", 0}}}}}, "flash.faults[0].status: 0 is success"},
        {{{"faults", {{{"command", "read"}, {"status", 3}, {"power_loss", "after"}}}}}, "flash.faults[0]: needs exactly one of"},
        {{{"faults", {{{"command", "flush"}, {"status", 3}}}}}, "flash.faults[0].command: \"flush\" is not one of"},
        {{{"faults", {{{"nth", 0}, {"status", 3}}}}}, "flash.faults[0].nth: counts from 1"},
        {{{"faults", {{{"power_loss", "soon"}}}}}, "flash.faults[0].power_loss: must be \"after\" or \"during\""},
        {{{"size_kb", 33}}, "flash.blocks: no default layout"},
    };
    for (const BadCase& c : cases) {
        try {
            // Construction alone has to reject the section; nothing is installed into memory here.
            FlashService svc(c.section);
            // A section that is wrongly accepted is recorded without leaving the loop, and its
            // dump tells which row it was.
            ADD_FAILURE() << "accepted: " << c.section.dump();
        } catch (const FlashProfileError& e) {
            // Searching backwards from position 0 can match at position 0 alone, so this is a
            // prefix test: the message must open with the field's path, while its tail is free to
            // change. An exception of another type is not caught here and ends the test as a
            // failure.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what() << "\n  wanted: " << c.message;
        }
    }
}

// Null and absent mean different things for these records: a field left out takes the default
// board's record, as the empty section does, while null removes it.
TEST(Profile, OptionalRecordsCanBeSwitchedOff) {
    Machine m(json{{"rom_id", nullptr}, {"me_info", nullptr}, {"descriptor", nullptr}, {"write_protect", nullptr},
                   {"optimal_defaults", nullptr}, {"failsafe_defaults", nullptr}, {"vendor", nullptr}});
    // A negative result means the signature was not found. "$SDS" is also the start of "$SDSPOST",
    // so one search rules out both CMOS defaults records.
    for (const char* sig : {"_TG_", "MEINFO", "$iFD", "$FPV", "$SDS"}) EXPECT_LT(FindInBios(m.mem, sig), 0) << sig;
    // The header must still be there, which also proves that the searches above looked at an
    // installed BIOS and not at blank memory.
    EXPECT_GE(FindInBios(m.mem, "$ASF"), 0);
}

}  // namespace
}  // namespace flashsvc_test
