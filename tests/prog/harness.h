// Runs a piece of the program in a child process on the simulated PC: the body
// calls program functions and prints what the test wants to see.
#ifndef TORLEK_TESTS_PROG_HARNESS_H
#define TORLEK_TESTS_PROG_HARNESS_H

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/runner/run.h"

namespace torlek::test {

// Runs body(argc, argv) in a child (argv holds "TORLEK" and the words); the body ends by
// returning (status 0) or through the program's exit.
sim::RunResult RunBody(std::function<void(int, char**)> body, sim::RunRequest req = {});

// A scratch folder of its own for a test, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    void Write(const std::string& name, const std::string& bytes) const;
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
    std::vector<uint8_t> Read(const std::string& name) const;

private:
    std::filesystem::path path_;
};

// The console text with CR LF turned back into "\n".
std::string Lf(const std::string& crlf);

}  // namespace torlek::test

#endif
