// The files and folders a host command is given: read, checked and written in
// one way for all of them, so that a path that cannot be used is told by the
// path as the user typed it and the reason in plain words ("is a folder", "no
// such file or folder", "is empty", "cannot be written: Permission denied"),
// before any work is done and with nothing lost.
#ifndef TORLEK_CLI_PATHS_H
#define TORLEK_CLI_PATHS_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace torlek::cli {

// A path that cannot be used. what() is "[LABEL ]PATH: REASON".
struct PathError : std::runtime_error {
    PathError(const std::string& label, const std::string& path, const std::string& reason);
    std::string label;   // what the path is to the command ("--state", "board profile"), or ""
    std::string path;    // as given
    std::string reason;  // plain words
};

struct ReadRules {
    bool empty_ok = false;             // false: an empty file is refused
    uint64_t max_bytes = 0xFFFFFFF0u;  // a larger file is refused
};

// The whole of a file (or of a pipe, to its end). A folder or a device is
// refused (a device could give bytes without end), as is a file that is
// missing, cannot be read, is empty (unless the rules allow it) or larger than
// the rules allow.
std::vector<uint8_t> ReadFile(const std::string& path, const std::string& label = "", ReadRules rules = {});

// The same checks without keeping the bytes (the file is opened and its first
// byte read; a pipe is not read, so that its bytes stay for the reader).
void CheckReadableFile(const std::string& path, const std::string& label = "", ReadRules rules = {});

// A folder the command reads from: it is there, it is a folder and its
// entries can be listed.
void CheckFolder(const std::string& path, const std::string& label = "");

// A folder the command writes into. `may_be_made`: a missing folder is fine
// when its parent is a folder that can be written (the command makes it).
void CheckWritableFolder(const std::string& path, const std::string& label = "", bool may_be_made = false);

// A file the command will write: not a folder, and it can be written (when
// there) or made in its folder (when not). Nothing is made or changed.
void CheckWritableFile(const std::string& path, const std::string& label = "");

// Writes `bytes` as the whole of `path`. A new file, or a regular file in a
// folder that can take a new one, is written beside it under another name and
// then renamed over it, so that a failed write leaves the old file as it was;
// a device, a pipe, or a file in a folder that takes no new file is written in
// place. A failure is a PathError naming `path`, never the other name.
void WriteFile(const std::string& path, const void* bytes, size_t size, const std::string& label = "");
inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, const std::string& label = "") {
    WriteFile(path, bytes.data(), bytes.size(), label);
}
inline void WriteFile(const std::string& path, const std::string& text, const std::string& label = "") {
    WriteFile(path, text.data(), text.size(), label);
}

// "no such file or folder", "cannot be read: Permission denied": the words
// for an errno met while reading (`reading`) or writing a path.
std::string ReasonOf(int err, bool reading);

}  // namespace torlek::cli

#endif
