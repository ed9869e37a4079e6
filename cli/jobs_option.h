// The option "--jobs N" of the commands that store, restore or walk: how
// many workers run side by side, 0 one per processor, 1 one at a time. It
// overrides the Jobs setting for the one command.
#pragma once

#include <cstdint>
#include <string>

#include "cli/command.h"
#include "core/settings.h"

namespace zapaslon::cli {

inline const Option kJobsOption{"--jobs", "N",
                                "workers side by side: 0 one per processor, 1 one at a time (default: the Jobs "
                                "setting)"};

// Puts the value of --jobs, when given, into settings. False after printing
// the usage error for a value that is not a number from 0 to 9999.
inline bool takeJobsOption(const Arguments& args, const std::string& command, core::TSettings& settings) {
  auto value = args.value(kJobsOption.name);
  if (!value) return true;
  if (value->empty() || value->size() > 4 || value->find_first_not_of("0123456789") != std::string::npos) {
    usageError(command, "--jobs takes a number from 0 to 9999: " + *value);
    return false;
  }
  settings.Jobs = static_cast<int32_t>(std::stoi(*value));
  return true;
}

}  // namespace zapaslon::cli
