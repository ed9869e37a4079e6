#include <cstdio>
#include <iostream>

#include "cli/command.h"
#include "engine/errors.h"

namespace zapaslon::cli {

namespace {
std::vector<Command>& table() {
  static std::vector<Command> all;
  return all;
}

void printUsage(std::ostream& out) {
  out << "usage: zapaslon-cli COMMAND [ARGS...]\n\ncommands:\n";
  for (const auto& c : commands())
    out << "  " << c.name << (c.usage.empty() ? "" : " ") << c.usage << "\n      " << c.summary << "\n";
}
}  // namespace

void registerCommand(Command command) { table().push_back(std::move(command)); }
const std::vector<Command>& commands() { return table(); }

void printEngineError(int32_t code, const std::string& fn) {
  std::cerr << "error " << code << ": " << engine::ErrorText(code) << ": " << fn << "\n";
}

int usageError(const std::string& name, const std::string& reason) {
  if (!reason.empty()) std::cerr << "zapaslon-cli " << name << ": " << reason << "\n";
  for (const auto& c : commands())
    if (c.name == name) {
      std::cerr << "usage: zapaslon-cli " << c.name << " " << c.usage << "\n";
      return 2;
    }
  printUsage(std::cerr);
  return 2;
}

}  // namespace zapaslon::cli

int main(int argc, char** argv) {
  using namespace zapaslon::cli;
  if (argc < 2) {
    printUsage(std::cerr);
    return 2;
  }
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    printUsage(std::cout);
    return 0;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const auto& c : commands())
    if (c.name == name) return c.run(args);
  std::cerr << "zapaslon-cli: unknown command '" << name << "'\n";
  printUsage(std::cerr);
  return 2;
}
