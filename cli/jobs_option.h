// The option "--jobs N" (or "--jobs=N") of the commands that store,
// restore or walk: how many workers run side by side, 0 as many as there
// are processors, 1 one at a time. It overrides the Jobs setting for the
// one command and is taken out of the arguments wherever it stands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zapaslon::cli {

// Removes the option from args. Returns false with error set for a
// missing or bad value; jobs keeps its value when the option is absent.
inline bool takeJobsOption(std::vector<std::string>& args, std::optional<int32_t>& jobs, std::string& error) {
  for (size_t i = 0; i < args.size();) {
    std::string value;
    size_t taken = 0;
    if (args[i] == "--jobs") {
      if (i + 1 >= args.size()) {
        error = "--jobs needs a number";
        return false;
      }
      value = args[i + 1];
      taken = 2;
    } else if (args[i].rfind("--jobs=", 0) == 0) {
      value = args[i].substr(7);
      taken = 1;
    } else {
      ++i;
      continue;
    }
    if (value.empty() || value.size() > 4 || value.find_first_not_of("0123456789") != std::string::npos) {
      error = "--jobs takes a number from 0 to 9999: " + value;
      return false;
    }
    jobs = static_cast<int32_t>(std::stoi(value));
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i + taken));
  }
  return true;
}

}  // namespace zapaslon::cli
