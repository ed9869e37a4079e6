// The program's settings backend: the sixteen values and the two texts in QSettings (native
// format, user scope, organisation "Vesk", application "Zapaslon"; on Linux
// $XDG_CONFIG_HOME/Vesk/Zapaslon.conf), and the logon start as the XDG
// autostart entry $XDG_CONFIG_HOME/autostart/Zapaslon.desktop (by default
// under ~/.config) whose Exec= is the full path of the program.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings.h"

class QSettings;

namespace zapaslon::app {

class QtSettingsBackend final : public core::SettingsBackend {
 public:
  // programPath: the full path of the executable the autostart entry starts.
  explicit QtSettingsBackend(std::string programPath);
  ~QtSettingsBackend() override;

  bool openExisting() override;
  std::optional<int64_t> readInteger(std::string_view name) override;
  bool openForWriting() override;
  void writeInteger(std::string_view name, int32_t value) override;
  std::optional<std::string> readText(std::string_view name) override;
  void writeText(std::string_view name, const std::string& value) override;
  void finishWriting() override;
  void setAutoRun() override;
  void removeAutoRun() override;

  // The path of the autostart entry.
  static std::string autostartFile();
  // The Exec= value for a program path, quoted and escaped by the rules of
  // desktop entries (so a path with blanks, quotes, "$" or "%" starts that
  // program and nothing else); nullopt for a path that a desktop entry
  // cannot hold (a line break, or not absolute).
  static std::optional<std::string> execValue(std::string_view programPath);

 private:
  QSettings& settings();

  std::string programPath_;
  std::unique_ptr<QSettings> settings_;
};

// The GUI program to enter in the autostart list when the command line tool
// writes the entry: "zapaslon" beside the running executable, or in the
// build tree's app folder; the running executable's folder + "/zapaslon"
// when neither exists.
std::string programPathForAutostart();

}  // namespace zapaslon::app
