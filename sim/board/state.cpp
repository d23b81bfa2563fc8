#include "sim/board/state.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace torlek::sim {

namespace {

void WriteWhole(const std::string& path, const void* data, size_t n) {
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) throw StateError("state " + path + ": cannot be written: " + std::strerror(errno));
    bool ok = std::fwrite(data, 1, n, f) == n;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        throw StateError("state " + path + ": cannot be written: " + std::strerror(errno));
    }
}

// Whether `path` exists, as a regular file (a StateError when it is something
// else: a folder or a device is no state file).
bool StateFileThere(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) throw StateError("state " + path + ": not a regular file");
    return true;
}

}  // namespace

StateStore::StateStore(std::string dir) : dir_(std::move(dir)) {
    if (dir_.empty()) return;
    if (!StateFileThere(Path("board.json"))) return;
    std::ifstream in(Path("board.json"), std::ios::binary);
    if (!in) throw StateError("state " + Path("board.json") + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    try {
        board_ = nlohmann::json::parse(text.str());
    } catch (const nlohmann::json::exception& e) {  // a syntax error, or a number past what JSON numbers hold
        throw StateError("state " + Path("board.json") + ": not valid JSON: " + e.what());
    }
    if (!board_.is_object()) throw StateError("state " + Path("board.json") + ": must be a JSON object");
}

std::string StateStore::Path(const std::string& name) const { return dir_ + "/" + name; }

const nlohmann::json* StateStore::Find(const std::string& key) const {
    auto it = board_.find(key);
    return it == board_.end() ? nullptr : &*it;
}

uint64_t StateStore::Number(const std::string& key, uint64_t max, uint64_t fallback) const {
    const nlohmann::json* v = Find(key);
    if (!v) return fallback;
    if (!v->is_number_unsigned() || v->get<uint64_t>() > max)
        throw StateError("state " + Path("board.json") + ": \"" + key + "\" must be a number from 0 to " +
                         std::to_string(max));
    return v->get<uint64_t>();
}

std::optional<std::vector<uint8_t>> StateStore::ReadFile(const std::string& name, size_t expected) const {
    if (dir_.empty() || !StateFileThere(Path(name))) return std::nullopt;
    std::ifstream in(Path(name), std::ios::binary);
    if (!in) throw StateError("state " + Path(name) + ": cannot be read");
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw StateError("state " + Path(name) + ": cannot be read");
    if (expected && bytes.size() != expected)
        throw StateError("state " + Path(name) + ": " + std::to_string(bytes.size()) +
                         " bytes, expected " + std::to_string(expected));
    return bytes;
}

void StateStore::PutFile(const std::string& name, std::vector<uint8_t> bytes) {
    for (auto& f : files_)
        if (f.first == name) {
            f.second = std::move(bytes);
            return;
        }
    files_.emplace_back(name, std::move(bytes));
}

void StateStore::CheckWritable() const {
    if (dir_.empty()) return;
    struct stat st;
    if (::stat(dir_.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) throw StateError("state folder " + dir_ + ": not a folder");
        // Save() writes each file through a new temporary: make one.
        std::string probe = Path(".write-check-" + std::to_string(::getpid()));
        int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) throw StateError("state folder " + dir_ + ": cannot be written: " + std::strerror(errno));
        ::close(fd);
        ::unlink(probe.c_str());
        return;
    }
    // A missing folder is made when the state is saved.
    if (mkdir(dir_.c_str(), 0777) != 0)
        throw StateError("state folder " + dir_ + ": cannot be created: " + std::strerror(errno));
    ::rmdir(dir_.c_str());
}

void StateStore::Save() {
    if (dir_.empty()) return;
    if (mkdir(dir_.c_str(), 0777) != 0 && errno != EEXIST)
        throw StateError("state folder " + dir_ + ": cannot be created: " + std::strerror(errno));
    for (const auto& f : files_) WriteWhole(Path(f.first), f.second.data(), f.second.size());
    std::string text = board_.dump(2) + "\n";
    WriteWhole(Path("board.json"), text.data(), text.size());
}

}  // namespace torlek::sim
