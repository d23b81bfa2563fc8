#include "flashsvc/bios_image.h"

#include <cstring>
#include <sstream>
#include <stdexcept>

namespace torlek::sim::flash {

namespace {

std::string Phys(uint64_t a) {
    std::ostringstream os;
    os << std::hex << std::uppercase << a << "h";
    return os.str();
}

void Put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
}

void PutText(std::vector<uint8_t>& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

}  // namespace

uint32_t TransferChecksum(const uint8_t* kb) {
    uint32_t sum = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The host's words are the transfer's little-endian dwords: summed whole,
    // a loop the compiler turns into vector adds.
    for (uint32_t i = 0; i < kXferSize; i += 4) {
        uint32_t w;
        std::memcpy(&w, kb + i, 4);
        sum += w;
    }
#else
    for (uint32_t i = 0; i < kXferSize; i += 4)
        sum += (uint32_t)kb[i] | (uint32_t)kb[i + 1] << 8 | (uint32_t)kb[i + 2] << 16 | (uint32_t)kb[i + 3] << 24;
#endif
    return ~sum;
}

void BiosImage::Add(const std::string& field, uint32_t phys, std::vector<uint8_t> bytes, bool in_window) {
    // end is one past the last byte and 64 bits wide, so a high phys cannot wrap round and pass
    // the checks.
    const uint64_t end = (uint64_t)phys + bytes.size();
    const std::string where = Phys(phys) + ".." + Phys(end - 1);
    // A piece may end exactly at FFFF0h, as end is exclusive.
    if (in_window && end > kResetVectorArea)
        Bad(field, "the structure (" + where + ") reaches the top 16 bytes of F000h, where the reset vector lives");
    if (end > kOneMb) Bad(field, "the structure (" + where + ") runs past the first megabyte");
    // Tables under another segment can still reach this area: F800h:7FF0h is FFFF0h.
    if (!in_window && phys < kResetVectorArea + 16 && end > kResetVectorArea)
        Bad(field, "the structure (" + where + ") overlaps the reset vector (FFFF0h..FFFFFh)");
    for (const BiosPiece& other : pieces_) {
        uint64_t oend = (uint64_t)other.phys + other.bytes.size();
        // Half-open ranges: 17 bytes at F0100h end at F0111h, where the next piece may start.
        if (phys < oend && other.phys < end)
            Bad(field, "the structure (" + where + ") overlaps " + other.field + " (" + Phys(other.phys) + ".." +
                           Phys(oend - 1) + ")");
    }
    if (end > memory_needed_) memory_needed_ = (uint32_t)end;
    pieces_.push_back({field, phys, std::move(bytes)});
}

BiosImage::BiosImage(const FlashProfile& p) {
    header_phys_ = kBiosSegmentBase + p.header_offset;
    record_phys_ = header_phys_ + p.data_distance;
    info_phys_ = (uint32_t)p.info_segment * 16u;
    const FlashProfile::Tables& t = p.tables;

    std::vector<uint8_t> h;
    PutText(h, p.signature);
    // The same distance goes into the header and into record_phys_, so a reader of the header
    // finds the block where it is reserved. A distance shorter than the header makes the two
    // overlap, and Add refuses it.
    h.push_back(p.data_distance);
    h.push_back(14);    // header length
    h.push_back(0x01);  // header revision
    h.push_back(0x00);
    Put16(h, t.flash_found);
    Put16(h, p.info_segment);
    Put16(h, p.smi_port);
    Add("flash.header", header_phys_, std::move(h), true);
    // Reserved as zeros so that no other structure can land here and Install clears it.
    Add("flash.header.data_distance", record_phys_, std::vector<uint8_t>(kRecSize, 0), true);

    // The tables are reached through a 64 KB window on the flash-info segment.
    auto table = [&](const std::string& field, uint16_t off, std::vector<uint8_t> bytes) {
        if ((uint32_t)off + bytes.size() > 0xFFFF)
            Bad(field, "the table runs past the 64 KB window of the flash-info segment");
        // Only a flash-info segment of F000h puts the tables under the stricter window rule.
        Add(field, info_phys_ + off, std::move(bytes), p.info_segment == 0xF000);
    };

    std::vector<uint8_t> found;
    Put16(found, t.flash_support);
    Put16(found, 0);  // index of the detected part in the BIOS's list
    Put32(found, p.nvram ? p.nvram->size : 0);
    Put32(found, p.boot_block_size);
    table("flash.tables.flash_found", t.flash_found, std::move(found));

    std::vector<uint8_t> support;
    for (int i = 0; i < 3; ++i) Put16(support, t.routines);  // identify, erase, write
    Put16(support, (uint16_t)p.size_kb);
    Put16(support, t.part_string);
    Put16(support, t.block_info);
    Put16(support, t.misc_info);
    table("flash.tables.flash_support", t.flash_support, std::move(support));

    std::vector<uint8_t> name;
    PutText(name, p.part_name);
    name.push_back(0);
    table("flash.tables.part_string", t.part_string, std::move(name));
    // The part's routines as the BIOS keeps them for itself; the program never
    // calls them: xor ax,ax / retf.
    table("flash.tables.routines", t.routines, {0x31, 0xC0, 0xCB});

    std::vector<uint8_t> bi;
    Put16(bi, (uint16_t)p.blocks.size());
    Put16(bi, p.boot_blocks);
    // All kMaxBlocks entries are written, zeros after the last real one, so the table's size does
    // not depend on the part.
    for (unsigned i = 0; i < kMaxBlocks; ++i) {
        Put32(bi, i < p.blocks.size() ? p.blocks[i].start : 0);
        Put32(bi, i < p.blocks.size() ? p.blocks[i].size : 0);
    }
    table("flash.tables.block_info", t.block_info, std::move(bi));

    std::vector<uint8_t> mi;
    Put16(mi, (uint16_t)p.misc_blocks.size());
    for (unsigned i = 0; i < kMaxMiscBlocks; ++i) {
        Put32(mi, i < p.misc_blocks.size() ? p.misc_blocks[i].start : 0);
        Put32(mi, i < p.misc_blocks.size() ? p.misc_blocks[i].size : 0);
    }
    table("flash.tables.misc_info", t.misc_info, std::move(mi));

    auto record = [&](const std::string& field, uint16_t off, std::vector<uint8_t> bytes) {
        Add(field, kBiosSegmentBase + off, std::move(bytes), true);
    };
    // GenerateContents puts the same bytes in the flash image, 100h into the boot-block range; a
    // change of format belongs in both.
    if (p.rom_id) {
        std::vector<uint8_t> r;
        PutText(r, "_TG_");
        PutText(r, p.rom_id->id);
        record("flash.rom_id", p.rom_id->offset, std::move(r));
    }
    if (p.me_info) {
        std::vector<uint8_t> r;
        PutText(r, "MEINFO");
        r.push_back(0x01);  // record revision
        r.push_back(p.me_info->version);
        record("flash.me_info", p.me_info->offset, std::move(r));
    }
    if (p.descriptor) {
        const FlashProfile::Descriptor& d = *p.descriptor;
        std::vector<uint8_t> r;
        PutText(r, "$iFD");
        r.push_back(0x01);  // record revision
        // Ranges of size 0 are written too, which keeps the regions at fixed offsets in the
        // record: 5, 13 and 21.
        for (const Range& range : {d.descriptor, d.me, d.noncritical}) {
            Put32(r, range.start);
            Put32(r, range.size);
        }
        record("flash.descriptor", d.offset, std::move(r));
    }
    if (p.write_protect) {
        std::vector<uint8_t> r;
        PutText(r, "$FPV");
        r.push_back(p.write_protect->flag);
        record("flash.write_protect", p.write_protect->offset, std::move(r));
    }
    if (p.optimal) {
        std::vector<uint8_t> r;
        PutText(r, "$SDSPOST");
        // This states the constant, while the insert below copies the table's own length; the two
        // must agree.
        Put16(r, (uint16_t)kCmosTableSize);
        r.push_back(p.optimal->checksum);
        r.insert(r.end(), p.optimal->table.begin(), p.optimal->table.end());
        r.push_back(p.optimal->after);
        record("flash.optimal_defaults", p.optimal->offset, std::move(r));
    }
    if (p.failsafe) {
        std::vector<uint8_t> r;
        PutText(r, "$SDS");
        // "$SDSPOST" starts with the same four characters, so these two bytes, 01h 00h, tell this
        // record from the optimal one.
        Put16(r, 0x0001);  // structure revision (never "PO")
        Put16(r, (uint16_t)kCmosTableSize);
        // Zero ends a list, so a zero word inside one would cut it short for a reader.
        for (const auto& list : p.failsafe->lists) {
            for (uint16_t w : list) Put16(r, w);
            Put16(r, 0);
        }
        r.insert(r.end(), p.failsafe->table.begin(), p.failsafe->table.end());
        r.push_back(p.failsafe->after);
        record("flash.failsafe_defaults", p.failsafe->offset, std::move(r));
    }
    if (p.vendor) {
        std::vector<uint8_t> r;
        PutText(r, p.vendor->text);
        r.push_back(0);
        record("flash.vendor", p.vendor->offset, std::move(r));
    }
}

void BiosImage::Install(uint8_t* mem, size_t size) const {
    // Tested before the first copy, so a board that is too small is left unchanged.
    if (size < memory_needed_) {
        std::ostringstream os;
        os << "flash: the board's memory (" << size << " bytes) does not reach the BIOS structures (up to "
           << Phys(memory_needed_ - 1) << ")";
        throw std::runtime_error(os.str());
    }
    for (const BiosPiece& piece : pieces_) std::memcpy(mem + piece.phys, piece.bytes.data(), piece.bytes.size());
}

}  // namespace torlek::sim::flash
