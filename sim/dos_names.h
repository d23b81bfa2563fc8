// DOS file names in the host folder: 8.3 names, no drive and no path, matched
// without regard to case; new files get the upper-case name.
#ifndef TORLEK_SIM_DOS_NAMES_H
#define TORLEK_SIM_DOS_NAMES_H

#include <cstdint>
#include <string>

namespace torlek::sim {

// The canonical upper-case "NAME.EXT" (or "NAME") of a DOS file name, or the
// DOS error for it: path not found for a drive or a path, file not found for a
// name that is not a valid 8.3 name.
uint16_t CanonicalDosName(const std::string& raw, std::string* canonical);

// The character devices DOS knows by name in any folder (CON, NUL, ...).
enum class DosDevice { kNone, kConsole, kNull };
DosDevice DeviceForName(const std::string& canonical);

// The entry of `dir` whose name, upper-cased, is `canonical` ("" if none). An
// exact match wins over a match that differs in case; host names that are not
// valid 8.3 names are invisible.
std::string FindHostEntry(const std::string& dir, const std::string& canonical);

}  // namespace torlek::sim

#endif
