// The command table of zapaslon-cli. Each cli/*.cpp defines its commands and
// registers them with a static Registrar; main.cpp dispatches on the first
// argument.
//
// Every command answers --help (or -h) with its usage, options and exit
// statuses on stdout and exit status 0; main.cpp does that before the
// command runs, so a command never sees --help. -q (--quiet) is taken out of
// the arguments by main.cpp too and read through quiet(). A command returns
// the process exit status: kExitOk, kExitFailed when any file (or the run)
// failed, kExitUsage after a usage error (its usage went to stderr) or a
// setup error (the store or a named file cannot be used).
//
// Options are declared in the command's entry, so that --help lists them and
// parseArguments() knows them: "--name" for a flag, "--name VALUE" or
// "--name=VALUE" for one with a value (a value may begin with "-"), "--"
// ends the options; everything else is a positional argument, "-" included.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zapaslon::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// The exit statuses most commands share, as --help prints them.
inline constexpr const char* kCommonExits =
    "  0  success\n"
    "  1  a file (or the run) failed\n"
    "  2  usage error, or the store or a named file cannot be used\n";

struct Option {
  std::string name;   // "--dry-run"
  std::string value;  // the value's placeholder ("N", "FILE"); empty for a flag
  std::string help;   // one line
};

struct Command {
  std::string name;
  std::string usage;    // one line: the arguments after the name
  std::string summary;  // one line: what the command does
  std::function<int(const std::vector<std::string>& args)> run;
  std::vector<Option> options = {};
  std::string details = {};  // further text for --help (lines end in "\n")
  std::string exits = {};    // the exit statuses; empty: kCommonExits
};

void registerCommand(Command command);
const std::vector<Command>& commands();
const Command* findCommand(std::string_view name);

// The command's full help (usage, summary, options, details, exit statuses).
std::string helpText(const Command& command);

// Prints "zapaslon-cli NAME: REASON" and the command's usage to stderr and
// returns kExitUsage.
int usageError(const std::string& name, const std::string& reason = {});

// Prints an engine error as "error CODE: MESSAGE: FN" to stderr.
void printEngineError(int32_t code, const std::string& fn);

// -q / --quiet: no progress, no status lines, no change list; errors (and a
// document asked for with --json) are still printed.
bool quiet();
void setQuiet(bool on);

// The arguments of one command, parsed against its declared options.
struct Arguments {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> given;  // options in order: name, value ("" for a flag)

  bool has(std::string_view option) const;
  // The value of the last occurrence.
  std::optional<std::string> value(std::string_view option) const;
  // The values of every occurrence, in order.
  std::vector<std::string> values(std::string_view option) const;
};

// Parses args against the options of the command named; on an unknown
// option or a missing value prints the usage error and returns nullopt
// (the caller then returns kExitUsage).
std::optional<Arguments> parseArguments(const std::string& name, const std::vector<std::string>& args);

// The password options of the commands that read encrypted entries.
//   --password P        P itself; "-" asks on the terminal without echo
//   --password-file F   every line of F is one password (line ends removed)
// When args[i] is one of them, consumes its value (advancing i), appends the
// passwords and returns true; reason is set when it could not be read (the
// caller reports a usage error). Returns false for any other argument.
bool takePasswordOption(const std::vector<std::string>& args, size_t& i, std::vector<std::string>& passwords,
                        std::string& reason);
// The declarations and the help line of the two options, for a command's
// entry.
std::vector<Option> passwordOptions();
// Passwords out of an Arguments (both options, in order); false with reason
// when a file or the terminal cannot be read.
bool passwordsOf(const Arguments& args, std::vector<std::string>& passwords, std::string& reason);

struct Registrar {
  explicit Registrar(Command command) { registerCommand(std::move(command)); }
};

}  // namespace zapaslon::cli
