// DOS file names and paths in the host folder. The folder is the root of drive
// C:, the only drive, and the current folder of the program; folders below it
// are DOS folders. Names are matched without regard to case; new files get the
// upper-case name.
#ifndef TORLEK_SIM_DOS_NAMES_H
#define TORLEK_SIM_DOS_NAMES_H

#include <cstdint>
#include <string>
#include <vector>

namespace torlek::sim {

// The canonical upper-case "NAME.EXT" (or "NAME") of a name that is a valid
// 8.3 name as it stands, or file not found. Host names pass through here: a
// host name that is longer is invisible to DOS.
uint16_t CanonicalDosName(const std::string& raw, std::string* canonical);

// A name as DOS takes it from a program: upper case, the part before the dot
// cut to 8 characters and the extension to 3 ("VERYLONGNAME.ROMX" is
// VERYLONG.ROM). File not found for a name DOS refuses (empty, a character DOS
// does not allow in a name, a second dot).
uint16_t CutDosName(const std::string& raw, std::string* canonical);

// A path as a program names it: "NEW.ROM", "SUB\NEW.ROM", "C:\ROMS\NEW.ROM",
// "C:NEW.ROM", "..\NEW.ROM" ("/" separates as "\" does). `folders` are the
// folders from the root to the file, each cut to 8.3, "." and ".." applied;
// `last` is the last part as given (for CutDosName; "" when the path ends in
// "." or ".."). Path not found for another drive, a folder part DOS refuses,
// an empty part between separators, or a ".." above the root: a path never
// leaves drive C:.
uint16_t ParseDosPath(const std::string& raw, std::vector<std::string>* folders, std::string* last);

// A name pattern as DOS matches it against 8.3 names: the 11 characters of
// the name's two fields (8 and 3, blanks after a short part), where "*" fills
// the rest of its field with "?" and "?" matches any character or the blank
// after a short part. "*" alone is "????????" with a blank extension: names
// without one; "*.*" is every name. File not found for a pattern DOS refuses
// (empty, a character DOS does not allow, a second dot).
uint16_t ParseDosPattern(const std::string& raw, std::string* pattern);
// Whether `canonical` (an 8.3 name as CanonicalDosName gives it) matches a
// pattern made by ParseDosPattern.
bool DosPatternMatches(const std::string& pattern, const std::string& canonical);
// Both at once, for a pattern given as text (false for a pattern DOS refuses).
bool DosNameMatches(const std::string& raw_pattern, const std::string& canonical);

// The character devices DOS knows by name in any folder (CON, NUL, ...).
enum class DosDevice { kNone, kConsole, kNull };
DosDevice DeviceForName(const std::string& canonical);

// The entry of `dir` whose name, upper-cased, is `canonical` ("" if none). An
// exact match wins over a match that differs in case; host names that are not
// valid 8.3 names are invisible.
std::string FindHostEntry(const std::string& dir, const std::string& canonical);

}  // namespace torlek::sim

#endif
