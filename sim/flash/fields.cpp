/*
 * Turns JSON values of a flash profile into checked C++ values and reports a failure as a
 * FlashProfileError that starts with the field's path. ObjectAt opens an object as Fields; Num,
 * Flag and Str then go through Take, which records the key, and hand the value to the free
 * converters. Finish compares the object's keys with those recorded, so it has to run after every
 * read, optional ones included.
 */
#include "flash/fields.h"

#include "json_number.h"

#include <cctype>
#include <sstream>

namespace torlek::sim::flash {

using json = nlohmann::json;

void Bad(const std::string& field, const std::string& what) {
    throw FlashProfileError(field + ": " + what);
}

namespace {

bool ParseText(const std::string& s, uint64_t* out) {
    if (s.empty()) return false;
    uint64_t n = 0;
    // The bound is tested before each digit: n up to 2^60 - 1, times 16 plus 15, still fits in 64
    // bits, and so does the smaller step of the decimal loop.
    const uint64_t kLimit = UINT64_MAX / 16;
    // A bare "0x" is too short for this branch and fails below, since 'x' is no decimal digit.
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
    // A lone "K" has no digits left.
    if (end == 0) return false;
    for (size_t i = 0; i < end; ++i) {
        if (!std::isdigit((unsigned char)s[i]) || n > kLimit) return false;
        n = n * 10 + (uint64_t)(s[i] - '0');
    }
    // Dividing avoids the overflow that n * unit could hit. "64K" gives 64 * 1024 = 65536.
    if (n > UINT64_MAX / unit) return false;
    *out = n * unit;
    return true;
}

}  // namespace

uint64_t Number(const json& v, const std::string& field, uint64_t max) {
    return JsonNumber(v, max, "decimal, 0x hex, or a K/M size", ParseText,
                      [&](const std::string& what) { Bad(field, what); });
}

bool Bool(const json& v, const std::string& field) {
    if (!v.is_boolean()) Bad(field, "must be true or false");
    return v.get<bool>();
}

std::string String(const json& v, const std::string& field) {
    if (!v.is_string()) Bad(field, "must be a string");
    return v.get<std::string>();
}

std::vector<uint8_t> Bytes(const json& v, const std::string& field) {
    std::vector<uint8_t> out;
    if (v.is_array()) {
        for (size_t i = 0; i < v.size(); ++i)
            out.push_back((uint8_t)Number(v[i], field + "[" + std::to_string(i) + "]", 0xFF));
        return out;
    }
    if (!v.is_string()) Bad(field, "must be hex digits in a string or a list of byte values");
    const std::string s = v.get<std::string>();
    // hi holds a pending first digit, or -1 between pairs: "1F" stores 1, then pushes 1 * 16 + 15
    // = 31.
    int hi = -1;
    for (char ch : s) {
        int c = (unsigned char)ch;
        if (std::isspace(c)) {
            if (hi >= 0) Bad(field, "a blank splits a byte's two hex digits");
            continue;
        }
        if (!std::isxdigit(c)) Bad(field, std::string("'") + ch + "' is not a hex digit");
        int d = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (hi < 0) {
            hi = d;
        } else {
            out.push_back((uint8_t)(hi * 16 + d));
            hi = -1;
        }
    }
    if (hi >= 0) Bad(field, "odd number of hex digits");
    return out;
}

Fields::Fields(const json& obj, std::string path) : obj_(obj), path_(std::move(path)) {}

const json* Fields::Take(const std::string& key) {
    auto it = obj_.find(key);
    if (it == obj_.end()) return nullptr;
    taken_.insert(key);
    return &*it;
}

uint64_t Fields::Num(const std::string& key, uint64_t def, uint64_t max) {
    const json* v = Take(key);
    return v ? Number(*v, Path(key), max) : def;
}

// A JSON null is present, so Take returns a pointer and Bool rejects it; def is for a missing key
// only.
bool Fields::Flag(const std::string& key, bool def) {
    const json* v = Take(key);
    return v ? Bool(*v, Path(key)) : def;
}

std::string Fields::Str(const std::string& key, const std::string& def) {
    const json* v = Take(key);
    return v ? String(*v, Path(key)) : def;
}

void Fields::Finish() const {
    for (auto it = obj_.begin(); it != obj_.end(); ++it)
        if (!taken_.count(it.key())) Bad(Path(it.key()), "unknown field");
}

Fields ObjectAt(const json& v, const std::string& path) {
    if (!v.is_object()) Bad(path, "must be an object");
    return Fields(v, path);
}

}  // namespace torlek::sim::flash
