#include "sim/dos_names.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <vector>

#include "sim/dos_arena.h"

namespace torlek::sim {

namespace {

bool ValidNameChar(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    // strchr also matches the terminating NUL of its string, so without the last test a zero byte
    // would count as valid.
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

}  // namespace

uint16_t CanonicalDosName(const std::string& raw, std::string* canonical) {
    if (raw.find_first_of("\\/:") != std::string::npos) return dos_error::kPathNotFound;
    std::string s;
    for (char c : raw) s.push_back(Upper(c));
    // "NAME." is NAME without an extension.
    if (!s.empty() && s.back() == '.' && s.find('.') == s.size() - 1) s.pop_back();
    size_t dot = s.find('.');
    std::string base = s.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : s.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return dos_error::kFileNotFound;
    if (dot != std::string::npos && ext.empty()) return dos_error::kFileNotFound;
    for (char c : base + ext)
        if (!ValidNameChar((unsigned char)c)) return dos_error::kFileNotFound;
    *canonical = ext.empty() ? base : base + "." + ext;
    return 0;
}

// Compares case-sensitively, so the name must already be canonical. "NUL.TXT" is the null device,
// and so is a printer or serial port name.
DosDevice DeviceForName(const std::string& canonical) {
    // DOS finds a device by its name whatever extension follows.
    std::string base = canonical.substr(0, canonical.find('.'));
    if (base == "CON") return DosDevice::kConsole;
    static const char* const kNullLike[] = {"NUL", "PRN", "AUX", "CLOCK$", "COM1", "COM2", "COM3",
                                            "COM4", "LPT1", "LPT2", "LPT3"};
    for (const char* n : kNullLike)
        if (base == n) return DosDevice::kNull;
    return DosDevice::kNone;
}

std::string FindHostEntry(const std::string& dir, const std::string& canonical) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    // A folder that cannot be opened looks to the caller like one without a match.
    if (!d) return "";
    std::vector<std::string> matches;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        std::string c;
        if (CanonicalDosName(name, &c) != 0 || c != canonical) continue;
        // "FOO." and "FOO" are the same DOS name; the host name must not end in a dot.
        if (!name.empty() && name.back() == '.') continue;
        matches.push_back(name);
    }
    closedir(d);
    if (matches.empty()) return "";
    if (std::find(matches.begin(), matches.end(), canonical) != matches.end()) return canonical;
    // readdir promises no order, so sorting keeps the choice the same from run to run: of
    // "foo.rom" and "Foo.rom" the second wins, as capitals sort first.
    std::sort(matches.begin(), matches.end());
    return matches.front();
}

}  // namespace torlek::sim
