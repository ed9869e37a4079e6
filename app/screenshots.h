// The screenshot mode: renders every window with example data to PNG files.
#pragma once

#include <QString>

namespace zapaslon::app {

// Writes main-check.png, main-add.png, main-directories.png, main-design-size.png,
// menu-archive.png, popup-changes.png, settings.png, warning.png and
// about.png into dir; returns the process exit status.
int renderScreenshots(const QString& dir);

}  // namespace zapaslon::app
