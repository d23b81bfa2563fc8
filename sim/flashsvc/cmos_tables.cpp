// The setup defaults of the built-in board: CMOS registers 10h..E3h.
#include "flashsvc/profile.h"

namespace torlek::sim::flash {

std::vector<uint8_t> DefaultOptimalTable() {
    std::vector<uint8_t> t(kCmosTableSize, 0);
    auto reg = [&](unsigned r) -> uint8_t& { return t[r - 0x10]; };
    reg(0x10) = 0x40;  // drive A: 1.44 MB, no drive B
    reg(0x12) = 0xF0;  // fixed disk 0: type in register 19h
    reg(0x14) = 0x03;  // equipment: diskette drive, math unit, VGA
    reg(0x15) = 0x80;  // base memory 640 KB
    reg(0x16) = 0x02;
    reg(0x17) = 0x00;  // extended memory 15 MB
    reg(0x18) = 0x3C;
    reg(0x19) = 0x2F;  // fixed disk 0: user type
    reg(0x30) = 0x00;
    reg(0x31) = 0x3C;
    reg(0x32) = 0x20;  // century
    reg(0x33) = 0x80;
    // Setup options: small values, a few bit fields, most registers zero.
    static const uint8_t kOptions[] = {0x01, 0x00, 0x02, 0x00, 0x11, 0x00, 0x03, 0x80,
                                       0x00, 0x04, 0x00, 0x21, 0x00, 0x00, 0x07, 0x00};
    for (unsigned r = 0x1B; r <= 0x2D; ++r) reg(r) = kOptions[r % sizeof kOptions];
    for (unsigned r = 0x34; r <= 0xE3; ++r)
        if (r != 0x3E && r != 0x3F) reg(r) = kOptions[(r * 7) % sizeof kOptions];
    // The standard checksum of registers 10h..2Dh, high byte first.
    unsigned sum = 0;
    for (unsigned r = 0x10; r <= 0x2D; ++r) sum += reg(r);
    reg(0x2E) = (uint8_t)(sum >> 8);
    reg(0x2F) = (uint8_t)sum;
    return t;
}

std::vector<uint8_t> DefaultFailsafeTable() {
    std::vector<uint8_t> t = DefaultOptimalTable();
    // The performance options of the extended registers switched off.
    for (unsigned r = 0x40; r <= 0xE3; ++r) t[r - 0x10] &= 0x0E;
    return t;
}

}  // namespace torlek::sim::flash
