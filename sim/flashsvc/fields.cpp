/*
 * Converts JSON values of a profile section into plain C++ values and turns a rejected one into a
 * FlashProfileError led by the field's path. The free converters report through Bad, which throws,
 * so no caller has to test a result. Fields sends its lookups through Take, which records the key
 * even if the conversion then fails. Finish belongs after the last lookup, since a key not yet
 * asked for counts as unknown.
 */
#include "flashsvc/fields.h"

#include "sim/board/json_read.h"

#include <cctype>
#include <sstream>

namespace torlek::sim::flash {

using json = nlohmann::json;

void Bad(const std::string& field, const std::string& what) {
    throw FlashProfileError(field + ": " + what);
}

uint64_t Number(const json& v, const std::string& field, uint64_t max) {
    return JsonNumber(v, max, "decimal, 0x hex, or a K/M size", ParseSizeText,
                      [&](const std::string& what) { Bad(field, what); });
}

bool Bool(const json& v, const std::string& field) {
    return JsonBool(v, [&](const std::string& what) { Bad(field, what); });
}

std::string String(const json& v, const std::string& field) {
    return JsonString(v, [&](const std::string& what) { Bad(field, what); });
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
    // The first digit of a pair, or -1 between pairs: "5A" stores 5, then pushes 5 * 16 + 10 = 90.
    int hi = -1;
    for (char ch : s) {
        // The ctype calls are undefined for negative values other than EOF, which a plain char
        // above 0x7F could give.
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

// Only a reference to obj is kept, so the JSON must outlive this object.
Fields::Fields(const json& obj, std::string path) : obj_(obj), path_(std::move(path)) {}

const json* Fields::Take(const std::string& key) {
    auto it = obj_.find(key);
    if (it == obj_.end()) return nullptr;
    taken_.insert(key);
    return &*it;
}

uint64_t Fields::Num(const std::string& key, uint64_t def, uint64_t max) {
    const json* v = Take(key);
    // The default covers an absent key only and is not checked against max.
    return v ? Number(*v, Path(key), max) : def;
}

bool Fields::Flag(const std::string& key, bool def) {
    const json* v = Take(key);
    return v ? Bool(*v, Path(key)) : def;
}

std::string Fields::Str(const std::string& key, const std::string& def) {
    const json* v = Take(key);
    return v ? String(*v, Path(key)) : def;
}

void Fields::Finish() const {
    // Checks this object's own keys; a nested object needs its own Fields and Finish.
    for (auto it = obj_.begin(); it != obj_.end(); ++it)
        if (!taken_.count(it.key())) Bad(Path(it.key()), "unknown field");
}

Fields ObjectAt(const json& v, const std::string& path) {
    if (!v.is_object()) Bad(path, "must be an object");
    return Fields(v, path);
}

}  // namespace torlek::sim::flash
