// The command table of zapaslon-cli. Each cli/*.cpp defines its commands and
// registers them with a static Registrar; main.cpp dispatches on the first
// argument. A command returns the process exit status: 0 success, 1 a failed
// run, 2 bad arguments (after printing its usage to stderr).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zapaslon::cli {

struct Command {
  std::string name;
  std::string usage;    // one line: the arguments after the name
  std::string summary;  // one line: what the command does
  std::function<int(const std::vector<std::string>& args)> run;
};

void registerCommand(Command command);
const std::vector<Command>& commands();

// Prints "usage: zapaslon-cli NAME USAGE" (and an optional reason) to stderr
// and returns 2, the status of bad arguments.
int usageError(const std::string& name, const std::string& reason = {});

// Prints an engine error as "error CODE: MESSAGE: FN" to stderr.
void printEngineError(int32_t code, const std::string& fn);

struct Registrar {
  explicit Registrar(Command command) { registerCommand(std::move(command)); }
};

}  // namespace zapaslon::cli
