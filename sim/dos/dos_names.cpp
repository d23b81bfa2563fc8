/*
 * Turns DOS names, paths and patterns into fixed forms that can be compared byte by byte, and
 * finds the host entry a name stands for. One routine upper-cases, checks and splits names; host
 * names must fit 8.3 as they are, while a program's names are cut to fit. Paths are split into cut
 * folder names plus an uncut last part, which the caller still has to canonicalize. Patterns and
 * names are both widened to 11 characters before matching. Apart from the host folder scan,
 * everything works on strings alone.
 */
#include "sim/dos/dos_names.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <vector>

#include "sim/dos/dos_arena.h"

namespace torlek::sim {

namespace {

bool ValidNameChar(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    // strchr also finds the string's terminating zero, so a zero byte needs its own test to be
    // refused.
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

// NAME.EXT upper-cased; each part cut to 8 and 3 characters when `cut`, else
// refused when longer.
uint16_t MakeDosName(const std::string& raw, bool cut, std::string* canonical) {
    std::string s;
    for (char c : raw) s.push_back(Upper(c));
    // "NAME." is NAME without an extension.
    if (!s.empty() && s.back() == '.' && s.find('.') == s.size() - 1) s.pop_back();
    // Without a dot the position is npos, and substr then takes the whole string as the base.
    size_t dot = s.find('.');
    std::string base = s.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : s.substr(dot + 1);
    if (base.empty() || ext.find('.') != std::string::npos) return dos_error::kFileNotFound;
    if (dot != std::string::npos && ext.empty()) return dos_error::kFileNotFound;
    // The check runs before the cut, so a bad character refuses the name even where the cut would
    // have dropped it: "LONGNAME+.ROM" is not found.
    for (char c : base + ext)
        if (!ValidNameChar((unsigned char)c)) return dos_error::kFileNotFound;
    if (cut) {
        if (base.size() > 8) base.resize(8);
        if (ext.size() > 3) ext.resize(3);
    } else if (base.size() > 8 || ext.size() > 3) {
        return dos_error::kFileNotFound;
    }
    *canonical = ext.empty() ? base : base + "." + ext;
    return 0;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

uint16_t CanonicalDosName(const std::string& raw, std::string* canonical) {
    return MakeDosName(raw, false, canonical);
}

uint16_t CutDosName(const std::string& raw, std::string* canonical) { return MakeDosName(raw, true, canonical); }

// For "\SUB\..\NEW.ROM" the parts are SUB, ".." and NEW.ROM: SUB is pushed, then popped, and
// `last` becomes NEW.ROM with no folders. On an error `folders` may hold the parts read so far.
uint16_t ParseDosPath(const std::string& raw, std::vector<std::string>* folders, std::string* last) {
    folders->clear();
    last->clear();
    std::string rest = raw;
    if (rest.size() >= 2 && rest[1] == ':') {
        if (Upper(rest[0]) != 'C') return dos_error::kPathNotFound;  // no such drive
        rest.erase(0, 2);
    }
    // The program's current folder is the root: "C:NAME", "NAME" and "\NAME" are one file.
    size_t start = !rest.empty() && IsSeparator(rest[0]) ? 1 : 0;
    std::vector<std::string> parts;
    // The index runs one past the end so that the final part is stored too. A trailing separator
    // therefore gives an empty last part: "SUB\" is folder SUB with `last` empty.
    for (size_t i = start;; ++i) {
        if (i < rest.size() && !IsSeparator(rest[i])) continue;
        parts.push_back(rest.substr(start, i - start));
        start = i + 1;
        if (i >= rest.size()) break;
    }
    for (size_t k = 0; k < parts.size(); ++k) {
        const std::string& p = parts[k];
        bool is_last = k + 1 == parts.size();
        // Tested before the last-part case, so a closing ".." still goes up a folder instead of
        // being returned as a file name.
        if (p == "." || p == "..") {
            if (p == "..") {
                if (folders->empty()) return dos_error::kPathNotFound;  // above the root
                folders->pop_back();
            }
            continue;
        }
        if (is_last) {
            *last = p;
            break;
        }
        std::string c;
        // A refused folder name becomes path not found, whatever error the cut itself gave.
        if (p.empty() || CutDosName(p, &c) != 0) return dos_error::kPathNotFound;
        folders->push_back(c);
    }
    return 0;
}

namespace {

// "NAME.EXT" as the 11 characters of its directory entry.
std::string Fields(const std::string& canonical) {
    size_t dot = canonical.find('.');
    std::string base = canonical.substr(0, dot), ext = dot == std::string::npos ? "" : canonical.substr(dot + 1);
    base.resize(8, ' ');
    ext.resize(3, ' ');
    return base + ext;
}

}  // namespace

uint16_t ParseDosPattern(const std::string& raw, std::string* pattern) {
    std::string s;
    for (char c : raw) s.push_back(Upper(c));
    if (!s.empty() && s.back() == '.' && s.find('.') == s.size() - 1) s.pop_back();
    size_t dot = s.find('.');
    std::string parts[2] = {s.substr(0, dot), dot == std::string::npos ? "" : s.substr(dot + 1)};
    if (parts[0].empty() || parts[1].find('.') != std::string::npos) return dos_error::kFileNotFound;
    if (dot != std::string::npos && parts[1].empty()) return dos_error::kFileNotFound;
    std::string out;
    const size_t widths[2] = {8, 3};
    for (int k = 0; k < 2; ++k) {
        std::string field;
        for (char c : parts[k]) {
            if (c == '*') {
                // What follows the star in this field is never read, so even a character DOS
                // refuses passes there.
                field.resize(std::max(field.size(), widths[k]), '?');
                break;
            }
            if (c != '?' && !ValidNameChar((unsigned char)c)) return dos_error::kFileNotFound;
            field.push_back(c);
        }
        field.resize(widths[k], ' ');  // a longer part is cut, as DOS cuts it
        out += field;
    }
    *pattern = out;
    return 0;
}

bool DosPatternMatches(const std::string& pattern, const std::string& canonical) {
    std::string name = Fields(canonical);
    // Guards the indexing below; a pattern that is not 11 characters long matches nothing.
    if (pattern.size() != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    return true;
}

bool DosNameMatches(const std::string& raw_pattern, const std::string& canonical) {
    std::string pattern;
    return ParseDosPattern(raw_pattern, &pattern) == 0 && DosPatternMatches(pattern, canonical);
}

DosDevice DeviceForName(const std::string& canonical) {
    // DOS finds a device by its name whatever extension follows.
    std::string base = canonical.substr(0, canonical.find('.'));
    if (base == "CON") return DosDevice::kConsole;
    // These names share one result, so a caller cannot tell the printer from NUL.
    static const char* const kNullLike[] = {"NUL", "PRN", "AUX", "CLOCK$", "COM1", "COM2", "COM3",
                                            "COM4", "LPT1", "LPT2", "LPT3"};
    for (const char* n : kNullLike)
        if (base == n) return DosDevice::kNull;
    return DosDevice::kNone;
}

// A folder that cannot be opened gives the same "" as a missing entry. Folders match as well as
// files, so the caller must check what it got.
std::string FindHostEntry(const std::string& dir, const std::string& canonical) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return "";
    std::vector<std::string> matches;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        std::string c;
        // This also drops the host's own "." and ".." entries, whose base is empty.
        if (CanonicalDosName(name, &c) != 0 || c != canonical) continue;
        // "FOO." and "FOO" are the same DOS name; the host name must not end in a dot.
        if (!name.empty() && name.back() == '.') continue;
        matches.push_back(name);
    }
    closedir(d);
    if (matches.empty()) return "";
    if (std::find(matches.begin(), matches.end(), canonical) != matches.end()) return canonical;
    // readdir promises no order, so sorting makes the choice repeatable: of "new.rom" and
    // "New.rom", the latter wins because capitals sort first.
    std::sort(matches.begin(), matches.end());
    return matches.front();
}

}  // namespace torlek::sim
