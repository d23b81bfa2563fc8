#include "cli/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace torlek::cli {

namespace {

std::string Message(const std::string& label, const std::string& path, const std::string& reason) {
    return (label.empty() ? "" : label + " ") + path + ": " + reason;
}

// Closes a descriptor when it goes.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The folder a path lies in, as a path that can be opened.
std::string FolderOf(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

bool Writable(const std::string& path) { return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; }

// The regular file at `path`, opened for reading; its size in *size.
int OpenRegular(const std::string& path, const std::string& label, const ReadRules& rules, uint64_t* size,
                bool* pipe = nullptr) {
    if (path.empty()) throw PathError(label, "\"\"", "no such file or folder");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw PathError(label, path, ReasonOf(errno, true));
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        throw PathError(label, path, ReasonOf(e, true));
    }
    // A pipe is read to its end like a file; a device could give bytes without end.
    const char* kind = S_ISDIR(st.st_mode)                              ? "is a folder"
                       : !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) ? "is not a file"
                                                                         : nullptr;
    if (kind) {
        ::close(fd);
        throw PathError(label, path, kind);
    }
    // Reads wait for the bytes as usual from here on.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if ((uint64_t)st.st_size > rules.max_bytes) {
        ::close(fd);
        throw PathError(label, path,
                        "is too large (" + std::to_string(st.st_size) + " bytes, at most " +
                            std::to_string(rules.max_bytes) + ")");
    }
    *size = S_ISREG(st.st_mode) ? (uint64_t)st.st_size : 0;
    if (pipe) *pipe = S_ISFIFO(st.st_mode);
    return fd;
}

}  // namespace

PathError::PathError(const std::string& label_, const std::string& path_, const std::string& reason_)
    : std::runtime_error(Message(label_, path_, reason_)), label(label_), path(path_), reason(reason_) {}

std::string ReasonOf(int err, bool reading) {
    if (err == ENOENT || err == ENOTDIR) return reading ? "no such file or folder" : "cannot be written: no such folder";
    if (err == EISDIR) return "is a folder";
    return std::string(reading ? "cannot be read: " : "cannot be written: ") + std::strerror(err);
}

std::vector<uint8_t> ReadFile(const std::string& path, const std::string& label, ReadRules rules) {
    uint64_t size = 0;
    Fd f{OpenRegular(path, label, rules, &size)};
    std::vector<uint8_t> out;
    // The size is a hint: a file of the kernel's (/proc) says 0 and has bytes,
    // and a file may change while it is read.
    out.reserve((size_t)size);
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw PathError(label, path, ReasonOf(errno, true));
        if (n == 0) break;
        if (out.size() + (size_t)n > rules.max_bytes)
            throw PathError(label, path, "is too large (more than " + std::to_string(rules.max_bytes) + " bytes)");
        out.insert(out.end(), buf, buf + n);
    }
    if (out.empty() && !rules.empty_ok) throw PathError(label, path, "is empty");
    return out;
}

void CheckReadableFile(const std::string& path, const std::string& label, ReadRules rules) {
    uint64_t size = 0;
    bool pipe = false;
    Fd f{OpenRegular(path, label, rules, &size, &pipe)};
    if (pipe) return;  // a byte read here would be lost to the reader
    uint8_t byte;
    ssize_t n;
    do n = ::read(f.fd, &byte, 1);
    while (n < 0 && errno == EINTR);
    if (n < 0) throw PathError(label, path, ReasonOf(errno, true));
    if (n == 0 && !rules.empty_ok) throw PathError(label, path, "is empty");
}

void CheckFolder(const std::string& path, const std::string& label) {
    if (path.empty()) throw PathError(label, "\"\"", "no such folder");
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        throw PathError(label, path, errno == ENOENT || errno == ENOTDIR ? "no such folder" : ReasonOf(errno, true));
    if (!S_ISDIR(st.st_mode)) throw PathError(label, path, "is not a folder");
    DIR* d = ::opendir(path.c_str());
    if (!d) throw PathError(label, path, ReasonOf(errno, true));
    ::closedir(d);
}

void CheckWritableFolder(const std::string& path, const std::string& label, bool may_be_made) {
    if (path.empty()) throw PathError(label, "\"\"", "no such folder");
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        const bool missing = errno == ENOENT || errno == ENOTDIR;
        if (!missing || !may_be_made) throw PathError(label, path, missing ? "no such folder" : ReasonOf(errno, false));
        const std::string parent = FolderOf(path);
        struct stat pst;
        if (::stat(parent.c_str(), &pst) != 0) throw PathError(label, path, "cannot be made: no such folder " + parent);
        if (!S_ISDIR(pst.st_mode)) throw PathError(label, path, "cannot be made: " + parent + " is not a folder");
        if (!Writable(parent)) throw PathError(label, path, std::string("cannot be made: ") + std::strerror(errno));
        return;
    }
    if (!S_ISDIR(st.st_mode)) throw PathError(label, path, "is not a folder");
    if (!Writable(path)) throw PathError(label, path, ReasonOf(errno, false));
}

void CheckWritableFile(const std::string& path, const std::string& label) {
    if (path.empty()) throw PathError(label, "\"\"", "cannot be written: no file name");
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw PathError(label, path, "is a folder");
        if (!Writable(path)) throw PathError(label, path, ReasonOf(errno, false));
        return;  // written in place if its folder takes no new file
    } else if (errno != ENOENT) {
        throw PathError(label, path, ReasonOf(errno, false));
    }
    if (!path.empty() && path.back() == '/') throw PathError(label, path, "cannot be written: names a folder");
    const std::string folder = FolderOf(path);
    struct stat fst;
    if (::stat(folder.c_str(), &fst) != 0 || !S_ISDIR(fst.st_mode))
        throw PathError(label, path, "cannot be written: no such folder");
    if (!Writable(folder)) throw PathError(label, path, ReasonOf(errno, false));
}

void WriteFile(const std::string& path, const void* bytes, size_t size, const std::string& label) {
    CheckWritableFile(path, label);
    struct stat st;
    const bool there = ::stat(path.c_str(), &st) == 0;
    const bool in_place = there && (!S_ISREG(st.st_mode) || !Writable(FolderOf(path)));
    std::string target = path;
    if (!in_place) {
        // A new name in the same folder, so that the rename cannot cross a
        // file system; the user never sees it.
        std::random_device rd;
        const std::string folder = FolderOf(path);
        std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
        target = folder + "/." + base + "." + std::to_string(rd() % 1000000000u) + ".new";
    }
    int fd = in_place ? ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)
                      : ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw PathError(label, path, ReasonOf(errno, false));
    auto fail = [&](int err) {
        ::close(fd);
        if (!in_place) ::unlink(target.c_str());
        throw PathError(label, path, ReasonOf(err, false));
    };
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    size_t left = size;
    while (left) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(n < 0 ? errno : ENOSPC);
        p += n;
        left -= (size_t)n;
    }
    // The new file takes the old one's permissions, as a rewrite in place would keep them.
    if (!in_place && there) ::fchmod(fd, st.st_mode & 07777);
    if (::close(fd) != 0) {
        int e = errno;
        if (!in_place) ::unlink(target.c_str());
        throw PathError(label, path, ReasonOf(e, false));
    }
    if (!in_place && ::rename(target.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(target.c_str());
        throw PathError(label, path, ReasonOf(e, false));
    }
}

}  // namespace torlek::cli
