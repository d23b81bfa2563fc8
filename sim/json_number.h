// Unsigned numbers in the simulator's JSON files (board profiles, state): a
// JSON integer, or text that `parse` reads (decimal, 0x hex, ...). Header-only,
// shared by the board core and the flash service, which report errors through
// their own exception types: `bad(what)` throws.
#ifndef TORLEK_SIM_JSON_NUMBER_H
#define TORLEK_SIM_JSON_NUMBER_H

#include <cstdint>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace torlek::sim {

template <class Parse, class Bad>
uint64_t JsonNumber(const nlohmann::json& v, uint64_t max, const char* text_forms, Parse parse, Bad bad) {
    uint64_t n = 0;
    if (v.is_number_unsigned()) {
        n = v.get<uint64_t>();
    } else if (v.is_number_integer()) {
        if (v.get<int64_t>() < 0) bad("must not be negative");
        n = (uint64_t)v.get<int64_t>();
    } else if (v.is_string()) {
        if (!parse(v.get<std::string>(), &n))
            bad("\"" + v.get<std::string>() + "\" is not a number (" + text_forms + ")");
    } else {
        bad("must be a number");
    }
    if (n > max) {
        std::ostringstream os;
        os << "must be at most " << max << " (0x" << std::hex << std::uppercase << max << ")";
        bad(os.str());
    }
    return n;
}

}  // namespace torlek::sim

#endif
