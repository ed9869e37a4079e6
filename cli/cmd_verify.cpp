// zapaslon-cli verify: decodes every store file the catalogues name and
// reports damaged copies, catalogue lines without a store file and files no
// catalogue names (core/verify.h). One line per fault on stdout, then the
// summary; exit status 1 on any fault, 0 for a whole store.
#include <iostream>

#include "cli/command.h"
#include "cli/store_access.h"
#include "core/state.h"
#include "core/verify.h"

namespace zapaslon::cli {

namespace {

int runVerify(const std::vector<std::string>& args) {
  unsigned threads = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--jobs" && i + 1 < args.size() && !args[i + 1].empty() &&
        args[i + 1].find_first_not_of("0123456789") == std::string::npos && args[i + 1].size() < 4) {
      threads = static_cast<unsigned>(std::stoul(args[++i]));
    } else {
      return usageError("verify", "unknown argument: " + args[i]);
    }
  }
  core::TSettings settings = readSettings();
  core::StoreLocation location = storeLocation(settings);
  core::BackupState state(core::StoreLayout(location.folder, core::PathStyle::Posix));
  state.StoreMayBeCreated = location.mayCreate();
  if (!state.StoreAvailable() || !state.CreateStoreRoot()) {
    std::cerr << state.StoreUnavailableText() << "\n";
    return 1;
  }
  core::VerifyReport report = core::VerifyStore(state, threads);
  for (const auto& line : core::VerifyLines(report)) std::cout << line << "\n";
  return report.clean() ? 0 : 1;
}

Registrar verify({"verify", "[--jobs N]",
                  "decodes every store file and reports damaged, missing and extra files (status 1 on any)",
                  runVerify});

}  // namespace

}  // namespace zapaslon::cli
