// The store the command line tool works on: found by the location rule of
// core/store_location.h (ZAPASLON_HOME, the setting StoreFolder, a
// portable store beside the executable, $XDG_DATA_HOME/Zapaslon), the same
// store the program uses.
#pragma once

#include <string>
#include <vector>

#include "core/observer.h"
#include "core/settings.h"
#include "core/store_location.h"

namespace zapaslon::cli {

// The settings as the user's settings file holds them (nothing is written;
// defaults when there are none).
core::TSettings readSettings();
// The store's location for those settings.
core::StoreLocation storeLocation(const core::TSettings& settings);

// Prints the failures of an operation to stderr, one line each:
// "не удалось: PATH: REASON".
void printFailures(const std::vector<core::FailedFile>& failures);

}  // namespace zapaslon::cli
