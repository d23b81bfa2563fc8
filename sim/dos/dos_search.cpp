#include "sim/dos/dos_search.h"

#include <algorithm>
#include <cstring>

namespace torlek::sim {

namespace {

// Searches a program started and did not finish are dropped, the oldest first.
constexpr size_t kMaxSearches = 64;

// The simulated PC's clock stands still (INT 21h 2Ah, 2Ch): every file bears
// 2026-01-01 12:00:00.
constexpr uint16_t kFileTime = 12 << 11;
constexpr uint16_t kFileDate = (2026 - 1980) << 9 | 1 << 5 | 1;

// Bytes 11h-14h mark the state as this DOS's.
constexpr uint8_t kMark[4] = {'S', 'R', 'C', 'H'};

void Put16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
uint16_t Get16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

}  // namespace

void DosSearches::First(std::vector<Match> matches, const std::string& pattern, uint8_t attributes, uint8_t* dta) {
    while (searches_.size() >= kMaxSearches) searches_.erase(searches_.begin());
    uint16_t id = next_id_++;
    if (next_id_ == 0) next_id_ = 1;
    searches_[id] = std::move(matches);
    std::memset(dta, 0, kDtaSize);
    dta[0] = 3;  // drive C:
    std::memcpy(dta + 1, pattern.data(), std::min<size_t>(pattern.size(), 11));
    dta[0x0C] = attributes;
    Put16(dta + 0x0F, id);
    std::memcpy(dta + 0x11, kMark, sizeof kMark);
    Fill(id, 0, dta);
}

bool DosSearches::Next(uint8_t* dta) {
    if (std::memcmp(dta + 0x11, kMark, sizeof kMark) != 0) return false;
    uint16_t id = Get16(dta + 0x0F), index = Get16(dta + 0x0D);
    auto it = searches_.find(id);
    if (it == searches_.end()) return false;
    if (index >= it->second.size()) {
        searches_.erase(it);
        return false;
    }
    Fill(id, index, dta);
    return true;
}

void DosSearches::Fill(uint16_t id, uint16_t index, uint8_t* dta) {
    const Match& m = searches_[id][index];
    Put16(dta + 0x0D, (uint16_t)(index + 1));
    dta[0x15] = m.attributes;
    Put16(dta + 0x16, kFileTime);
    Put16(dta + 0x18, kFileDate);
    Put16(dta + 0x1A, (uint16_t)m.size);
    Put16(dta + 0x1C, (uint16_t)(m.size >> 16));
    std::memset(dta + 0x1E, 0, 13);
    std::memcpy(dta + 0x1E, m.name.data(), std::min<size_t>(m.name.size(), 12));
}

}  // namespace torlek::sim
