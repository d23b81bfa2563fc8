// torlek-rom media: writes the bootable update medium for a ROM file, a
// floppy, USB-stick or CD image with FreeDOS, TORLEK.EXE, the ROM file and
// the batch files that run the update (docs/field-guide.md, "The update
// medium").
#ifndef TORLEK_TOOLS_MEDIA_MEDIA_H
#define TORLEK_TOOLS_MEDIA_MEDIA_H

#include <cstdint>
#include <string>
#include <vector>

namespace torlek::media {

// `torlek-rom media ARGS...` (argv[0] is "media"); the exit status: 0 done,
// 1 bad input or a failed step (nothing is left at the output path), 2 a bad
// command line.
int MediaCommand(int argc, char** argv);

// The 8.3 name a file gets on the medium: letters and digits of the base
// name, upper case, at most 8, and its extension (at most 3; ".ROM" when it
// has none).
std::string DosName(const std::string& path);

// Usable bytes of a freshly formatted floppy of that size.
uint64_t FloppyRoom(int kb);

}  // namespace torlek::media

#endif
