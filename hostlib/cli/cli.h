// The command line of the host tools, one way for all of them: GNU long
// options read by getopt_long, --help and -h (the usage on standard output,
// status 0), --version (the project's version, status 0), and a bad command
// line told on standard error with the option it is about, status 2.
#ifndef TORLEK_CLI_CLI_H
#define TORLEK_CLI_CLI_H

#include <functional>
#include <string>
#include <vector>

namespace torlek::cli {

// The exit status of a bad command line.
constexpr int kBadCommandLine = 2;
// Parse(): the command goes on.
constexpr int kRun = -1;

struct Option {
    const char* name;  // the long name, without "--"
    bool takes_value;
    // Takes the option (its value, "" for a flag); false with *error set for a
    // value it cannot use.
    std::function<bool(const std::string& value, std::string* error)> take;
};

struct Command {
    std::string name;   // "torlek-rom plan": the start of every message
    std::string usage;  // the help text, its first line "usage: ..."
    std::vector<Option> options;
    // True: the options end at the first word that is not one; that word and
    // all after it are operands (a program's own command line). False: options
    // and operands may come in any order. "--" ends the options either way.
    bool options_first = false;
};

// Reads `args` (the words after the command's name). Returns kRun with the
// operands in *operands when the command should go on; otherwise the exit
// status, the usage or version printed (0) or the fault told (2).
int Parse(const Command& cmd, const std::vector<std::string>& args, std::vector<std::string>* operands);
int Parse(const Command& cmd, int argc, char** argv, std::vector<std::string>* operands);

// A fault found after Parse (a missing operand, ...): tells it on standard
// error with the way to the usage and returns kBadCommandLine.
int BadCommandLine(const Command& cmd, const std::string& message);

// "torlek-rom plan (TORLEK) 1.08\n".
std::string VersionText(const std::string& name);

}  // namespace torlek::cli

#endif
