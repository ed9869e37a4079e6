/*
 * Pointer-to-member tables pair each stored name with its record field, and loading, saving and
 * access by name all run over these tables. LoadSettings tries ReadSettings first; only when the
 * backend cannot open existing settings does it save defaults and ask for the autostart entry.
 * Reading repairs bad values in memory without writing them back. Jobs is in no table, so each
 * function that reads, writes or looks up integers handles it separately. The functions keep no
 * state of their own: everything lives in the caller's record and backend.
 */
#include "core/settings.h"

#include <array>
#include <limits>

namespace zapaslon::core {

namespace {

struct SwitchField {
  const char* name;
  bool TSettings::*field;
};
struct CoordinateField {
  const char* name;
  int32_t TSettings::*field;
};

// A switch added to TSettings needs a row here, or it is neither loaded, saved nor reachable by
// name.
constexpr std::array<SwitchField, 8> kSwitches{{
    {"AutoRun", &TSettings::AutoRun},
    {"AutoReplace", &TSettings::AutoReplace},
    {"AutoRestore", &TSettings::AutoRestore},
    {"AutoSave", &TSettings::AutoSave},
    {"AutoSeparate", &TSettings::AutoSeparate},
    {"AutoDelete", &TSettings::AutoDelete},
    {"CheckOnRun", &TSettings::CheckOnRun},
    {"CheckOnClose", &TSettings::CheckOnClose},
}};

struct TextField {
  const char* name;
  std::string TSettings::*field;
};

constexpr std::array<TextField, 2> kTexts{{
    {"StoreFolder", &TSettings::StoreFolder},
    {"Exclude", &TSettings::Exclude},
}};

constexpr std::array<CoordinateField, 8> kReadOrder{{
    {"MainLeft", &TSettings::MainLeft},
    {"MainTop", &TSettings::MainTop},
    {"MainHeight", &TSettings::MainHeight},
    {"MainWidth", &TSettings::MainWidth},
    {"PropLeft", &TSettings::PropLeft},
    {"PropTop", &TSettings::PropTop},
    {"PropHeight", &TSettings::PropHeight},
    {"PropWidth", &TSettings::PropWidth},
}};

// Must name the same fields as kReadOrder: a coordinate missing from the store makes the next read
// put all eight back to their defaults.
constexpr std::array<CoordinateField, 8> kWriteOrder{{
    {"MainTop", &TSettings::MainTop},
    {"MainLeft", &TSettings::MainLeft},
    {"MainHeight", &TSettings::MainHeight},
    {"MainWidth", &TSettings::MainWidth},
    {"PropTop", &TSettings::PropTop},
    {"PropLeft", &TSettings::PropLeft},
    {"PropHeight", &TSettings::PropHeight},
    {"PropWidth", &TSettings::PropWidth},
}};

// A stored value as a 32-bit one; nullopt when missing, not an integer, or
// out of range (a value the settings format cannot hold is a wrong type).
std::optional<int32_t> read32(SettingsBackend& backend, const char* name) {
  auto v = backend.readInteger(name);
  // The range is checked before the cast, so a stored 2147483648 counts as missing instead of
  // turning into a negative number.
  if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(*v);
}

}  // namespace

bool ReadSettings(SettingsBackend& backend, TSettings& settings) {
  // Callers get plain defaults even when the open below fails.
  settings = TSettings{};
  if (!backend.openExisting()) return false;
  const TSettings defaults;
  for (const auto& s : kSwitches) {
    auto v = read32(backend, s.name);
    // A stored 0 is a real value and turns the switch off; only a nullopt falls back, which for
    // AutoRun means on.
    settings.*s.field = v ? *v != 0 : defaults.*s.field;
  }
  for (const auto& t : kTexts) settings.*t.field = backend.readText(t.name).value_or(std::string{});
  // Coordinates gather in a copy, so a failure at the fifth leaves none of the first four in
  // settings. The copy is taken after the switches and texts are read, because assigning it back
  // replaces the whole record.
  TSettings coordinates = settings;
  bool allRead = true;
  for (const auto& c : kReadOrder) {
    auto v = read32(backend, c.name);
    if (!v) {
      for (const auto& d : kReadOrder) settings.*d.field = defaults.*d.field;
      allRead = false;
      break;
    }
    coordinates.*c.field = *v;
  }
  if (allRead) settings = coordinates;
  // Jobs stands alone: missing, not an integer or negative, it takes its
  // default.
  auto jobs = read32(backend, kJobsName);
  settings.Jobs = jobs && *jobs >= 0 ? *jobs : defaults.Jobs;
  return true;
}

void LoadSettings(SettingsBackend& backend, TSettings& settings) {
  if (ReadSettings(backend, settings)) return;
  settings = TSettings{};
  // SaveSettings reports no result, so the autostart entry is requested even if nothing could be
  // written.
  SaveSettings(backend, settings);
  SetAutoRun(backend);
}

void SaveSettings(SettingsBackend& backend, const TSettings& settings) {
  // finishWriting is reached only after a successful open.
  if (!backend.openForWriting()) return;
  for (const auto& s : kSwitches) backend.writeInteger(s.name, settings.*s.field ? 1 : 0);
  for (const auto& c : kWriteOrder) backend.writeInteger(c.name, settings.*c.field);
  backend.writeInteger(kJobsName, settings.Jobs);
  for (const auto& t : kTexts) backend.writeText(t.name, settings.*t.field);
  backend.finishWriting();
}

void SetAutoRun(SettingsBackend& backend) { backend.setAutoRun(); }
void RemoveAutoRun(SettingsBackend& backend) { backend.removeAutoRun(); }

std::optional<std::string> textSettingValue(const TSettings& settings, std::string_view name) {
  for (const auto& t : kTexts)
    if (name == t.name) return settings.*t.field;
  return std::nullopt;
}

bool setTextSettingValue(TSettings& settings, std::string_view name, std::string value) {
  for (const auto& t : kTexts)
    if (name == t.name) {
      settings.*t.field = std::move(value);
      return true;
    }
  return false;
}

std::optional<int32_t> settingValue(const TSettings& settings, std::string_view name) {
  for (const auto& s : kSwitches)
    if (name == s.name) return settings.*s.field ? 1 : 0;
  for (const auto& c : kReadOrder)
    if (name == c.name) return settings.*c.field;
  if (name == kJobsName) return settings.Jobs;
  return std::nullopt;
}

bool setSettingValue(TSettings& settings, std::string_view name, int32_t value) {
  for (const auto& s : kSwitches)
    if (name == s.name) {
      settings.*s.field = value != 0;
      return true;
    }
  for (const auto& c : kReadOrder)
    if (name == c.name) {
      settings.*c.field = value;
      return true;
    }
  if (name == kJobsName) {
    // Refused before the assignment, so the old count stays; coordinates, by contrast, accept
    // negative values.
    if (value < 0) return false;
    settings.Jobs = value;
    return true;
  }
  return false;
}

}  // namespace zapaslon::core
