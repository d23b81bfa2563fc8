// Reading the values of the simulator's JSON files (board profiles, state):
// unsigned numbers (a JSON integer, or text in one of the two text forms
// below), flags and strings. Header-only, shared by the board core and the
// flash service, which name the field and report errors through their own
// exception types: `bad(what)` throws.
#ifndef TORLEK_SIM_JSON_READ_H
#define TORLEK_SIM_JSON_READ_H

#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace torlek::sim {

// Decimal or 0x hex text; false when it is not that or does not fit 64 bits.
inline bool ParseUnsignedText(const std::string& s, uint64_t* out) {
    if (s.empty()) return false;
    int base = 10;
    size_t i = 0;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        i = 2;
    }
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        int d;
        char c = s[i];
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && std::isxdigit((unsigned char)c)) d = std::tolower(c) - 'a' + 10;
        else return false;
        if (v > (UINT64_MAX - d) / base) return false;
        v = v * base + d;
    }
    *out = v;
    return true;
}

// Sizes: 0x hex, or decimal with an optional K or M suffix (1024, 1048576).
inline bool ParseSizeText(const std::string& s, uint64_t* out) {
    if (s.empty()) return false;
    uint64_t n = 0;
    const uint64_t kLimit = UINT64_MAX / 16;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        for (size_t i = 2; i < s.size(); ++i) {
            int c = (unsigned char)s[i];
            if (!std::isxdigit(c) || n > kLimit) return false;
            n = n * 16 + (uint64_t)(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
        }
        *out = n;
        return true;
    }
    size_t end = s.size();
    uint64_t unit = 1;
    if (s.back() == 'K' || s.back() == 'k') unit = 1024, --end;
    else if (s.back() == 'M' || s.back() == 'm') unit = 1024 * 1024, --end;
    if (end == 0) return false;
    for (size_t i = 0; i < end; ++i) {
        if (!std::isdigit((unsigned char)s[i]) || n > kLimit) return false;
        n = n * 10 + (uint64_t)(s[i] - '0');
    }
    if (n > UINT64_MAX / unit) return false;
    *out = n * unit;
    return true;
}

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

template <class Bad>
bool JsonBool(const nlohmann::json& v, Bad bad) {
    if (!v.is_boolean()) bad("must be true or false");
    return v.get<bool>();
}

template <class Bad>
std::string JsonString(const nlohmann::json& v, Bad bad) {
    if (!v.is_string()) bad("must be a string");
    return v.get<std::string>();
}

}  // namespace torlek::sim

#endif
