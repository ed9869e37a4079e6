// zapaslon-cli: the dispatcher, the help texts, the option parser and the
// exit statuses that every command shares (see command.h).
#include <iostream>
#include <sstream>

#include "cli/command.h"
#include "engine/errors.h"

#ifndef ZAPASLON_VERSION
// Collects the registered commands in one table, takes the shared options out of the command line
// and runs the command named. Commands enter the table during static initialization, before main()
// looks anything up. main() handles leading options, then removes -q from the rest, answers help
// and passes what remains to the command's run function. That function can call parseArguments(),
// which checks the arguments against the options the same table entry declares. The quiet flag is
// shared by the whole process and is set before the command starts.
#define ZAPASLON_VERSION "unknown"
#endif

namespace zapaslon::cli {

namespace {

// The vector is a local static because registrars in other source files may run before this file's
// globals are set up; it is built at the first call, whichever comes first.
std::vector<Command>& table() {
  static std::vector<Command> all;
  return all;
}

bool g_quiet = false;

bool isHelp(std::string_view a) { return a == "--help" || a == "-h"; }
bool isQuiet(std::string_view a) { return a == "-q" || a == "--quiet"; }

void printUsage(std::ostream& out) {
  out << "usage: zapaslon-cli [-q] COMMAND [ARGS...]\n"
         "       zapaslon-cli COMMAND --help\n"
         "       zapaslon-cli --version\n\n"
         "commands:\n";
  // Commands appear in the order they were registered; across source files that order is not fixed
  // by the language.
  for (const auto& c : commands())
    out << "  " << c.name << (c.usage.empty() ? "" : " ") << c.usage << "\n      " << c.summary << "\n";
  out << "\noptions of every command:\n"
         "  -q, --quiet   no progress, no status lines, no change list; errors are still printed\n"
         "  -h, --help    the command's usage, options and exit statuses\n"
         "\nexit statuses: 0 success, 1 a file (or the run) failed, 2 usage or setup error;\n"
         "check: 0 nothing listed, 1 changes listed, 2 trouble (see 'zapaslon-cli check --help').\n"
         "\nThe store lives in the program folder (ZAPASLON_HOME chooses another), the settings\n"
         "in ~/.config/Vesk/Zapaslon.conf (XDG_CONFIG_HOME moves them).\n";
}

}  // namespace

void registerCommand(Command command) { table().push_back(std::move(command)); }
const std::vector<Command>& commands() { return table(); }

// The pointer leads into the vector and is valid until the next registerCommand(), which may move
// the entries. Returns null for an unknown name.
const Command* findCommand(std::string_view name) {
  for (const auto& c : commands())
    if (c.name == name) return &c;
  return nullptr;
}

std::string helpText(const Command& c) {
  std::ostringstream out;
  out << "usage: zapaslon-cli " << c.name << (c.usage.empty() ? "" : " ") << c.usage << "\n\n" << c.summary << "\n";
  if (!c.details.empty()) out << "\n" << c.details;
  out << "\noptions:\n";
  // Help texts start at column 24: two spaces, then the option padded to 22. "--jobs N" has 8
  // characters and gets 14 spaces; "--lock-timeout SECONDS" has exactly 22, so its help goes to
  // the next line to keep a gap.
  auto line = [&](const std::string& left, const std::string& help) {
    out << "  " << left;
    if (left.size() < 22)
      out << std::string(22 - left.size(), ' ');
    else
      out << "\n" << std::string(24, ' ');
    out << help << "\n";
  };
  for (const auto& o : c.options) line(o.name + (o.value.empty() ? "" : " " + o.value), o.help);
  line("-q, --quiet", "no progress, no status lines, no change list; errors are still printed");
  line("-h, --help", "this text");
  out << "\nexit status:\n" << (c.exits.empty() ? kCommonExits : c.exits);
  return out.str();
}

void printEngineError(int32_t code, const std::string& fn) {
  std::cerr << "error " << code << ": " << engine::ErrorText(code) << ": " << fn << "\n";
}

// An empty reason prints the usage alone. A name that is not in the table gets the general usage
// with the list of commands.
int usageError(const std::string& name, const std::string& reason) {
  if (!reason.empty()) std::cerr << "zapaslon-cli " << name << ": " << reason << "\n";
  if (const Command* c = findCommand(name)) {
    std::cerr << "usage: zapaslon-cli " << c->name << (c->usage.empty() ? "" : " ") << c->usage << "\n"
              << "('zapaslon-cli " << c->name << " --help' lists the options)\n";
    return kExitUsage;
  }
  printUsage(std::cerr);
  return kExitUsage;
}

bool quiet() { return g_quiet; }
void setQuiet(bool on) { g_quiet = on; }

bool Arguments::has(std::string_view option) const {
  for (const auto& [name, value] : given)
    if (name == option) return true;
  return false;
}

// Later occurrences overwrite earlier ones, so "--jobs 2 --jobs 4" gives "4". A flag that was
// given yields an empty string, an absent option nullopt.
std::optional<std::string> Arguments::value(std::string_view option) const {
  std::optional<std::string> out;
  for (const auto& [name, value] : given)
    if (name == option) out = value;
  return out;
}

std::vector<std::string> Arguments::values(std::string_view option) const {
  std::vector<std::string> out;
  for (const auto& [name, value] : given)
    if (name == option) out.push_back(value);
  return out;
}

// One pass from left to right that stops at the first error, already reported through
// usageError(). Options and positional arguments may be mixed. Values are stored as text; their
// meaning is for the caller to check.
std::optional<Arguments> parseArguments(const std::string& name, const std::vector<std::string>& args) {
  const Command* command = findCommand(name);
  Arguments out;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" and an empty argument are shorter than two characters and count as positional.
    // One like "-5" needs "--" before it, or it is looked up as an option.
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      out.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    const size_t eq = a.find('=');
    // Without "=" eq is npos and substr() takes the whole argument. "--jobs=4" gives the name
    // "--jobs" and later the value "4"; only the first "=" splits, so a value may contain more of
    // them.
    const std::string optionName = a.substr(0, eq);
    const Option* option = nullptr;
    if (command)
      for (const auto& o : command->options)
        if (o.name == optionName) option = &o;
    if (!option) {
      usageError(name, "unknown option " + optionName);
      return std::nullopt;
    }
    // An empty placeholder is what marks a flag, so an entry that omits it by mistake would refuse
    // "--name=VALUE".
    if (option->value.empty()) {
      if (eq != std::string::npos) {
        usageError(name, optionName + " takes no value");
        return std::nullopt;
      }
      out.given.emplace_back(optionName, std::string());
    } else if (eq != std::string::npos) {
      out.given.emplace_back(optionName, a.substr(eq + 1));
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like, even "--"; the increment keeps the loop
      // from reading it again.
      out.given.emplace_back(optionName, args[++i]);
    } else {
      usageError(name, optionName + " needs " + option->value);
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace zapaslon::cli

// Returns the process exit status. Help asked for goes to stdout with status 0; the same text
// after an error goes to stderr with kExitUsage, so a script's captured output stays free of it.
int main(int argc, char** argv) {
  using namespace zapaslon::cli;
  std::vector<std::string> all(argv + 1, argv + argc);
  // Options before the command name.
  size_t first = 0;
  // An empty argument ends this loop and is then looked up as a command name, which fails as
  // unknown.
  for (; first < all.size() && !all[first].empty() && all[first][0] == '-'; ++first) {
    if (isQuiet(all[first])) {
      setQuiet(true);
    } else if (isHelp(all[first])) {
      printUsage(std::cout);
      return kExitOk;
    } else if (all[first] == "--version") {
      std::cout << "zapaslon-cli " << ZAPASLON_VERSION << "\n";
      return kExitOk;
    } else {
      std::cerr << "zapaslon-cli: unknown option '" << all[first] << "'\n";
      printUsage(std::cerr);
      return kExitUsage;
    }
  }
  if (first >= all.size()) {
    printUsage(std::cerr);
    return kExitUsage;
  }
  const std::string name = all[first];
  std::vector<std::string> args;
  bool optionsEnded = false;
  for (size_t i = first + 1; i < all.size(); ++i) {
    const std::string& a = all[i];
    if (!optionsEnded && isQuiet(a)) {
      setQuiet(true);
      continue;
    }
    // The "--" itself stays in args, since parseArguments() needs it to know where the options
    // end.
    if (a == "--") optionsEnded = true;
    args.push_back(a);
  }
  // Handled before the table lookup, so a command registered as "help" would not be reached.
  if (name == "help") {
    if (args.empty()) {
      printUsage(std::cout);
      return kExitOk;
    }
    if (const Command* c = findCommand(args[0])) {
      std::cout << helpText(*c);
      return kExitOk;
    }
    std::cerr << "zapaslon-cli: unknown command '" << args[0] << "'\n";
    printUsage(std::cerr);
    return kExitUsage;
  }
  const Command* command = findCommand(name);
  if (!command) {
    std::cerr << "zapaslon-cli: unknown command '" << name << "'\n";
    printUsage(std::cerr);
    return kExitUsage;
  }
  // Runs before the command, so help does not depend on the other arguments being valid. The scan
  // ends at "--", after which "--help" is an ordinary argument.
  for (const auto& a : args) {
    if (a == "--") break;
    if (isHelp(a)) {
      std::cout << helpText(*command);
      return kExitOk;
    }
  }
  return command->run(args);
}
