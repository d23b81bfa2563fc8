/*
 * Carries a test's body into a child process and gives tests scratch files and plain line ends.
 * RunBody parks the body in a global, because RunHost is handed a plain function address that can
 * hold no captures; BodyEntry then calls it in the child. What the body changes in memory stays
 * there, so results come back through the RunResult.
 */
#include "harness.h"

#include <fstream>
#include <random>
#include <stdexcept>

#include "rt/rt.h"

namespace torlek::test {

namespace {
std::function<void(int, char**)> g_body;

int BodyEntry(int argc, char** argv) {
    g_body(argc, argv);
    // Reached when the body returns by itself, which then counts as status 0.
    RtExit(0);
}
}  // namespace

sim::RunResult RunBody(std::function<void(int, char**)> body, sim::RunRequest req) {
    g_body = std::move(body);  // the child gets its own copy through fork
    return sim::RunHost(req, &BodyEntry);
}

TempDir::TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("torlek-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Permissions come back first, folder before entries, or a test that removed them could block
    // the deletion. Errors go to ec, so the destructor does not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& bytes) const {
    std::ofstream f(path_ / name, std::ios::binary);
    f.write(bytes.data(), (std::streamsize)bytes.size());
}

void TempDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    Write(name, std::string(bytes.begin(), bytes.end()));
}

std::vector<uint8_t> TempDir::Read(const std::string& name) const {
    std::ifstream f(path_ / name, std::ios::binary);
    if (!f) throw std::runtime_error("no file " + name);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string Lf(const std::string& crlf) {
    std::string out;
    for (size_t i = 0; i < crlf.size(); ++i) {
        // A CR without an LF right after it is kept: "a\r\nb\r" becomes "a\nb\r".
        if (crlf[i] == '\r' && i + 1 < crlf.size() && crlf[i + 1] == '\n') continue;
        out += crlf[i];
    }
    return out;
}

}  // namespace torlek::test
