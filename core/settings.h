// The settings record: eight switches and the rectangles of the two
// resizable windows, with the operations that load and save it through a
// small backend (the program's is QSettings with the XDG autostart entry;
// tests use one in memory).
//
// Reading: when the settings exist, the switches are read in field order; a
// switch that is missing or not an integer takes its own default (any
// nonzero value reads as on). The coordinates are read in the order
// MainLeft, MainTop, MainHeight, MainWidth, PropLeft, PropTop, PropHeight,
// PropWidth; when any of them is missing, not an integer or outside the
// signed 32-bit range, all eight take their defaults and the switches stay
// as read. Jobs is read last and takes its default alone. When the settings do not exist (first start, or no access), all
// sixteen fields take their defaults, are saved, and the program is entered
// in the autostart list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zapaslon::core {

struct TSettings {
  bool AutoRun = true;
  bool AutoReplace = false;
  bool AutoRestore = false;
  bool AutoSave = false;
  bool AutoSeparate = false;
  bool AutoDelete = false;
  bool CheckOnRun = false;
  bool CheckOnClose = true;
  int32_t MainLeft = 228;
  int32_t MainTop = 128;
  int32_t MainWidth = 345;
  int32_t MainHeight = 363;
  int32_t PropLeft = 232;
  int32_t PropTop = 133;
  int32_t PropWidth = 292;
  int32_t PropHeight = 339;
  // Workers that store and restore files side by side, and threads that
  // read directories ahead of a walk: 0 as many as there are processors, 1
  // none beside the calling thread.
  int32_t Jobs = 0;
  // The two text settings: the folder that holds the store (empty: the
  // default location, see core/store_location.h) and the exclusion masks
  // ("*.tmp;node_modules", see core/exclusions.h). Both default to empty.
  std::string StoreFolder;
  std::string Exclude;

  bool operator==(const TSettings&) const = default;
};

// Where the settings live. Values are integers under the field names.
class SettingsBackend {
 public:
  virtual ~SettingsBackend() = default;
  // Opens the settings without creating them; false when they do not exist
  // or cannot be read.
  virtual bool openExisting() = 0;
  // A value; nullopt when it is missing or not an integer.
  virtual std::optional<int64_t> readInteger(std::string_view name) = 0;
  // Opens the settings for writing, creating them when missing; false when
  // that fails (then nothing is written).
  virtual bool openForWriting() = 0;
  virtual void writeInteger(std::string_view name, int32_t value) = 0;
  // The text settings: a value (nullopt when missing), and writing one.
  // The defaults read nothing and write nothing, for backends that keep
  // only the sixteen integers.
  virtual std::optional<std::string> readText(std::string_view name) { return std::nullopt; }
  virtual void writeText(std::string_view name, const std::string& value) {}
  // Ends a series of writes (flushes them).
  virtual void finishWriting() = 0;
  // Writes or removes the entry that starts the program at logon. Failures
  // are silent.
  virtual void setAutoRun() = 0;
  virtual void removeAutoRun() = 0;
};

// Fills settings from the backend, or with defaults that are then saved
// (with the autostart entry) when the settings do not exist.
void LoadSettings(SettingsBackend& backend, TSettings& settings);
// The reading part of LoadSettings alone: false (and settings at their
// defaults) when the settings do not exist; nothing is written.
bool ReadSettings(SettingsBackend& backend, TSettings& settings);
// Writes all sixteen values: the switches as 1 or 0 in field order, then
// the coordinates in the order MainTop, MainLeft, MainHeight, MainWidth,
// PropTop, PropLeft, PropHeight, PropWidth; then Jobs. Nothing when the
// settings cannot be opened for writing.
void SaveSettings(SettingsBackend& backend, const TSettings& settings);
void SetAutoRun(SettingsBackend& backend);
void RemoveAutoRun(SettingsBackend& backend);

inline constexpr const char* kJobsName = "Jobs";
// The names in field order: the sixteen of the switches and windows, then
// Jobs.
inline constexpr const char* kSettingNames[17] = {
    "AutoRun",  "AutoReplace", "AutoRestore", "AutoSave",   "AutoSeparate", "AutoDelete",
    "CheckOnRun", "CheckOnClose", "MainLeft", "MainTop",     "MainWidth",    "MainHeight",
    "PropLeft", "PropTop",     "PropWidth",   "PropHeight", kJobsName};
// The text settings by name, in the order they are printed after the
// sixteen.
inline constexpr const char* kTextSettingNames[2] = {"StoreFolder", "Exclude"};
// A text setting by name; nullopt for an unknown name.
std::optional<std::string> textSettingValue(const TSettings& settings, std::string_view name);
// Sets a text setting by name; false for an unknown name.
bool setTextSettingValue(TSettings& settings, std::string_view name, std::string value);

// A field by name: its value (a switch as 1 or 0); nullopt for an unknown name.
std::optional<int32_t> settingValue(const TSettings& settings, std::string_view name);
// Sets a field by name (a switch is on for any nonzero value); false for an
// unknown name or a negative Jobs.
bool setSettingValue(TSettings& settings, std::string_view name, int32_t value);

}  // namespace zapaslon::core
