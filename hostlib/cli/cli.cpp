/*
 * Turns a command's option table into input for getopt_long and runs each option's own handler in
 * the order the options are scanned. The vector form of Parse does the work; the argc/argv form
 * drops the program's name and forwards to it. Help and version print and end with 0, faults end
 * through BadCommandLine, and the operands are handed out only once every option has been
 * accepted.
 */
#include "cli/cli.h"

#include <getopt.h>

#include <cstdio>

#include "src/version.h"

namespace torlek::cli {

namespace {

constexpr int kHelp = 'h';
// Above any char value, so a long-only option cannot be mistaken for a short option's letter.
constexpr int kVersion = 0x100;
constexpr int kFirst = 0x101;  // the command's own options: kFirst + index

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Takes the val getopt left in optopt. In a table of three options 0x102 is index 1; the bound
// keeps a val past the table from indexing it.
std::string NameOf(const Command& cmd, int val) {
    if (val == kHelp) return "--help";
    if (val == kVersion) return "--version";
    if (val >= kFirst && (size_t)(val - kFirst) < cmd.options.size())
        return std::string("--") + cmd.options[(size_t)(val - kFirst)].name;
    return std::string("-") + (char)val;
}

}  // namespace

std::string VersionText(const std::string& name) { return name + " (TORLEK) " TORLEK_VERSION "\n"; }

int BadCommandLine(const Command& cmd, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n%s\nTry '%s --help' for more information.\n", cmd.name.c_str(), message.c_str(),
                 FirstLine(cmd.usage).c_str(), cmd.name.c_str());
    return kBadCommandLine;
}

int Parse(const Command& cmd, const std::vector<std::string>& args, std::vector<std::string>* operands) {
    std::vector<std::string> words;
    words.push_back(cmd.name);
    words.insert(words.end(), args.begin(), args.end());
    // getopt_long may reorder these pointers. They point into `words`, which must not change until
    // the operands are copied out.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    // '+': stop at the first operand; ':': a missing value is told apart from
    // an unknown option.
    std::string shorts = std::string(cmd.options_first ? "+" : "") + ":h";
    std::vector<option> longs;
    longs.push_back({"help", no_argument, nullptr, kHelp});
    longs.push_back({"version", no_argument, nullptr, kVersion});
    for (size_t i = 0; i < cmd.options.size(); ++i)
        longs.push_back({cmd.options[i].name, cmd.options[i].takes_value ? required_argument : no_argument, nullptr,
                         kFirst + (int)i});
    longs.push_back({nullptr, 0, nullptr, 0});

    opterr = 0;  // the messages are ours
    optind = 0;  // start afresh (glibc): a process may parse more than one command line
    int argc = (int)words.size();
    for (;;) {
        int index = 0;
        int c = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), &index);
        if (c == -1) break;
        if (c == kHelp) {
            std::fputs(cmd.usage.c_str(), stdout);
            return 0;
        }
        if (c == kVersion) {
            std::fputs(VersionText(cmd.name).c_str(), stdout);
            return 0;
        }
        if (c == ':') return BadCommandLine(cmd, "option " + NameOf(cmd, optopt) + " needs a value");
        if (c == '?') {
            std::string word = argv[optind - 1] ? argv[optind - 1] : "";
            // glibc leaves optopt at the option's val when a flag was given a value, as in
            // --help=x, and at 0 for an unknown or ambiguous long name.
            if (optopt >= kFirst || optopt == kHelp || optopt == kVersion) {
                if (word.rfind("--", 0) == 0)
                    return BadCommandLine(cmd, "option " + NameOf(cmd, optopt) + " takes no value");
            }
            if (optopt > 0 && optopt < 0x100 && word.rfind("--", 0) != 0)
                return BadCommandLine(cmd, std::string("unknown option -") + (char)optopt);
            // getopt_long accepts unique prefixes, so a name that starts several entries was
            // ambiguous: with --list and --limit, --li counts 2 and --lx counts 0.
            std::string name = word.substr(0, word.find('='));
            int matches = 0;
            for (const option& l : longs)
                if (l.name && name.size() > 2 && std::string(l.name).rfind(name.substr(2), 0) == 0) ++matches;
            return BadCommandLine(cmd, (matches > 1 ? "ambiguous option " : "unknown option ") + name);
        }
        const Option& o = cmd.options[(size_t)(c - kFirst)];
        std::string error;
        // Handlers run during the scan, so those of earlier options have already taken effect when
        // a later word turns out bad.
        if (!o.take(optarg ? optarg : "", &error)) return BadCommandLine(cmd, error);
    }
    // Unless options_first is set, getopt_long has by now moved the operands behind the options,
    // so all words from optind on are operands.
    for (int i = optind; i < argc; ++i) operands->push_back(argv[(size_t)i]);
    return kRun;
}

int Parse(const Command& cmd, int argc, char** argv, std::vector<std::string>* operands) {
    // With argc 0 there is no name to skip, and the range is empty.
    return Parse(cmd, std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0)), operands);
}

}  // namespace torlek::cli
