// Find first and find next (INT 21h 4Eh, 4Fh): the matches of a search and
// the 43 bytes DOS fills in the program's disk transfer area (DTA). Bytes 0-14h
// hold the search's state: here the drive, the pattern and the attributes as
// DOS keeps them, the index of the next match and the number of the search,
// whose matches (a snapshot taken at 4Eh) the simulator keeps.
#ifndef TORLEK_SIM_DOS_SEARCH_H
#define TORLEK_SIM_DOS_SEARCH_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace torlek::sim {

class DosSearches {
public:
    static constexpr size_t kDtaSize = 0x2B;
    struct Match {
        std::string name;  // 8.3, upper case
        uint8_t attributes = 0;
        uint32_t size = 0;
    };

    // A new search over `matches` (at least one) with DOS's 11-character
    // pattern and CX's attributes: the first match goes to `dta`.
    void First(std::vector<Match> matches, const std::string& pattern, uint8_t attributes, uint8_t* dta);
    // The next match of the search whose state `dta` holds; false when there
    // is none (the search is over, or `dta` holds no search of this DOS).
    bool Next(uint8_t* dta);

private:
    void Fill(uint16_t id, uint16_t index, uint8_t* dta);

    std::map<uint16_t, std::vector<Match>> searches_;
    uint16_t next_id_ = 1;
};

}  // namespace torlek::sim

#endif
