#include "sim/board/cmos_defaults.h"

#include <cstdio>

#include "sim/board/board.h"
#include "sim/board/chipset.h"

namespace torlek::sim {

namespace {
constexpr size_t kMaxListed = 256;

uint16_t Get16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
}  // namespace

void CmosDefaultsDevice::Configure(const BoardProfile& profile, const nlohmann::json*) {
    supported_ = profile.cmos_defaults_smi;
}

bool CmosDefaultsDevice::PortWrite(Board& board, uint16_t port, unsigned size, uint32_t value, CpuRegs& regs) {
    if (port != kPort || size != 1 || (uint8_t)value != kCommand) return false;
    Serve(board, regs.ebx);
    return true;
}

void CmosDefaultsDevice::Serve(Board& board, uint32_t ebx) {
    auto record = [&](const char* result, std::string reason) {
        if (requests_.size() < kMaxListed) requests_.push_back(Request{ebx, result, std::move(reason)});
        else ++not_listed_;
    };
    char why[128];
    if (!supported_) return record("ignored", "this BIOS has no CMOS-defaults handler");
    PhysMem& mem = board.mem();
    if (!mem.Installed(ebx, kRequestSize)) {
        std::snprintf(why, sizeof why, "the %u-byte request at %08Xh does not lie in the board's memory",
                      kRequestSize, ebx);
        return record("refused", why);
    }
    // The handler runs in system-management mode: the A20 gate does not cut it off.
    uint8_t rec[kRequestSize];
    mem.SystemRead(ebx, rec, sizeof rec);
    if (Get16(rec) != 9 || Get16(rec + 2) != kTableSize) {
        std::snprintf(why, sizeof why, "the header words are %04Xh %04Xh, not 0009h 00D4h", Get16(rec),
                      Get16(rec + 2));
        return record("refused", why);
    }
    if (Get32(rec + 4) != ebx + 8) {
        std::snprintf(why, sizeof why, "the record's address field holds %08Xh, not EBX + 8 = %08Xh",
                      Get32(rec + 4), ebx + 8);
        return record("refused", why);
    }
    CmosDevice* cmos = board.Find<CmosDevice>();
    if (!cmos) return record("refused", "the board has no CMOS RAM");
    for (uint32_t k = 0; k < kTableSize; ++k)
        cmos->Write(board, (uint8_t)(kFirstRegister + k), rec[kTableOffset + k]);
    record("loaded", "");
}

void CmosDefaultsDevice::Finish(Board&, Report& report) {
    nlohmann::json list = nlohmann::json::array();
    for (const Request& r : requests_) {
        nlohmann::json e = {{"ebx", r.ebx}, {"accepted", std::string(r.result) == "loaded"}, {"result", r.result}};
        if (!r.reason.empty()) e["reason"] = r.reason;
        list.push_back(std::move(e));
    }
    report.sections["cmos_defaults"] = {{"requests", std::move(list)}, {"not_listed", not_listed_}};
}

}  // namespace torlek::sim
