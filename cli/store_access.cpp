/*
 * Reads the settings, locates the store from their StoreFolder, and prints failures; no state is
 * kept between calls.
 */
#include "cli/store_access.h"

#include <iostream>

#include "app/backend/qt_settings.h"
#include "core/report_texts.h"

namespace zapaslon::cli {

core::TSettings readSettings() {
  core::TSettings settings;
  app::QtSettingsBackend backend(app::programPathForAutostart());
  core::ReadSettings(backend, settings);
  return settings;
}

core::StoreLocation storeLocation(const core::TSettings& settings) { return core::LocateStore(settings.StoreFolder); }

// kFailedLine also starts the count that ApplyActions hands to EndOperation, so rewording it
// changes both outputs. An empty list prints nothing.
void printFailures(const std::vector<core::FailedFile>& failures) {
  for (const auto& f : failures) std::cerr << core::texts::kFailedLine << f.path << ": " << f.reason << "\n";
}

}  // namespace zapaslon::cli
